#pragma once

#include <QFont>
#include <QStringList>

// `text` wrapped at `width` in `font`, at most `maxLines` lines (none when 0 or less); the last line
// holds the rest of the text, elided.
QStringList viewerClampedTextLines(const QString &text, const QFont &font, int width, int maxLines);
