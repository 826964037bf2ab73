/*
 * Carries team procedures and the invitation e-mail function over the cloud transport, and turns
 * what goes wrong into a ViewerTeamException. Both kinds of call take the same path: check that
 * the transport still exists, pack the request into a callable that takes a token, and hand it
 * with a failure mapping to the transport's guardedCall. The mapping sends REST codes and function
 * error bodies through separate tables, because only the e-mail function can leave it open whether
 * something was sent. makeViewerTeamService joins this transport to a team service and keeps the
 * service's account id in step with the cloud account.
 */
#include "src/teams/viewer_team_cloud_rpc_transport.h"

#include "cloud/viewer_auth_session.h"
#include "cloud/viewer_guarded_call.h"
#include "src/errors/viewer_failures.h"

using Json = nlohmann::ordered_json;

namespace {

const QString kInvitationEmailFunction = QStringLiteral("zorvel-team-invitation-email");

} // namespace

ViewerTeamCloudRpcTransport::ViewerTeamCloudRpcTransport(SupabaseViewerCloudTransport *transport)
    : m_transport(transport)
{
}

ViewerTeamFailure ViewerTeamCloudRpcTransport::failureOfRestCode(const QString &code)
{
    // PostgreSQL's code for insufficient privilege.
    if (code == u"42501")
        return ViewerTeamFailure::permissionDenied;
    if (code == u"22023")
        return ViewerTeamFailure::invalidInput;
    // A unique violation and a serialization failure both mean that another write got in the way,
    // so they share one failure.
    if (code == u"23505" || code == u"40001")
        return ViewerTeamFailure::conflict;
    // PostgREST's codes for a token it does not accept, next to the plain HTTP status.
    if (code == u"PGRST301" || code == u"PGRST302" || code == u"PGRST303" || code == u"401")
        return ViewerTeamFailure::signInRequired;
    // PL/pgSQL gives this code to a RAISE EXCEPTION that names none, so a plain raise in a
    // procedure shows up as rateLimited.
    if (code == u"P0001")
        return ViewerTeamFailure::rateLimited;
    // Also reached by an error without a code, which mapping passes in as an empty string.
    return ViewerTeamFailure::unavailable;
}

ViewerTeamFailure ViewerTeamCloudRpcTransport::failureOfFunctionError(const Json &body)
{
    const std::optional<std::string> error = guardedAnswerText(body, "error");
    const std::optional<std::string> reason = guardedAnswerText(body, "reason");
    // The two sender cases must come before the table, which knows the same error names without
    // their reason: "send_failed" with "sender_auth_failed" gives senderAuthFailed, while
    // "send_failed" with another reason ends as sendFailed.
    if ((error == "unavailable" || error == "send_failed") && reason == "sender_not_configured")
        return ViewerTeamFailure::senderNotConfigured;
    if (error == "send_failed" && reason == "sender_auth_failed")
        return ViewerTeamFailure::senderAuthFailed;
    // Without an error text the body does not tell whether the mail went out. Leaving here also
    // makes the dereference in the loop below valid.
    if (!error)
        return ViewerTeamFailure::uncertain;
    static const std::pair<const char *, ViewerTeamFailure> table[] = {
        { "unauthorized", ViewerTeamFailure::signInRequired },
        { "forbidden", ViewerTeamFailure::permissionDenied },
        { "invalid_invitation", ViewerTeamFailure::conflict },
        { "invalid_request", ViewerTeamFailure::invalidInput },
        { "rate_limited", ViewerTeamFailure::rateLimited },
        { "send_failed", ViewerTeamFailure::sendFailed },
        { "unavailable", ViewerTeamFailure::unavailable },
    };
    for (const auto &[name, failure] : table) {
        if (*error == name)
            return failure;
    }
    return ViewerTeamFailure::uncertain;
}

ViewerGuardedCallMapping ViewerTeamCloudRpcTransport::mapping(bool emailMode)
{
    ViewerGuardedCallMapping mapping;
    mapping.raise = [](ViewerGuardStop stop) {
        throw ViewerTeamException(stop == ViewerGuardStop::signInRequired ? ViewerTeamFailure::signInRequired
                                                                          : ViewerTeamFailure::accountChanged);
    };
    // True for errors that are team failures already, such as the accountChanged thrown inside the
    // call lambdas below.
    mapping.passes = [](const std::exception_ptr &error) {
        try {
            std::rethrow_exception(error);
        } catch (const ViewerTeamException &) {
            return true;
        } catch (...) {
            return false;
        }
    };
    // Rethrows the error to find its type and leaves by throwing on every path. A throw inside one
    // handler is not caught by the catch (...) beside it; that one only lets other types fall
    // through to the checks below.
    mapping.map = [emailMode](const std::exception_ptr &error, bool dispatched) {
        try {
            std::rethrow_exception(error);
        } catch (const PostgrestException &failure) {
            throw ViewerTeamException(failureOfRestCode(failure.code().value_or(QString())));
        } catch (const ViewerEdgeFunctionException &failure) {
            // The function never ran, so nothing was sent and the answer can be definite. This has
            // to be asked before the body is read, since a body without a known error name would
            // give uncertain.
            if (failure.refusedTokenBeforeRunning())
                throw ViewerTeamException(ViewerTeamFailure::signInRequired);
            throw ViewerTeamException(failureOfFunctionError(failure.body()));
        } catch (...) {
        }
        if (requiresViewerSignIn(error))
            throw ViewerTeamException(ViewerTeamFailure::signInRequired);
        // After dispatch the mail may have gone out even though the answer was lost. A lost answer
        // therefore gives uncertain for the e-mail function, but unavailable for a procedure.
        throw ViewerTeamException(
            emailMode && dispatched ? ViewerTeamFailure::uncertain : ViewerTeamFailure::unavailable);
    };
    return mapping;
}

QCoro::Task<Json> ViewerTeamCloudRpcTransport::teamRpc(QString name, Json parameters)
{
    if (!m_transport)
        throw ViewerTeamException(ViewerTeamFailure::signInRequired);
    QPointer<SupabaseViewerCloudTransport> transport = m_transport;
    // Read now, while the transport is known to exist; the lambda takes the value along.
    const std::chrono::milliseconds timeout = transport->timings().teamCallTimeout;
    // The lambda is a coroutine that reads its captures from the closure, so the closure must
    // outlive the task it returns. It captures no `this` and so does not depend on this object.
    std::function<QCoro::Task<Json>(QString)> call
        = [transport, name = std::move(name), parameters = std::move(parameters), timeout](
              QString token) -> QCoro::Task<Json> {
        // The transport can be destroyed between the making of the lambda and its run; the
        // QPointer is null then.
        if (!transport)
            throw ViewerTeamException(ViewerTeamFailure::accountChanged);
        co_return co_await transport->callProcedure(
            name, parameters, SupabaseViewerCloudTransport::bearerHeaders(token), timeout);
    };
    co_return co_await transport->guardedCall(std::move(call), mapping(false));
}

QCoro::Task<Json> ViewerTeamCloudRpcTransport::teamSendInvitationEmail(QString invitationId)
{
    if (!m_transport)
        throw ViewerTeamException(ViewerTeamFailure::signInRequired);
    QPointer<SupabaseViewerCloudTransport> transport = m_transport;
    const std::chrono::milliseconds timeout = transport->timings().emailFunctionTimeout;
    Json body = Json::object();
    body["invitation_id"] = invitationId.toStdString();
    std::function<QCoro::Task<Json>(QString)> call
        = [transport, body = std::move(body), timeout](QString token) -> QCoro::Task<Json> {
        if (!transport)
            throw ViewerTeamException(ViewerTeamFailure::accountChanged);
        co_return co_await transport->invokeFunction(
            kInvitationEmailFunction, body, SupabaseViewerCloudTransport::bearerHeaders(token), timeout);
    };
    co_return co_await transport->guardedCall(std::move(call), mapping(true));
}

std::unique_ptr<ViewerTeamService> makeViewerTeamService(SupabaseViewerCloudTransport &transport, QObject *parent)
{
    QPointer<SupabaseViewerCloudTransport> source(&transport);
    auto service = std::make_unique<ViewerTeamService>(std::make_shared<ViewerTeamCloudRpcTransport>(&transport),
        [source]() -> std::optional<QString> {
            // A transport that is released or signing out counts as having no account, whatever
            // account() would still return.
            if (!source || source->isReleased() || source->isSigningOut())
                return std::nullopt;
            const std::optional<ViewerCloudAccount> account = source->account();
            return account ? std::optional<QString>(account->id) : std::nullopt;
        },
        parent);
    // With the service as context object, Qt drops the connection when the service is destroyed,
    // so the raw `target` is not used after that.
    QObject::connect(&transport, &SupabaseViewerCloudTransport::accountChanged, service.get(),
        [target = service.get()](const std::optional<ViewerCloudAccount> &account) {
            target->followAccountId(account ? std::optional<QString>(account->id) : std::nullopt);
        });
    return service;
}
