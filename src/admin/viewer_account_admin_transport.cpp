/*
 * Checks the input of an account review or change, sends it through the transport's guarded call
 * and turns the outcome into a record or a ViewerAccountAdminException. Both public calls wrap
 * their request in an Operation that takes the token, hand it to request(), and read the reply
 * only after the guard has finished. The guard gets its error table from mapping(), which relies
 * on failureOfCode for the back end's codes. For a change, a shared flag joins the two sides: the
 * operation sets it just before the call and the mapping reads it when a failure comes in.
 */
#include "src/admin/viewer_account_admin_transport.h"

#include "cloud/viewer_auth_session.h"
#include "contract/text_rules.h"
#include "src/errors/viewer_failures.h"

#include <QRegularExpression>

using Json = nlohmann::ordered_json;

namespace {

[[noreturn]] void invalidAccountAdminInput()
{
    throw ViewerAccountAdminException(ViewerAccountAdminFailure::invalidInput);
}

// "error", or "error_code" when that is absent or null, of an object body; none otherwise.
std::optional<QString> accountAdminFunctionCode(const Json &body)
{
    if (!body.is_object())
        return std::nullopt;
    for (const char *key : { "error", "error_code" }) {
        const auto found = body.find(key);
        if (found == body.end() || found->is_null())
            continue;
        // A value of another type ends the search: {"error": 5, "error_code": "forbidden"} gives
        // none, not forbidden.
        if (!found->is_string())
            return std::nullopt;
        return QString::fromStdString(found->get<std::string>());
    }
    return std::nullopt;
}

} // namespace

SupabaseViewerAccountAdministration::SupabaseViewerAccountAdministration(SupabaseViewerCloudTransport *transport)
    : m_transport(transport)
{
}

std::optional<QString> SupabaseViewerAccountAdministration::preparedExpectedEmail(const QString &expectedEmail)
{
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[^\\s@<>]+@[^\\s@<>]+")),
        QRegularExpression::UseUnicodePropertiesOption);
    QString email = trimmedText(expectedEmail).toLower();
    if (email.size() > ViewerAccountAdminReview::kMaxEmailLength || !pattern.match(email).hasMatch())
        return std::nullopt;
    return email;
}

ViewerAccountAdminFailure SupabaseViewerAccountAdministration::failureOfCode(
    const std::optional<QString> &code, bool maybeSent)
{
    // Names are compared whole and with case. No row maps to unavailable or uncertain, so either
    // of these as a result means that the code was not found.
    static const std::pair<const char *, ViewerAccountAdminFailure> table[] = {
        { "auth_required", ViewerAccountAdminFailure::signInRequired },
        { "unauthorized", ViewerAccountAdminFailure::signInRequired },
        { "sign_in_required", ViewerAccountAdminFailure::signInRequired },
        { "forbidden", ViewerAccountAdminFailure::permissionDenied },
        { kNotAdministratorCode, ViewerAccountAdminFailure::permissionDenied },
        { "invalid_request", ViewerAccountAdminFailure::invalidInput },
        { "invalid_input", ViewerAccountAdminFailure::invalidInput },
        { "protected_account", ViewerAccountAdminFailure::targetProtected },
        { "target_protected", ViewerAccountAdminFailure::targetProtected },
        { "email_changed", ViewerAccountAdminFailure::emailChanged },
        { "user_not_found", ViewerAccountAdminFailure::targetNotFound },
        { "target_not_found", ViewerAccountAdminFailure::targetNotFound },
        { "team_ownership", ViewerAccountAdminFailure::teamOwnership },
        { "request_conflict", ViewerAccountAdminFailure::operationConflict },
        { "operation_conflict", ViewerAccountAdminFailure::operationConflict },
    };
    if (code) {
        for (const auto &[name, failure] : table) {
            if (*code == QLatin1StringView(name))
                return failure;
        }
    }
    return maybeSent ? ViewerAccountAdminFailure::uncertain : ViewerAccountAdminFailure::unavailable;
}

ViewerGuardedCallMapping SupabaseViewerAccountAdministration::mapping(bool mutation, std::shared_ptr<const bool> sent)
{
    ViewerGuardedCallMapping mapping;
    mapping.raise = [](ViewerGuardStop stop) {
        throw ViewerAccountAdminException(stop == ViewerGuardStop::signInRequired
                ? ViewerAccountAdminFailure::signInRequired
                : ViewerAccountAdminFailure::accountChanged);
    };
    // Nothing passes before the account check: a changed account turns every failure into accountChanged.
    mapping.passes = [](const std::exception_ptr &) { return false; };
    mapping.map = [mutation, sent](const std::exception_ptr &error, bool) {
        // Read when the failure arrives, not when the mapping is built, which is why the flag is
        // shared. Reviews pass no flag, so the pointer is tested before it is read.
        const bool maybeSent = mutation && sent && *sent;
        try {
            std::rethrow_exception(error);
        } catch (const ViewerAccountAdminException &) {
            throw;
        } catch (const ViewerEdgeFunctionException &failure) {
            // Wins over the sent flag: a change refused this way is signInRequired, not uncertain.
            if (failure.refusedTokenBeforeRunning())
                throw ViewerAccountAdminException(ViewerAccountAdminFailure::signInRequired);
            throw ViewerAccountAdminException(failureOfCode(accountAdminFunctionCode(failure.body()), maybeSent));
        } catch (const AuthException &) {
            // Only a refusal of the sign-in asks for a new one; a get-user that got no answer is a
            // passing failure of the service (nothing was sent yet).
            throw ViewerAccountAdminException(requiresViewerSignIn(error) ? ViewerAccountAdminFailure::signInRequired
                                                                         : ViewerAccountAdminFailure::unavailable);
        } catch (const PostgrestException &failure) {
            // With false as the second argument, unavailable can only mean that the message is no
            // known code; the error's own code is then tried. A message of email_changed therefore
            // decides before any code does.
            const ViewerAccountAdminFailure byMessage = failureOfCode(failure.message(), false);
            if (byMessage != ViewerAccountAdminFailure::unavailable)
                throw ViewerAccountAdminException(byMessage);
            const QString code = failure.code().value_or(QString());
            if (code == u"42501")
                throw ViewerAccountAdminException(ViewerAccountAdminFailure::permissionDenied);
            if (code == u"22023" || code == u"22004")
                throw ViewerAccountAdminException(ViewerAccountAdminFailure::invalidInput);
            throw ViewerAccountAdminException(ViewerAccountAdminFailure::unavailable);
        } catch (...) {
        }
        throw ViewerAccountAdminException(
            maybeSent ? ViewerAccountAdminFailure::uncertain : ViewerAccountAdminFailure::unavailable);
    };
    return mapping;
}

QCoro::Task<Json> SupabaseViewerAccountAdministration::request(
    Operation operation, bool mutation, std::shared_ptr<bool> sent)
{
    // A copy in the coroutine's frame, because the transport or this object may be gone after a
    // suspension. QPointer turns null when the transport is destroyed, and nothing after the await
    // touches a member.
    QPointer<SupabaseViewerCloudTransport> transport = m_transport;
    if (!transport)
        throw ViewerAccountAdminException(ViewerAccountAdminFailure::signInRequired);
    std::function<QCoro::Task<Json>(QString)> call
        = [transport, operation = std::move(operation)](QString token) -> QCoro::Task<Json> {
        // The transport was there when the request began, so losing it before the guard calls back
        // counts as a changed account, not as a missing sign-in.
        if (!transport)
            throw ViewerAccountAdminException(ViewerAccountAdminFailure::accountChanged);
        QCoro::Task<Json> running = operation(std::move(token));
        co_return co_await running;
    };
    QCoro::Task<Json> guarded = transport->guardedCall(std::move(call), mapping(mutation, std::move(sent)));
    co_return co_await guarded;
}

QCoro::Task<ViewerAccountAdminReview> SupabaseViewerAccountAdministration::reviewViewerAccount(QString userId)
{
    // Thrown inside a coroutine, so the caller meets invalidInput when it awaits the task, not at
    // the call.
    if (!isViewerAccountAdminId(userId))
        invalidAccountAdminInput();
    const QString id = userId.toLower();
    Json parameters = Json::object();
    parameters["p_user_id"] = id.toStdString();
    QPointer<SupabaseViewerCloudTransport> transport = m_transport;
    Operation operation = [transport, parameters = std::move(parameters)](QString token) -> QCoro::Task<Json> {
        if (!transport)
            throw ViewerAccountAdminException(ViewerAccountAdminFailure::accountChanged);
        QCoro::Task<Json> called = transport->callProcedure(QString::fromLatin1(kReviewProcedure), parameters,
            SupabaseViewerCloudTransport::bearerHeaders(token), transport->timings().adminCallTimeout);
        co_return co_await called;
    };
    QCoro::Task<Json> pending = request(std::move(operation), false, {});
    const Json reply = co_await pending;
    ViewerAccountAdminReview review = ViewerAccountAdminReview::fromJson(reply);
    // fromJson gives the id in lower case and `id` is folded too, so only a reply about another
    // account fails here.
    if (review.userId != id)
        throw ViewerAccountAdminException(ViewerAccountAdminFailure::invalidResponse);
    co_return review;
}

QCoro::Task<ViewerAccountAdminResult> SupabaseViewerAccountAdministration::changeViewerAccount(
    ViewerAccountAdminAction action, QString expectedEmail, QString requestId, QString userId)
{
    const std::optional<QString> email = preparedExpectedEmail(expectedEmail);
    if (!isViewerAccountAdminId(userId) || !isViewerAccountAdminId(requestId) || !email)
        invalidAccountAdminInput();
    const QString user = userId.toLower();
    const QString requestKey = requestId.toLower();
    Json body = Json::object();
    body["request_id"] = requestKey.toStdString();
    body["action"] = std::string(enumNameView(action));
    body["user_id"] = user.toStdString();
    body["expected_email"] = email->toStdString();
    // False until the operation runs, so an unrecognised failure before that is unavailable; once
    // true it is never reset.
    const auto sent = std::make_shared<bool>(false);
    QPointer<SupabaseViewerCloudTransport> transport = m_transport;
    // The flag is set before invokeFunction, because a call that fails on the way may still have
    // reached the back end. Set afterwards, it would turn such a failure into unavailable and hide
    // a change that may have happened.
    Operation operation = [transport, body = std::move(body), sent](QString token) -> QCoro::Task<Json> {
        if (!transport)
            throw ViewerAccountAdminException(ViewerAccountAdminFailure::accountChanged);
        *sent = true;
        QCoro::Task<Json> called = transport->invokeFunction(QString::fromLatin1(kChangeFunction), body,
            SupabaseViewerCloudTransport::bearerHeaders(token), transport->timings().accountChangeTimeout);
        co_return co_await called;
    };
    QCoro::Task<Json> pending = request(std::move(operation), true, sent);
    const Json reply = co_await pending;
    ViewerAccountAdminResult result = ViewerAccountAdminResult::fromJson(reply);
    // The reply must echo this very change. The reading and this test lie outside the guard's
    // mapping, so a bad reply gives invalidResponse even though the change was sent.
    if (result.requestId != requestKey || result.userId != user || result.action != action)
        throw ViewerAccountAdminException(ViewerAccountAdminFailure::invalidResponse);
    co_return result;
}
