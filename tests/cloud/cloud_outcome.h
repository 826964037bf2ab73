/*
 * Blocks until a cloud coroutine has finished and folds its result, or the exception it threw,
 * into two strings that a test can compare. The catch clauses are tried from top to bottom and the
 * first match wins, so a derived exception type has to stand above its base. An exception that
 * matches no clause passes on to the caller.
 */
#pragma once

// How a cloud call ended, as a kind and a text that a table of cases can hold.

#include "cloud/viewer_cloud_capture_move.h"
#include "cloud/viewer_cloud_publish.h"
#include "cloud/viewer_cloud_service.h"
#include "contract/enum_names.h"
#include "contract/model_errors.h"
#include "src/errors/viewer_cloud_failures.h"
#include "src/errors/viewer_failures.h"
#include "tests/support/await_blocking.h"

#include <QString>

#include <type_traits>

struct Outcome
{
    QString kind;
    QString text;
};

// Runs `task` to its end; "ok" or the kind of the exception it threw with that exception's text.
// `result`, when given, receives what a successful task returned.
template <typename T, typename Result = std::conditional_t<std::is_void_v<T>, int, T>>
Outcome outcomeOf(QCoro::Task<T> task, Result *result = nullptr)
{
    try {
        // A void task has no value to store, so this branch only waits; Result becomes int there
        // merely to keep the pointer parameter well formed.
        if constexpr (std::is_void_v<T>) {
            awaitBlocking(std::move(task));
        } else {
            T done = awaitBlocking(std::move(task));
            // Written only on success; after an exception the caller's object keeps its earlier
            // value.
            if (result)
                *result = std::move(done);
        }
    } catch (const ViewerCloudCaptureMoveConflictException &error) {
        return { QStringLiteral("conflict"), error.message() };
    } catch (const ViewerCloudCaptureMoveUncertainException &error) {
        return { QStringLiteral("uncertain"), error.message() };
    } catch (const ViewerCloudCaptureMoveNotDispatchedException &error) {
        return { QStringLiteral("not dispatched"), error.message() };
    } catch (const ViewerCloudHeadConflictException &error) {
        return { QStringLiteral("conflict"), error.message() };
    } catch (const ViewerAccountRequiredException &error) {
        return { QStringLiteral("account"), error.message() };
    } catch (const ViewerHttpStatusException &error) {
        // The status is part of the kind: 404 gives "http 404".
        return { QStringLiteral("http %1").arg(error.status()), error.message() };
    } catch (const ViewerTeamException &error) {
        // Here the text is the name of the failure value, not a message.
        return { QStringLiteral("team"), enumName(error.failure()) };
    } catch (const ViewerTimeoutException &error) {
        return { QStringLiteral("timeout"), error.message() };
    } catch (const ViewerNetworkException &error) {
        return { QStringLiteral("network"), enumName(error.failure()) };
    } catch (const PostgrestException &error) {
        // Without a code the kind keeps its trailing space, "postgrest ".
        return { QStringLiteral("postgrest ") + error.code().value_or(QString()), error.message() };
    } catch (const FormatException &error) {
        return { QStringLiteral("format"), error.message() };
    } catch (const ModelException &error) {
        return { QStringLiteral("other"), error.message() };
    }
    return { QStringLiteral("ok"), QString() };
}
