#pragma once

#include <QString>

// How local paths are compared: Linux file names are case-sensitive, so two paths name the same
// file only when their absolute forms are equal. Every comparison of local paths goes through here.
QString viewerPathKey(const QString &absolutePath);

// The root of the application's data folders: LOCALAPPDATA when set and not blank, else the XDG
// data home. Empty when neither is known.
QString viewerLocalAppDataRoot();
