#pragma once

#include <QString>
#include <QTextDocument>

// Qt shows a tool tip as rich text whenever the text looks like markup. A name that came from outside
// (a project, folder, file, account or server name) must show exactly as typed: such text is escaped
// and wrapped so that the tool tip renders it literally. Text without markup is returned unchanged.
inline QString viewerPlainToolTip(const QString &text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    return QStringLiteral("<p style='white-space:pre-wrap'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}
