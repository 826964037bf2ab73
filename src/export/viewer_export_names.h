#pragma once

#include <QDateTime>
#include <QString>

// Names of exported files and folders: ASCII slugs and the local time stamp. Reentrant.

// The text lower-cased, with č, š, ž, ć, đ as c, s, z, c, d, every run of characters outside a-z and
// 0-9 as one "-", and no "-" at either end; `fallback` when nothing is left. No length limit.
QString asciiSlug(const QString &text, const QString &fallback);

// `localTime` as yyyyMMdd-HHmmss (the year not padded).
QString exportTimestamp(const QDateTime &localTime);
