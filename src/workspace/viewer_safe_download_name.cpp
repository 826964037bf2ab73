/*
 * Makes a name usable as a file name by replacing each forbidden character one for one, then
 * trimming.
 */
#include "src/workspace/viewer_safe_download_name.h"

#include "contract/text_rules.h"

namespace {

bool isForbidden(QChar c)
{
    if (c.unicode() <= 0x1F)
        return true;
    switch (c.unicode()) {
    case u'<':
    case u'>':
    case u':':
    case u'"':
    case u'/':
    case u'\\':
    case u'|':
    case u'?':
    case u'*':
        return true;
    default:
        return false;
    }
}

} // namespace

QString safeDownloadName(QStringView name)
{
    QString safe = name.toString();
    for (QChar &c : safe)
        if (isForbidden(c))
            c = u'_';
    // Replacement comes first, so "?" gives "_"; only an empty or blank name gets the fallback.
    safe = trimmedText(safe);
    return safe.isEmpty() ? QStringLiteral("Zorvel-projekt") : safe;
}
