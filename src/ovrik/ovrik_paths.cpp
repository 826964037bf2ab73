/*
 * Joins, cleans, splits and compares path texts. Apart from resolvesToItself, which asks the file
 * system, the functions work on the text alone, so the path need not exist.
 */
#include "src/ovrik/ovrik_paths.h"

#include "contract/viewer_path_policy.h"

#include <QDir>
#include <QFile>

#include <climits>
#include <cstdlib>
#include <memory>

// Empty parts leave no doubled slash: "a", "" and "b" give "a/b". An empty first part does not
// make the path absolute.
QString OvrikPaths::join(const QString &a, const QString &b, const QString &c, const QString &d, const QString &e)
{
    QStringList parts;
    for (const QString *part : { &a, &b, &c, &d, &e }) {
        if (!part->isEmpty())
            parts.append(*part);
    }
    return parts.join(u'/');
}

QString OvrikPaths::normalize(const QString &path)
{
    return QDir::cleanPath(path);
}

bool OvrikPaths::equals(const QString &a, const QString &b)
{
    return viewerPathKey(normalize(a)) == viewerPathKey(normalize(b));
}

bool OvrikPaths::isAbsolute(const QString &path)
{
    return path.startsWith(u'/');
}

QString OvrikPaths::basename(const QString &path)
{
    const QString cleaned = normalize(path);
    return cleaned.mid(cleaned.lastIndexOf(u'/') + 1);
}

// Works on the cleaned path: "/a/b/" gives "/a", "/a" gives "/", and a bare "a" gives ".".
QString OvrikPaths::dirname(const QString &path)
{
    const QString cleaned = normalize(path);
    const qsizetype slash = cleaned.lastIndexOf(u'/');
    if (slash < 0)
        return QStringLiteral(".");
    return slash == 0 ? QStringLiteral("/") : cleaned.left(slash);
}

bool OvrikPaths::resolvesToItself(const QString &path)
{
    const QString absolute = normalize(isAbsolute(path) ? path : QDir::current().absoluteFilePath(path));
    // With a null buffer realpath() allocates the result itself, so it is released with free().
    const std::unique_ptr<char, decltype(&std::free)> resolved(
        ::realpath(QFile::encodeName(absolute).constData(), nullptr), &std::free);
    if (!resolved)
        return false;
    return equals(absolute, QFile::decodeName(resolved.get()));
}
