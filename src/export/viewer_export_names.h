#pragma once

#include <QDateTime>
#include <QString>

// Names of exported files and folders: ASCII slugs and the local time stamp. Reentrant.

// The text lower-cased, with č, š, ž, ć, đ as c, s, z, c, d, every run of characters outside a-z and
// 0-9 as one "-", and no "-" at either end; `fallback` when nothing is left. No length limit.
QString asciiSlug(const QString &text, const QString &fallback);

// `localTime` as yyyyMMdd-HHmmss (the year not padded).
QString exportTimestamp(const QDateTime &localTime);

// The longest name a file system takes, in bytes of its UTF-8 encoding.
constexpr qsizetype kMaxFileNameBytes = 255;

// The longest start of `text` whose UTF-8 encoding has at most `maxBytes` bytes, cut between
// characters (never inside a surrogate pair).
QString leftWithinUtf8Bytes(const QString &text, qsizetype maxBytes);

// `path` ending in the extension of the export format `format` ("png", "jpg" or "pdf"; "jpeg" counts as
// "jpg", in any case): a name that ends in another of these formats' extensions gets its own instead
// ("x.png" as "jpg" is "x.jpg"); a name with no or any other extension gets it added ("x" and "x.v2"
// as "x.jpg" and "x.v2.jpg"). An empty name stays empty.
QString exportPathWithFormatExtension(const QString &path, const QString &format);
