/*
 * Lets many callers share one running update check. checkForUpdate joins the pending check or
 * starts runCheck, which publishes the state through changed and then hands the result to the
 * waiting callers through finished.
 */
#include "update/viewer_update_controller.h"

#include "contract/viewer_build_info.h"

#include <QPointer>
#include <qcorosignal.h>

void ViewerUpdatePendingCheck::finish(std::optional<ViewerUpdate> result)
{
    // Result and flag are set before the signal, because waiting callers resume on it and read the
    // result.
    m_result = std::move(result);
    m_done = true;
    Q_EMIT finished();
}

ViewerUpdateController::ViewerUpdateController(CheckFunction check, QUrl manifestUri, QObject *parent)
    : QObject(parent)
    , m_check(std::move(check))
    , m_manifestUri(std::move(manifestUri))
{
}

ViewerUpdateController::~ViewerUpdateController() = default;

QString ViewerUpdateController::channel()
{
    return QString::fromLatin1(viewer_build_info::kReleaseChannel);
}

ViewerInstalledVersion ViewerUpdateController::installedVersion()
{
    return { QString::fromLatin1(viewer_build_info::kVersion), viewer_build_info::kBuildNumber };
}

QCoro::Task<std::optional<ViewerUpdate>> ViewerUpdateController::checkForUpdate()
{
    // The caller holds the pending check itself, so that it outlives a controller that goes meanwhile.
    std::shared_ptr<ViewerUpdatePendingCheck> pending = m_running;
    if (!pending) {
        pending = std::make_shared<ViewerUpdatePendingCheck>();
        m_running = pending;
        runCheck(pending); // runs on by itself; the callers wait for `finished`
    }
    // A check that ends without suspending has already emitted finished inside runCheck; waiting
    // for the signal then would never end.
    if (!pending->isDone()) {
        auto finishing = qCoro(pending.get(), &ViewerUpdatePendingCheck::finished);
        co_await finishing;
    }
    co_return pending->result();
}

QCoro::Task<> ViewerUpdateController::runCheck(std::shared_ptr<ViewerUpdatePendingCheck> pending)
{
    // The controller may be deleted during the wait below, so its members are touched afterwards
    // only if this is still set.
    QPointer<ViewerUpdateController> self(this);
    // The copy keeps the function object alive for the whole wait, even without the controller.
    const CheckFunction check = m_check;
    m_state = ViewerUpdateCheckResult{ ViewerUpdateCheckStatus::checking, m_state.checkTime, std::nullopt };
    Q_EMIT changed();

    ViewerUpdateCheckResult result;
    bool failed = false;
    try {
        if (!check)
            throw std::runtime_error("no check");
        auto checking = check();
        result = co_await checking;
    } catch (...) {
        failed = true;
    }
    if (failed)
        result = ViewerUpdateCheckResult{ ViewerUpdateCheckStatus::unavailable, QDateTime::currentDateTimeUtc(),
            std::nullopt };
    if (result.status != ViewerUpdateCheckStatus::updateAvailable)
        result.update.reset();

    if (self) {
        m_state = result;
        if (result.status == ViewerUpdateCheckStatus::updateAvailable && result.update)
            ++m_offerSerial;
        // Cleared before changed, so listeners see isChecking as false and can start a new check.
        if (m_running == pending)
            m_running.reset();
        Q_EMIT changed();
    }
    // Outside the test for self, so callers get their result even when the controller is gone.
    pending->finish(result.update);
}
