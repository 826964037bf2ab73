/*
 * Checks how a failure from the cloud becomes a rule name and a Slovene sentence for the user, and
 * how typed credentials are accepted. The failures travel as exception pointers, so one table can
 * hold several exception types without throwing here. Each row goes through the rule lookup and
 * the text lookup, which must agree with the row. The rule names collected on the way are then
 * held against the full list of rules, so a rule without a row fails the test. A second test
 * covers the limits for e-mail and password.
 */
#include "src/cloud_dialogs/viewer_cloud_dialog_texts.h"

#include "contract/model_errors.h"
#include "src/errors/viewer_cloud_failures.h"
#include "src/errors/viewer_failures.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// The expected text for the check after the table, where an exception carries a message and
// nothing else.
const QString kWrongCredentials = QStringLiteral("E-pošta ali geslo ni pravilno. Preveri vnos in poskusi znova.");

} // namespace

TEST(FriendlyCloudError, TheFirstMatchingRuleDecides)
{
    // One failure with the rule that must claim it and the sentence that must be shown. Several
    // rows may share a rule.
    struct Case
    {
        std::exception_ptr error;
        const char *rule;
        // UTF-8, because the sentences hold letters such as č and ž; the rule names are plain
        // ASCII and are read as Latin-1.
        const char *text;
    };
    // Neighbouring rows often differ in one respect, which shows what decides. Four auth errors
    // with status 400 land in two rules by their message alone, and "INVALID CREDENTIALS given"
    // shows that case does not matter. An unanswered sign-in is a refused proxy with proxyRefused
    // but an other auth error with socket. One rule can also give several texts: "load issue" has
    // one for a timeout or a lost connection, one for a wrong type and one for anything else.
    const std::vector<Case> cases = {
        // A banned user is an auth error too, but the blocked account comes first.
        { std::make_exception_ptr(
              AuthException(QStringLiteral("Invalid login: user is banned"), 403, QStringLiteral("user_banned"))),
            "blocked account", "Dostop tega računa do Zorvel Clouda je blokiran. Obrni se na skrbnika." },
        { std::make_exception_ptr(
              PostgrestException(QStringLiteral("zorvel_account_blocked"), QStringLiteral("42501"))),
            "blocked account", "Dostop tega računa do Zorvel Clouda je blokiran. Obrni se na skrbnika." },
        { std::make_exception_ptr(ViewerCloudLoadException(ViewerCloudLoadIssue::integrity)), "load exception",
            "Podatkov projektov ni mogoče varno prebrati. Osveži seznam ali preveri posodobitve." },
        { std::make_exception_ptr(ViewerCloudLoadException(ViewerCloudLoadIssue::signInRequired)), "load exception",
            "Prijava ni več veljavna. Za nalaganje projektov se ponovno prijavi." },
        // A sign-in that a proxy on the way refused: the proxy's login is wrong, not the account's.
        { std::make_exception_ptr(AuthException::noAnswer(
              QStringLiteral("Request failed (ProxyAuthenticationRequiredError)."), ViewerNetworkFailure::proxyRefused)),
            "refused proxy",
            "Posredniški strežnik (proxy) je zavrnil prijavo. Preveri uporabniško ime in geslo za proxy." },
        { std::make_exception_ptr(ViewerNetworkException(ViewerNetworkFailure::proxyRefused, QStringLiteral("407"))),
            "refused proxy",
            "Posredniški strežnik (proxy) je zavrnil prijavo. Preveri uporabniško ime in geslo za proxy." },
        { std::make_exception_ptr(AuthException::noAnswer(
              QStringLiteral("Request failed (ConnectionRefusedError)."), ViewerNetworkFailure::socket)),
            "other auth error", "Prijava ni uspela. Preveri podatke in internetno povezavo." },
        { std::make_exception_ptr(AuthException(QStringLiteral("Invalid login credentials"), 400)), "wrong credentials",
            "E-pošta ali geslo ni pravilno. Preveri vnos in poskusi znova." },
        { std::make_exception_ptr(AuthException(QStringLiteral("INVALID CREDENTIALS given"), 400)), "wrong credentials",
            "E-pošta ali geslo ni pravilno. Preveri vnos in poskusi znova." },
        { std::make_exception_ptr(AuthException(QStringLiteral("Email not confirmed"), 400)), "unconfirmed e-mail",
            "Najprej potrdi e-poštni naslov s povezavo v prejetem sporočilu." },
        { std::make_exception_ptr(AuthException(QStringLiteral("User already registered"), 422)), "existing account",
            "Račun s tem e-poštnim naslovom že obstaja. Izberi prijavo." },
        { std::make_exception_ptr(
              AuthException(QStringLiteral("A user with this email address has already been registered"), 422)),
            "existing account", "Račun s tem e-poštnim naslovom že obstaja. Izberi prijavo." },
        { std::make_exception_ptr(AuthException(QStringLiteral("Email rate limit exceeded"), 429)), "too many attempts",
            "Preveč poskusov v kratkem času. Počakaj nekaj minut in poskusi znova." },
        { std::make_exception_ptr(AuthException(QStringLiteral("Too many requests"), 429)), "too many attempts",
            "Preveč poskusov v kratkem času. Počakaj nekaj minut in poskusi znova." },
        { std::make_exception_ptr(AuthException(QStringLiteral("Service unavailable"), 503, std::nullopt, true)),
            "other auth error", "Prijava ni uspela. Preveri podatke in internetno povezavo." },
        { std::make_exception_ptr(StorageException(QStringLiteral("Object not found"), QStringLiteral("404"), 400)),
            "storage or REST error", "Projektov trenutno ni mogoče naložiti. Osveži seznam ali poskusi pozneje." },
        { std::make_exception_ptr(PostgrestException(QStringLiteral("JWT expired"), QStringLiteral("PGRST301"))),
            "storage or REST error", "Projektov trenutno ni mogoče naložiti. Osveži seznam ali poskusi pozneje." },
        { std::make_exception_ptr(FormatException(QStringLiteral("Dolžina ali SHA-256 prenesene kopije se ne ujema."))),
            "format error",
            "Projektne kopije ni mogoče varno odpreti. Osveži projekte ali preveri posodobitve aplikacije." },
        { std::make_exception_ptr(ViewerTimeoutException()), "load issue",
            "Projektov trenutno ni mogoče osvežiti. Preveri povezavo in poskusi znova." },
        { std::make_exception_ptr(ViewerNetworkException(ViewerNetworkFailure::socket, QStringLiteral("refused"))),
            "load issue", "Projektov trenutno ni mogoče osvežiti. Preveri povezavo in poskusi znova." },
        { std::make_exception_ptr(TypeError(QStringLiteral("wrong kind"))), "load issue",
            "Podatkov projektov ni mogoče varno prebrati. Osveži seznam ali preveri posodobitve." },
        { std::make_exception_ptr(std::runtime_error("anything else")), "load issue",
            "Pri nalaganju projektov je prišlo do napake. Osveži seznam ali poskusi pozneje." },
    };
    // Filled from the rows' expected names; the comparison in the loop ties those names to what
    // the lookup really returns.
    QSet<QString> rulesUsed;
    for (const Case &c : cases) {
        // Names the rule in a failure message, since the loop's checks share the same source
        // lines.
        SCOPED_TRACE(c.rule);
        EXPECT_EQ(viewerFriendlyCloudErrorRuleFor(c.error), QString::fromLatin1(c.rule));
        // The text is checked apart from the rule because two rules may show the same sentence, as
        // the integrity failure and the wrong type do.
        EXPECT_EQ(viewerFriendlyCloudError(c.error), QString::fromUtf8(c.text));
        rulesUsed.insert(QString::fromLatin1(c.rule));
    }
    // Every rule is reached by some case.
    for (const QString &rule : viewerFriendlyCloudErrorRuleNames())
        EXPECT_TRUE(rulesUsed.contains(rule)) << rule.toStdString();
    // No status or code is given and the words are in lower case, so the message alone must lead
    // to the wrong credentials text. The banned user in the table also has "Invalid login" in its
    // message, yet is caught earlier as a blocked account.
    EXPECT_EQ(viewerFriendlyCloudError(std::make_exception_ptr(AuthException(QStringLiteral("invalid login")))),
        kWrongCredentials);
}

TEST(CloudDialogTexts, CredentialsNeedAnAtAndEightCharacters)
{
    // Eight characters is the shortest password accepted, and the blanks around the address are
    // dropped: " a@b " becomes "a@b". The extra parentheses keep the comma inside the braces from
    // splitting the macro's arguments.
    EXPECT_EQ(viewerCredentialsFrom(QStringLiteral(" a@b "), QStringLiteral("12345678")),
        (ViewerCredentials { QStringLiteral("a@b"), QStringLiteral("12345678") }));
    // Seven characters, one below the limit, with the same address that passed above.
    EXPECT_FALSE(viewerCredentialsFrom(QStringLiteral(" a@b "), QStringLiteral("1234567")));
    // Nine characters are long enough, so the missing @ is what refuses this pair.
    EXPECT_FALSE(viewerCredentialsFrom(QStringLiteral("ab"), QStringLiteral("123456789")));
}
