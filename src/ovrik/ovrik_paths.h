#pragma once

#include <QString>

// The path rules of the bridge. Paths are POSIX paths: joined with "/", cleaned of "." and ".."
// segments, compared exactly through viewerPathKey (Linux file names are case-sensitive, so a folder
// part that differs in letter case names another folder).
struct OvrikPaths
{
    // The non-empty parts joined with "/".
    static QString join(
        const QString &a, const QString &b, const QString &c = {}, const QString &d = {}, const QString &e = {});
    static QString normalize(const QString &path);
    static bool equals(const QString &a, const QString &b);
    static bool isAbsolute(const QString &path);
    static QString basename(const QString &path);
    static QString dirname(const QString &path);

    // True when the path, made absolute and cleaned, equals what realpath() gives for it, so no
    // symbolic link lies anywhere on the way. False when the entity cannot be resolved.
    static bool resolvesToItself(const QString &path);
};
