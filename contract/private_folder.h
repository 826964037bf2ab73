#pragma once

#include <QByteArray>

// The application's data folders are private to the user.

// 0 when the folder is one that private files may be kept in: a real folder (not a symbolic
// link), owned by the effective user and writable by nobody else. Otherwise ENOENT (missing),
// ENOTDIR, ELOOP (a symbolic link) or EPERM (another owner, or writable by group or others).
// Only the folder itself is checked, not its parents.
int checkPrivateFolder(const QByteArray &nativePath);

// Creates the folder and its missing parents, each with mode 0700, and checks the folder itself
// with checkPrivateFolder, so that a folder someone else made or opened up is refused. Returns 0,
// or the errno of the step that failed.
int ensurePrivateFolder(const QByteArray &nativePath);
