/*
 * Runs the three app invitation calls, each down the same path. An operation first checks and
 * normalises its input, then builds the JSON and wraps the network call in a function that takes a
 * bearer token. request() gives that function to the transport's guard with the table from
 * mapping(), which turns what goes wrong into a ViewerAppInvitationException. The reply is read
 * last by the strict fromJson of its record. The only member is a guarded pointer to the
 * transport, copied into each coroutine and tested again before use, since the transport can go
 * away during a wait.
 */
#include "src/admin/viewer_app_invitation_transport.h"

#include "cloud/viewer_auth_session.h"
#include "cloud/viewer_guarded_call.h"
#include "contract/text_rules.h"
#include "src/admin/viewer_admin_reading.h"
#include "src/errors/viewer_failures.h"

using Json = nlohmann::ordered_json;

namespace {

// Called from a coroutine, this throw reaches the caller when the task is awaited; called from
// preparedValues() directly, it is thrown at once.
[[noreturn]] void invalidInvitationInput()
{
    throw ViewerAppInvitationException(ViewerAppInvitationFailure::invalidInput);
}

} // namespace

SupabaseViewerAppInvitations::SupabaseViewerAppInvitations(SupabaseViewerCloudTransport *transport)
    : m_transport(transport)
{
}

// Sorts PostgreSQL's SQLSTATE codes. P0001 is what a plain RAISE EXCEPTION gives, so each such
// raise in the procedures is reported as a rate limit. An unlisted code, or the empty text
// mapping() passes when the failure has none, becomes unavailable.
ViewerAppInvitationFailure SupabaseViewerAppInvitations::failureOfRestCode(const QString &code)
{
    if (code == u"42501")
        return ViewerAppInvitationFailure::permissionDenied;
    if (code == u"22023" || code == u"22004")
        return ViewerAppInvitationFailure::invalidInput;
    if (code == u"P0001")
        return ViewerAppInvitationFailure::rateLimited;
    return ViewerAppInvitationFailure::unavailable;
}

// Reads the error body of the e-mail function. What it cannot recognise becomes uncertain, not
// unavailable as for the procedures, because such an answer does not tell whether the mail went
// out.
ViewerAppInvitationFailure SupabaseViewerAppInvitations::failureOfFunctionError(const Json &body)
{
    const std::optional<std::string> error = guardedAnswerText(body, "error");
    const std::optional<std::string> reason = guardedAnswerText(body, "reason");
    if (!error)
        return ViewerAppInvitationFailure::uncertain;
    if (*error == "send_failed") {
        // An absent reason compares unequal to any text, so a bare "send_failed" drops through to
        // sendFailed.
        if (reason == "sender_auth_failed")
            return ViewerAppInvitationFailure::senderAuthFailed;
        if (reason == "sender_not_configured")
            return ViewerAppInvitationFailure::senderNotConfigured;
        return ViewerAppInvitationFailure::sendFailed;
    }
    // The same reason can come with either error name, so it is looked at here too: "unavailable"
    // with "sender_not_configured" is a set-up failure, while "unavailable" alone is a failure of
    // the service.
    if (*error == "unavailable")
        return reason == "sender_not_configured" ? ViewerAppInvitationFailure::senderNotConfigured
                                                 : ViewerAppInvitationFailure::unavailable;
    static const std::pair<const char *, ViewerAppInvitationFailure> table[] = {
        { "unauthorized", ViewerAppInvitationFailure::signInRequired },
        { "forbidden", ViewerAppInvitationFailure::permissionDenied },
        { "invalid_request", ViewerAppInvitationFailure::invalidInput },
        { "invalid_invitation", ViewerAppInvitationFailure::invalidInput },
        { "rate_limited", ViewerAppInvitationFailure::rateLimited },
    };
    for (const auto &[name, failure] : table) {
        if (*error == name)
            return failure;
    }
    return ViewerAppInvitationFailure::uncertain;
}

// Builds the guard's three hooks: raise for a stop by the guard itself, passes for errors to let
// through unchanged, and map for the rest. Both raise and map end by throwing, so the guard gets
// no value back from them.
ViewerGuardedCallMapping SupabaseViewerAppInvitations::mapping(bool sending)
{
    ViewerGuardedCallMapping mapping;
    mapping.raise = [](ViewerGuardStop stop) {
        throw ViewerAppInvitationException(stop == ViewerGuardStop::signInRequired
                ? ViewerAppInvitationFailure::signInRequired
                : ViewerAppInvitationFailure::accountChanged);
    };
    // Nothing passes before the account check: a changed account turns every failure into accountChanged.
    mapping.passes = [](const std::exception_ptr &) { return false; };
    // The error is rethrown to sort it by type. A throw inside one handler is not caught by its
    // neighbours and leaves the function, so only the last, empty handler leads to the throw at
    // the end.
    mapping.map = [sending](const std::exception_ptr &error, bool dispatched) {
        try {
            std::rethrow_exception(error);
        } catch (const ViewerAppInvitationException &) {
            // Failures thrown by the wrapped calls themselves, such as accountChanged for a
            // vanished transport, keep their kind.
            throw;
        } catch (const PostgrestException &failure) {
            throw ViewerAppInvitationException(failureOfRestCode(failure.code().value_or(QString())));
        } catch (const ViewerEdgeFunctionException &failure) {
            // Must be asked before the body is read: a call refused ahead of running sent nothing,
            // and reading its body could wrongly call it uncertain.
            if (failure.refusedTokenBeforeRunning())
                throw ViewerAppInvitationException(ViewerAppInvitationFailure::signInRequired);
            throw ViewerAppInvitationException(failureOfFunctionError(failure.body()));
        } catch (const AuthException &) {
            // Only a refusal of the sign-in asks for a new one; a get-user that got no answer is a
            // passing failure of the service.
            throw ViewerAppInvitationException(requiresViewerSignIn(error) ? ViewerAppInvitationFailure::signInRequired
                                                                          : ViewerAppInvitationFailure::unavailable);
        } catch (...) {
        }
        // Example: a timeout of the e-mail call after dispatch gives uncertain, as the mail may be
        // out; the same timeout before dispatch, or in a list or prepare, gives unavailable.
        throw ViewerAppInvitationException(
            sending && dispatched ? ViewerAppInvitationFailure::uncertain : ViewerAppInvitationFailure::unavailable);
    };
    return mapping;
}

// Runs an operation under the guard. A lambda coroutine finds its captures in the function object
// and not in its own frame, so that object has to live until its task has ended.
QCoro::Task<Json> SupabaseViewerAppInvitations::request(Operation operation, bool sending)
{
    QPointer<SupabaseViewerCloudTransport> transport = m_transport;
    // No transport at the start means no cloud session, hence signInRequired. If it vanishes
    // later, while the guard works, the wrapped call reports accountChanged instead.
    if (!transport)
        throw ViewerAppInvitationException(ViewerAppInvitationFailure::signInRequired);
    std::function<QCoro::Task<Json>(QString)> call
        = [transport, operation = std::move(operation)](QString token) -> QCoro::Task<Json> {
        if (!transport)
            throw ViewerAppInvitationException(ViewerAppInvitationFailure::accountChanged);
        QCoro::Task<Json> running = operation(std::move(token));
        co_return co_await running;
    };
    QCoro::Task<Json> guarded = transport->guardedCall(std::move(call), mapping(sending));
    co_return co_await guarded;
}

QCoro::Task<ViewerAppInvitationPage> SupabaseViewerAppInvitations::listViewerAppInvitations(
    int limit, int offset, QString query)
{
    const QString trimmed = trimmedText(query);
    // The length is taken after trimming, so 200 characters with spaces around them pass. The
    // upper limit equals ViewerAppInvitationPage::kMaxItems.
    if (trimmed.size() > 200 || offset < 0 || limit < 1 || limit > 100)
        invalidInvitationInput();
    Json parameters = Json::object();
    parameters["p_query"] = trimmed.toStdString();
    parameters["p_offset"] = offset;
    parameters["p_limit"] = limit;
    QPointer<SupabaseViewerCloudTransport> transport = m_transport;
    // The parameters are captured by value and passed on unchanged, so running the operation again
    // would send the same request.
    Operation operation = [transport, parameters = std::move(parameters)](QString token) -> QCoro::Task<Json> {
        if (!transport)
            throw ViewerAppInvitationException(ViewerAppInvitationFailure::accountChanged);
        QCoro::Task<Json> called = transport->callProcedure(QString::fromLatin1(kListProcedure), parameters,
            SupabaseViewerCloudTransport::bearerHeaders(token), transport->timings().adminCallTimeout);
        co_return co_await called;
    };
    QCoro::Task<Json> pending = request(std::move(operation), false);
    const Json reply = co_await pending;
    co_return ViewerAppInvitationPage::fromJson(reply);
}

SupabaseViewerAppInvitations::PreparedValues SupabaseViewerAppInvitations::preparedValues(
    QString invitationId, QString recipientEmail, QString recipientName, QString personalMessage)
{
    PreparedValues values;
    values.invitationId = std::move(invitationId);
    values.recipientEmail = trimmedText(recipientEmail).toLower();
    values.recipientName = trimmedText(recipientName);
    values.personalMessage = trimmedText(personalMessage);
    // CR LF has to go before the lone CR: "a\r\nb" becomes "a\nb", while the other order would
    // give "a\n\nb".
    values.personalMessage.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    values.personalMessage.replace(u'\r', u'\n');
    // The rules apply to the normalised values, so a CR LF counts as one character towards the
    // message limit. Line breaks are allowed in the message but not in the name.
    if (!isViewerAppInvitationId(values.invitationId) || !isViewerAppInvitationEmail(values.recipientEmail)
        || values.recipientName.size() > ViewerAppInvitation::kMaxNameLength
        || containsControlCharacter(values.recipientName)
        || values.personalMessage.size() > ViewerAppInvitation::kMaxMessageLength
        || viewer_admin_reading::hasControlOtherThanLineBreaks(values.personalMessage))
        invalidInvitationInput();
    return values;
}

QCoro::Task<ViewerAppInvitation> SupabaseViewerAppInvitations::prepareViewerAppInvitation(
    QString invitationId, QString recipientEmail, QString recipientName, QString personalMessage)
{
    const PreparedValues values = preparedValues(
        std::move(invitationId), std::move(recipientEmail), std::move(recipientName), std::move(personalMessage));
    Json parameters = Json::object();
    parameters["p_invitation_id"] = values.invitationId.toStdString();
    parameters["p_recipient_email"] = values.recipientEmail.toStdString();
    parameters["p_recipient_name"] = values.recipientName.toStdString();
    parameters["p_personal_message"] = values.personalMessage.toStdString();
    QPointer<SupabaseViewerCloudTransport> transport = m_transport;
    Operation operation = [transport, parameters = std::move(parameters)](QString token) -> QCoro::Task<Json> {
        if (!transport)
            throw ViewerAppInvitationException(ViewerAppInvitationFailure::accountChanged);
        QCoro::Task<Json> called = transport->callProcedure(QString::fromLatin1(kPrepareProcedure), parameters,
            SupabaseViewerCloudTransport::bearerHeaders(token), transport->timings().adminCallTimeout);
        co_return co_await called;
    };
    // Not marked as sending: a lost answer is reported as unavailable, and the caller can prepare
    // again under the same id.
    QCoro::Task<Json> pending = request(std::move(operation), false);
    const Json reply = co_await pending;
    ViewerAppInvitation invitation = ViewerAppInvitation::fromJson(reply);
    if (invitation.invitationId != values.invitationId || invitation.recipientEmail != values.recipientEmail
        || invitation.recipientName != values.recipientName || invitation.personalMessage != values.personalMessage)
        throw ViewerAppInvitationException(ViewerAppInvitationFailure::invalidResponse);
    co_return invitation;
}

QCoro::Task<ViewerAppInvitationReceipt> SupabaseViewerAppInvitations::sendViewerAppInvitation(QString invitationId)
{
    if (!isViewerAppInvitationId(invitationId))
        invalidInvitationInput();
    Json body = Json::object();
    body["invitation_id"] = invitationId.toStdString();
    QPointer<SupabaseViewerCloudTransport> transport = m_transport;
    Operation operation = [transport, body = std::move(body)](QString token) -> QCoro::Task<Json> {
        if (!transport)
            throw ViewerAppInvitationException(ViewerAppInvitationFailure::accountChanged);
        QCoro::Task<Json> called = transport->invokeFunction(QString::fromLatin1(kEmailFunction), body,
            SupabaseViewerCloudTransport::bearerHeaders(token), transport->timings().emailFunctionTimeout);
        co_return co_await called;
    };
    // True makes a failure after dispatch uncertain. The receipt is held to the same id below, and
    // a mismatch is uncertain as well.
    QCoro::Task<Json> pending = request(std::move(operation), true);
    const Json reply = co_await pending;
    co_return ViewerAppInvitationReceipt::fromJson(reply, invitationId);
}
