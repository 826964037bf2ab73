/*
 * Breaks text into lines with Qt's text layout and folds whatever exceeds the line limit into an
 * elided last line.
 */
#include "theme/viewer_clamped_text.h"

#include <QFontMetrics>
#include <QTextLayout>

#include <algorithm>

QStringList viewerClampedTextLines(const QString &text, const QFont &font, int width, int maxLines)
{
    if (text.isEmpty())
        return {};
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(std::max(1, width));
        // With maxLines 3 and two lines stored, the third takes all the remaining text;
        // simplified() collapses its whitespace, line breaks included, so it elides as one line.
        if (maxLines > 0 && lines.size() == maxLines - 1) {
            const QString rest = text.mid(line.textStart()).simplified();
            lines.append(QFontMetrics(font).elidedText(rest, Qt::ElideRight, std::max(1, width)));
            break;
        }
        lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
}
