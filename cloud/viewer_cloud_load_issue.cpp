/*
 * Reduces a failure to a few plain facts, then runs them past an ordered table of predicates; the
 * first match names the issue. The exception is unpacked only while the facts are gathered, so the
 * rules just test values. Order carries meaning: several rules can fit one failure, and later
 * rules rely on earlier ones having taken their cases. The last rule accepts whatever is left.
 */
#include "cloud/viewer_cloud_load_issue.h"

#include "cloud/viewer_auth_session.h"
#include "contract/model_errors.h"
#include "src/errors/viewer_failures.h"

#include <nlohmann/json.hpp>

#include <QStringList>

#include <array>

using Facts = ViewerCloudLoadFailureFacts;
using Kind = ViewerCloudLoadFailureFacts::Kind;

ViewerCloudLoadFailureFacts ViewerCloudLoadFailureFacts::of(const std::exception_ptr &error)
{
    Facts facts;
    // Rethrowing a null pointer is undefined, so it stops here with the default kind, other, which
    // the table turns into unexpected.
    if (!error)
        return facts;
    // Asked for whatever type the failure has, so a REST error can reach the sign-in rule too. A
    // time-out with this flag still counts as unavailable, since its rule comes first.
    facts.requiresSignIn = requiresViewerSignIn(error);
    try {
        // Handlers are tried from top to bottom, so a type derived from another one listed has to
        // stand above it. JSON errors other than parse_error and type_error end in the last
        // handler.
        std::rethrow_exception(error);
    } catch (const ViewerCloudLoadException &e) {
        facts.kind = Kind::loadException;
        facts.carriedIssue = e.issue();
    } catch (const AuthException &e) {
        facts.kind = Kind::auth;
        facts.code = e.code();
        facts.message = e.message();
        facts.retryable = e.retryable();
        facts.missingSession = e.missingSession();
    } catch (const PostgrestException &e) {
        facts.kind = Kind::rest;
        facts.code = e.code();
        facts.message = e.message();
    } catch (const FormatException &) {
        facts.kind = Kind::format;
    } catch (const nlohmann::json::parse_error &) {
        facts.kind = Kind::format;
    } catch (const TypeError &) {
        facts.kind = Kind::type;
    } catch (const nlohmann::json::type_error &) {
        facts.kind = Kind::type;
    } catch (const ViewerTimeoutException &) {
        facts.kind = Kind::timeout;
    } catch (const ViewerNetworkException &e) {
        facts.kind = e.failure() == ViewerNetworkFailure::socket ? Kind::socket : Kind::httpLayer;
    } catch (const ViewerHttpStatusException &) {
        facts.kind = Kind::httpLayer;
    } catch (...) {
        facts.kind = Kind::other;
    }
    return facts;
}

namespace {

// The match is exact and case-sensitive; a failure without a code matches none.
bool hasCode(const Facts &facts, std::initializer_list<const char *> codes)
{
    if (!facts.code)
        return false;
    for (const char *code : codes) {
        if (*facts.code == QLatin1String(code))
            return true;
    }
    return false;
}

// An auth failure with code user_banned gives accountBlocked even when it also requires sign-in,
// and a retryable one without a session gives unavailable, because those rules stand higher.
// Moving a row changes such answers.
constexpr std::array kRules {
    ViewerCloudLoadIssueRule { "load exception", [](const Facts &f) { return f.kind == Kind::loadException; },
        std::nullopt },
    ViewerCloudLoadIssueRule { "banned user",
        [](const Facts &f) { return f.kind == Kind::auth && hasCode(f, { "user_banned" }); },
        ViewerCloudLoadIssue::accountBlocked },
    ViewerCloudLoadIssueRule { "blocked account",
        [](const Facts &f) {
            // The code alone does not decide: 42501 with another message passes on and ends as
            // unexpected, unless the failure requires sign-in.
            return f.kind == Kind::rest && hasCode(f, { "42501" })
                && (f.message == QLatin1String("zorvel_account_blocked")
                    || f.message == QLatin1String("zorvel_account_unavailable"));
        },
        ViewerCloudLoadIssue::accountBlocked },
    ViewerCloudLoadIssueRule { "format error", [](const Facts &f) { return f.kind == Kind::format; },
        ViewerCloudLoadIssue::integrity },
    ViewerCloudLoadIssueRule { "type error", [](const Facts &f) { return f.kind == Kind::type; },
        ViewerCloudLoadIssue::integrity },
    ViewerCloudLoadIssueRule { "time-out", [](const Facts &f) { return f.kind == Kind::timeout; },
        ViewerCloudLoadIssue::unavailable },
    ViewerCloudLoadIssueRule { "socket error", [](const Facts &f) { return f.kind == Kind::socket; },
        ViewerCloudLoadIssue::unavailable },
    ViewerCloudLoadIssueRule { "unreachable service",
        [](const Facts &f) { return (f.kind == Kind::auth && f.retryable) || f.kind == Kind::httpLayer; },
        ViewerCloudLoadIssue::unavailable },
    ViewerCloudLoadIssueRule { "missing session",
        [](const Facts &f) { return f.kind == Kind::auth && f.missingSession; },
        ViewerCloudLoadIssue::signInRequired },
    ViewerCloudLoadIssueRule { "sign-in needed", [](const Facts &f) { return f.requiresSignIn; },
        ViewerCloudLoadIssue::signInRequired },
    ViewerCloudLoadIssueRule { "invalid session",
        [](const Facts &f) { return f.kind == Kind::auth && hasCode(f, { "invalid_jwt", "session_revoked" }); },
        ViewerCloudLoadIssue::signInRequired },
    ViewerCloudLoadIssueRule { "other failure", [](const Facts &f) { return f.kind != Kind::rest; },
        ViewerCloudLoadIssue::unexpected },
    ViewerCloudLoadIssueRule { "REST sign-in",
        [](const Facts &f) { return hasCode(f, { "401", "PGRST301", "PGRST302", "PGRST303" }); },
        ViewerCloudLoadIssue::signInRequired },
    ViewerCloudLoadIssueRule { "REST outage",
        [](const Facts &f) {
            // Only REST failures get this far, since the "other failure" rule takes every other
            // kind, so the kind is not tested again.
            return hasCode(f,
                { "408", "429", "500", "502", "503", "504", "PGRST000", "PGRST001", "PGRST002", "PGRST003", "53300",
                    "57P01", "57P02", "57P03" });
        },
        ViewerCloudLoadIssue::unavailable },
    ViewerCloudLoadIssueRule { "other REST error", [](const Facts &) { return true; },
        ViewerCloudLoadIssue::unexpected },
};

} // namespace

std::span<const ViewerCloudLoadIssueRule> viewerCloudLoadIssueRules()
{
    return kRules;
}

ViewerCloudLoadIssue classifyViewerCloudLoadIssue(const std::exception_ptr &error)
{
    const Facts facts = Facts::of(error);
    for (const ViewerCloudLoadIssueRule &rule : kRules) {
        // Only the first rule has no issue of its own; it matches kind loadException, which is set
        // together with the carried issue, so the dereference relies on that pairing.
        if (rule.matches(facts))
            return rule.issue ? *rule.issue : *facts.carriedIssue;
    }
    return ViewerCloudLoadIssue::unexpected;
}
