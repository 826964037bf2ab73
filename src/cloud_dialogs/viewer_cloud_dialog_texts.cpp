/*
 * Turns the failures and states of the cloud dialog into Slovenian text. A caught exception is
 * first read into a flat `Failure` record; an ordered table of rules is then walked, and the first
 * rule that gives a text decides. The error text, the deciding rule's name and the list of names
 * come from that same table, so its order counts for all of them. The notices and the credentials
 * check stand apart from it and work on their arguments alone.
 */
#include "src/cloud_dialogs/viewer_cloud_dialog_texts.h"

#include "cloud/viewer_cloud_gateway.h"
#include "cloud/viewer_cloud_load_issue.h"
#include "contract/model_errors.h"
#include "contract/slovenian_text.h"
#include "src/errors/viewer_error_message.h"
#include "src/errors/viewer_failures.h"

#include <nlohmann/json.hpp>

#include <functional>

namespace {

// What a rule looks at, read once from the failure.
struct Failure
{
    std::exception_ptr error;
    // Set for every failure, a null one too, so the last rule has something to answer with.
    ViewerCloudLoadIssue issue = ViewerCloudLoadIssue::unexpected;
    std::optional<ViewerCloudLoadIssue> carriedIssue; // a ViewerCloudLoadException's
    std::optional<QString> proxyRefusal; // a proxy on the way refused its login or the connection
    std::optional<QString> authMessage; // an auth error's message, lower-cased
    bool backEnd = false; // object storage or REST
    bool format = false;
};

// Rethrows the exception to learn its type. At most one handler runs, so at most one of
// `carriedIssue`, `authMessage`, `backEnd` and `format` is set; `issue` and `proxyRefusal` are
// filled before that, whatever the type.
Failure read(const std::exception_ptr &error)
{
    Failure failure;
    failure.error = error;
    failure.issue = classifyViewerCloudLoadIssue(error);
    failure.proxyRefusal = viewerProxyRefusalText(error);
    // Rethrowing a null exception_ptr is undefined behaviour, so a null error leaves here with the
    // type fields unset.
    if (!error)
        return failure;
    try {
        std::rethrow_exception(error);
    } catch (const ViewerCloudLoadException &e) {
        failure.carriedIssue = e.issue();
    } catch (const AuthException &e) {
        // The rules search for lower-case parts: "Invalid login credentials" has to become
        // "invalid login credentials" to meet "invalid login".
        failure.authMessage = e.message().toLower();
    } catch (const StorageException &) {
        failure.backEnd = true;
    } catch (const PostgrestException &) {
        failure.backEnd = true;
    } catch (const FormatException &) {
        failure.format = true;
    } catch (const nlohmann::json::parse_error &) {
        // Other JSON exceptions, such as a type error, are no parse_error; they end in the last
        // handler and are left to `issue`.
        failure.format = true;
    } catch (...) {
    }
    return failure;
}

// The search is case-sensitive, so both the text and the parts must be lower-case already.
bool containsAny(const QString &text, std::initializer_list<const char *> parts)
{
    for (const char *part : parts) {
        if (text.contains(QLatin1String(part)))
            return true;
    }
    return false;
}

// One row of the table: `text` returns the message when the rule applies, and nullopt passes the
// failure on to the next row.
struct Rule
{
    const char *name;
    std::function<std::optional<QString>(const Failure &)> text;
};

// The order carries the meaning: narrow rules stand before the wide ones that would swallow their
// cases, and the last row answers for any failure. The table is a local static, built once on
// first use, which C++ guards when several threads arrive together.
const std::vector<Rule> &rules()
{
    static const std::vector<Rule> table {
        { "blocked account",
            [](const Failure &f) -> std::optional<QString> {
                // Tests the classified issue and not the exception type, so a blocked account is
                // named ahead of the auth and storage rules below.
                if (f.issue == ViewerCloudLoadIssue::accountBlocked)
                    return viewerCloudIssueText(ViewerCloudLoadIssue::accountBlocked);
                return std::nullopt;
            } },
        { "load exception",
            [](const Failure &f) -> std::optional<QString> {
                if (f.carriedIssue)
                    return viewerCloudIssueText(*f.carriedIssue);
                return std::nullopt;
            } },
        { "refused proxy",
            [](const Failure &f) -> std::optional<QString> {
                // Stands before the auth rules, so that a sign-in stopped by a proxy is not
                // reported as wrong data.
                return f.proxyRefusal;
            } },
        { "wrong credentials",
            [](const Failure &f) -> std::optional<QString> {
                if (f.authMessage && containsAny(*f.authMessage, { "invalid login", "invalid credentials" }))
                    return QStringLiteral("E-pošta ali geslo ni pravilno. Preveri vnos in poskusi znova.");
                return std::nullopt;
            } },
        { "unconfirmed e-mail",
            [](const Failure &f) -> std::optional<QString> {
                if (f.authMessage && containsAny(*f.authMessage, { "email not confirmed" }))
                    return QStringLiteral("Najprej potrdi e-poštni naslov s povezavo v prejetem sporočilu.");
                return std::nullopt;
            } },
        { "existing account",
            [](const Failure &f) -> std::optional<QString> {
                if (f.authMessage && containsAny(*f.authMessage, { "already registered", "already been registered" }))
                    return QStringLiteral("Račun s tem e-poštnim naslovom že obstaja. Izberi prijavo.");
                return std::nullopt;
            } },
        { "too many attempts",
            [](const Failure &f) -> std::optional<QString> {
                if (f.authMessage && containsAny(*f.authMessage, { "rate limit", "too many" }))
                    return QStringLiteral("Preveč poskusov v kratkem času. Počakaj nekaj minut in poskusi znova.");
                return std::nullopt;
            } },
        { "other auth error",
            [](const Failure &f) -> std::optional<QString> {
                // Takes every auth error the rows above did not recognise, even one with an empty
                // message, since the optional then still holds a value. A new auth rule must go
                // above this one.
                if (f.authMessage)
                    return QStringLiteral("Prijava ni uspela. Preveri podatke in internetno povezavo.");
                return std::nullopt;
            } },
        { "storage or REST error",
            [](const Failure &f) -> std::optional<QString> {
                if (f.backEnd)
                    return QStringLiteral("Projektov trenutno ni mogoče naložiti. Osveži seznam ali poskusi pozneje.");
                return std::nullopt;
            } },
        { "format error",
            [](const Failure &f) -> std::optional<QString> {
                if (f.format)
                    return QStringLiteral("Projektne kopije ni mogoče varno odpreti. Osveži projekte ali preveri "
                                          "posodobitve aplikacije.");
                return std::nullopt;
            } },
        { "load issue", [](const Failure &f) -> std::optional<QString> { return viewerCloudIssueText(f.issue); } },
    };
    return table;
}

} // namespace

QString viewerCloudIssueText(ViewerCloudLoadIssue issue)
{
    switch (issue) {
    case ViewerCloudLoadIssue::signInRequired:
        return QStringLiteral("Prijava ni več veljavna. Za nalaganje projektov se ponovno prijavi.");
    case ViewerCloudLoadIssue::accountBlocked:
        return QStringLiteral("Dostop tega računa do Zorvel Clouda je blokiran. Obrni se na skrbnika.");
    case ViewerCloudLoadIssue::unavailable:
        return QStringLiteral("Projektov trenutno ni mogoče osvežiti. Preveri povezavo in poskusi znova.");
    case ViewerCloudLoadIssue::integrity:
        return QStringLiteral("Podatkov projektov ni mogoče varno prebrati. Osveži seznam ali preveri posodobitve.");
    case ViewerCloudLoadIssue::unexpected:
        // Leaves the switch for the general text below, which also serves any value without a
        // case.
        break;
    }
    return QStringLiteral("Pri nalaganju projektov je prišlo do napake. Osveži seznam ali poskusi pozneje.");
}

QString viewerFriendlyCloudError(const std::exception_ptr &error)
{
    const Failure failure = read(error);
    for (const Rule &rule : rules()) {
        if (std::optional<QString> text = rule.text(failure))
            return *text;
    }
    // The last rule always gives a text, so this only repeats its answer to end the function with
    // a value.
    return viewerCloudIssueText(failure.issue);
}

QString viewerFriendlyCloudDownloadError(const std::exception_ptr &error)
{
    // The rule is found by its name, so renaming "load issue" in the table would silently switch
    // this text off. The wording changes only when that last rule decides: a
    // ViewerCloudLoadException carrying `unavailable` is decided by "load exception" and keeps the
    // refresh text.
    if (viewerFriendlyCloudErrorRuleFor(error) == u"load issue"
        && classifyViewerCloudLoadIssue(error) == ViewerCloudLoadIssue::unavailable)
        return viewerCloudDownloadFailedText();
    return viewerFriendlyCloudError(error);
}

QStringList viewerFriendlyCloudErrorRuleNames()
{
    QStringList names;
    for (const Rule &rule : rules())
        names.append(QString::fromLatin1(rule.name));
    return names;
}

// Walks the table exactly as viewerFriendlyCloudError does; the two loops must stay alike for the
// name to match the text shown.
QString viewerFriendlyCloudErrorRuleFor(const std::exception_ptr &error)
{
    const Failure failure = read(error);
    for (const Rule &rule : rules()) {
        if (rule.text(failure))
            return QString::fromLatin1(rule.name);
    }
    return {};
}

QString viewerUnavailableCloudProjectsText(const QList<ViewerCloudUnavailableProject> &projects)
{
    QStringList names;
    for (const ViewerCloudUnavailableProject &project : projects)
        names.append(project.projectName);
    // One project is named in the sentence itself. For more, the count comes first, then the names
    // joined by commas in parentheses; noun and verb both take the count, because Slovenian
    // inflects them by number.
    const QString waiting = projects.size() == 1
        ? QStringLiteral("Projekt ") + names.constFirst() + QStringLiteral(" čaka")
        : slovenianCount(projects.size(), slovenianProjects()) + QStringLiteral(" (") + names.join(QStringLiteral(", "))
            + QStringLiteral(") ") + slovenianWaits().of(projects.size());
    return waiting
        + QStringLiteral(" na varno Cloud uskladitev. Ostali preverjeni projekti so na voljo; ponovna prijava ni "
                         "potrebna.");
}

std::optional<QString> viewerCloudSessionNotice(ViewerSessionStorageMode mode)
{
    const QString notice = viewerSessionStorageNotice(mode);
    // An empty notice means there is nothing to tell, and it becomes nullopt so that callers test
    // one thing only.
    if (notice.isEmpty())
        return std::nullopt;
    return notice;
}

std::optional<ViewerCredentials> viewerCredentialsFrom(const QString &emailText, const QString &passwordText)
{
    const QString email = emailText.trimmed();
    // Only the e-mail is trimmed. Spaces in the password count and are kept: seven characters are
    // refused, seven and a trailing space pass. The size is in UTF-16 units, so a character
    // outside the basic plane counts as two.
    if (!email.contains(QLatin1Char('@')) || passwordText.size() < 8)
        return std::nullopt;
    return ViewerCredentials { email, passwordText };
}
