#include "src/teams/viewer_team_recipients.h"

#include "contract/model_errors.h"

#include <QRegularExpression>
#include <QSet>

namespace {

bool hasControlOrBlank(const QString &piece)
{
    for (const QChar c : piece) {
        if (c.unicode() <= 0x20 || c.unicode() == 0x7F)
            return true;
    }
    return false;
}

} // namespace

QStringList parseViewerTeamRecipients(const QString &text)
{
    // Unicode properties: "\s" is every white space (a no-break space too), not only ASCII's.
    static const QRegularExpression separators(QStringLiteral("[,;\\s]+"), QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression address(
        QStringLiteral("^[^\\s@]+@[^\\s@]+\\.[^\\s@]+$"), QRegularExpression::UseUnicodePropertiesOption);
    QStringList addresses;
    QSet<QString> seen;
    for (const QString &raw : text.split(separators, Qt::SkipEmptyParts)) {
        const QString piece = raw.trimmed().toLower();
        if (piece.isEmpty())
            continue;
        if (piece.size() > 254 || hasControlOrBlank(piece) || !address.match(piece).hasMatch())
            throw FormatException(QStringLiteral("Preveri vse e-poštne naslove."));
        if (seen.contains(piece))
            continue;
        seen.insert(piece);
        addresses.append(piece);
        if (addresses.size() > kViewerTeamMaxRecipients)
            throw FormatException(QStringLiteral("Naenkrat lahko povabiš največ 20 oseb."));
    }
    if (addresses.isEmpty())
        throw FormatException(QStringLiteral("Vpiši vsaj en e-poštni naslov."));
    return addresses;
}
