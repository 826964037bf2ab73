/*
 * Turns free text, a time and a format name into parts of file names. Each function works on its
 * arguments alone and returns a new string, so callers join the parts: a slug is made first, cut
 * to the bytes that are left, and then joined to a stamp and an extension.
 */
#include "src/export/viewer_export_names.h"

#include <QStringList>

namespace {

// Expects lower-case input, as asciiSlug gives it. Other letters come back unchanged and then
// count as separators.
QChar asciiLetterFor(QChar c)
{
    switch (c.unicode()) {
    case u'č':
    case u'ć':
        return u'c';
    case u'š':
        return u's';
    case u'ž':
        return u'z';
    case u'đ':
        return u'd';
    default:
        return c;
    }
}

bool isSlugCharacter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9');
}

QString twoDigits(int value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace

QString asciiSlug(const QString &text, const QString &fallback)
{
    const QString lower = text.toLower();
    QString slug;
    slug.reserve(lower.size());
    // A dash is owed here and written only before the next slug character, so none lands at the
    // end: "Soba 1 / Šank!" gives "soba-1-sank".
    bool pendingDash = false;
    for (QChar c : lower) {
        c = asciiLetterFor(c);
        if (isSlugCharacter(c)) {
            if (pendingDash && !slug.isEmpty())
                slug += u'-';
            pendingDash = false;
            slug += c;
        } else {
            pendingDash = true;
        }
    }
    return slug.isEmpty() ? fallback : slug;
}

QString exportTimestamp(const QDateTime &localTime)
{
    const QDate date = localTime.date();
    const QTime time = localTime.time();
    return QString::number(date.year()) + twoDigits(date.month()) + twoDigits(date.day()) + u'-'
        + twoDigits(time.hour()) + twoDigits(time.minute()) + twoDigits(time.second());
}

QString leftWithinUtf8Bytes(const QString &text, qsizetype maxBytes)
{
    qsizetype bytes = 0;
    qsizetype end = 0;
    // With a limit of 5, "ač€" needs 1 + 2 + 3 bytes and is cut to "ač". An unpaired surrogate
    // counts as 3 bytes.
    while (end < text.size()) {
        const char16_t unit = text.at(end).unicode();
        const bool pair = QChar::isHighSurrogate(unit) && end + 1 < text.size()
            && QChar::isLowSurrogate(text.at(end + 1).unicode());
        const qsizetype units = pair ? 2 : 1;
        const qsizetype width = pair ? 4 : unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
        if (bytes + width > maxBytes)
            break;
        bytes += width;
        end += units;
    }
    return text.left(end);
}

QString exportPathWithFormatExtension(const QString &path, const QString &format)
{
    // Without a "/" lastIndexOf gives -1, so the name starts at 0.
    const qsizetype nameStart = path.lastIndexOf(u'/') + 1;
    if (nameStart >= path.size())
        return path;
    const qsizetype dot = path.lastIndexOf(u'.');
    // The dot must come after the name's first character: ".png" as "jpg" becomes ".png.jpg", and
    // a dot in a folder name is ignored.
    const bool hasSuffix = dot > nameStart;
    const QString suffix = hasSuffix ? path.mid(dot + 1).toLower() : QString();
    const QString wanted = format.toLower();
    if (suffix == wanted || (wanted == u"jpg" && suffix == u"jpeg"))
        return path;
    static const QStringList exportSuffixes { QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"),
        QStringLiteral("pdf") };
    if (exportSuffixes.contains(suffix))
        return path.left(dot + 1) + wanted;
    // A name typed with a dot at its end takes the extension after that dot.
    return path.endsWith(u'.') ? path + wanted : path + u'.' + wanted;
}
