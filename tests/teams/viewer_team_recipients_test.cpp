/*
 * Feeds parseViewerTeamRecipients a table of raw texts and checks either the address list it
 * returns or the message of the FormatException it throws. Each row sets exactly one of the two
 * outcomes, so one loop serves both accepted and refused input. Two helpers build the long inputs
 * that sit on the count and length limits.
 */
#include "src/teams/viewer_team_recipients.h"

#include "contract/model_errors.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

struct RecipientsCase
{
    const char *name;
    QString text;
    std::optional<QStringList> addresses; // none: refused with `refusal`
    QString refusal;
};

// Both ends are included: numbered(1, 21, ";") gives 21 different addresses, one over the limit of
// 20.
QString numbered(int from, int to, const QString &separator)
{
    QStringList addresses;
    for (int index = from; index <= to; ++index)
        addresses.append(QStringLiteral("oseba%1@example.com").arg(index));
    return addresses.join(separator);
}

// `units` counts UTF-16 units of the whole address: 254 becomes 242 letters plus the 12 of the
// domain.
QString longAddress(int units)
{
    const QString domain = QStringLiteral("@example.com");
    return QString(units - domain.size(), QLatin1Char('a')) + domain;
}

TEST(ViewerTeamRecipients, ParsesSplitsAndRefusesAsATable)
{
    const QString tooMany = QStringLiteral("Naenkrat lahko povabiš največ 20 oseb.");
    const QString invalid = QStringLiteral("Preveri vse e-poštne naslove.");
    const QString none = QStringLiteral("Vpiši vsaj en e-poštni naslov.");
    QStringList twenty;
    for (int index = 1; index <= 20; ++index)
        twenty.append(QStringLiteral("oseba%1@example.com").arg(index));
    const RecipientsCase cases[] = {
        { "case duplicates and every separator",
            QStringLiteral(" Ana@Example.com;ana@example.COM ,\n  bor@example.com\t"),
            QStringList { QStringLiteral("ana@example.com"), QStringLiteral("bor@example.com") }, {} },
        { "twenty distinct", numbered(1, 20, QStringLiteral(", ")) + QStringLiteral(", OSEBA1@example.com"), twenty, {} },
        { "twenty-one distinct", numbered(1, 21, QStringLiteral("\n")), std::nullopt, tooMany },
        { "an invalid piece after the twenty-first", numbered(1, 21, QStringLiteral(";")) + QStringLiteral("; ni-naslov"),
            std::nullopt, tooMany },
        { "an invalid piece before the twenty-first", QStringLiteral("ni-naslov ") + numbered(1, 21, QStringLiteral(";")),
            std::nullopt, invalid },
        { "254 units", longAddress(254), QStringList { longAddress(254) }, {} },
        { "255 units", longAddress(255), std::nullopt, invalid },
        { "a name before an address", QStringLiteral("Ana ana@example.com"), std::nullopt, invalid },
        { "only commas and blanks", QStringLiteral(" , ,; \n ,"), std::nullopt, none },
        { "empty", QString(), std::nullopt, none },
        { "two at signs", QStringLiteral("a@b@example.com"), std::nullopt, invalid },
        { "no dot after the at sign", QStringLiteral("ana@example"), std::nullopt, invalid },
        { "a control character", QStringLiteral("ana@exa") + QChar(0x7F) + QStringLiteral("mple.com"), std::nullopt, invalid },
        { "a no-break space between two addresses",
            QStringLiteral("ana@example.com") + QChar(0x00A0) + QStringLiteral("bor@example.com"),
            QStringList { QStringLiteral("ana@example.com"), QStringLiteral("bor@example.com") }, {} },
        { "an ideographic space and a line separator",
            QStringLiteral("ana@example.com") + QChar(0x3000) + QStringLiteral("bor@example.com") + QChar(0x2028)
                + QStringLiteral("cene@example.com"),
            QStringList { QStringLiteral("ana@example.com"), QStringLiteral("bor@example.com"),
                QStringLiteral("cene@example.com") },
            {} },
        { "upper case Slovenian letters", QStringLiteral("ŠPELA@Žaga.SI"), QStringList { QStringLiteral("špela@žaga.si") }, {} },
    };
    for (const RecipientsCase &entry : cases) {
        SCOPED_TRACE(entry.name);
        try {
            const QStringList addresses = parseViewerTeamRecipients(entry.text);
            // ASSERT leaves the whole test here, so later rows do not run, but `*entry.addresses`
            // is never read from an empty optional.
            ASSERT_TRUE(entry.addresses) << "accepted";
            EXPECT_EQ(addresses, *entry.addresses);
        } catch (const FormatException &error) {
            EXPECT_FALSE(entry.addresses) << error.message().toStdString();
            EXPECT_EQ(error.message(), entry.refusal);
        }
    }
}

} // namespace
