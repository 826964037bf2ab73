#pragma once

#include <QByteArray>

// Creates the folder and its missing parents, each with mode 0700 (the application's data
// folders are private to the user). Returns 0, or the errno of the step that failed.
int ensurePrivateFolder(const QByteArray &nativePath);
