#pragma once

// The update state the prompt host and the about dialog show: runs one check at a time and tells its
// listeners when a check starts and when it ends. Lives as long as the application. UI thread.

#include "update/viewer_update_models.h"

#include <QObject>
#include <QUrl>
#include <qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class ViewerUpdatePendingCheck;

class ViewerUpdateController : public QObject
{
    Q_OBJECT

public:
    // The update service's check; it never fails (a failure is `unavailable`), but one that throws
    // all the same counts as `unavailable` now.
    using CheckFunction = std::function<QCoro::Task<ViewerUpdateCheckResult>()>;

    ViewerUpdateController(CheckFunction check, QUrl manifestUri, QObject *parent = nullptr);
    ~ViewerUpdateController() override;

    // Constants of the build.
    static QString channel();
    static ViewerInstalledVersion installedVersion();
    const QUrl &manifestUri() const { return m_manifestUri; }

    // The last result; `idle` with no time before the first check, `checking` while one runs (with the
    // previous check's time).
    const ViewerUpdateCheckResult &state() const { return m_state; }
    // One more for every check that ends with an offered update, also the same one again.
    int offerSerial() const { return m_offerSerial; }
    bool isChecking() const { return m_running != nullptr; }

    // The offered update, or none. While a check runs every caller gets that check's result; no
    // second check starts.
    QCoro::Task<std::optional<ViewerUpdate>> checkForUpdate();

Q_SIGNALS:
    // Twice per check: when it starts and when it ends.
    void changed();

private:
    QCoro::Task<> runCheck(std::shared_ptr<ViewerUpdatePendingCheck> pending);

    CheckFunction m_check;
    QUrl m_manifestUri;
    ViewerUpdateCheckResult m_state;
    int m_offerSerial = 0;
    std::shared_ptr<ViewerUpdatePendingCheck> m_running;
};

// The result of one running check, which every caller waits for through `finished`.
class ViewerUpdatePendingCheck : public QObject
{
    Q_OBJECT

public:
    bool isDone() const { return m_done; }
    const std::optional<ViewerUpdate> &result() const { return m_result; }
    void finish(std::optional<ViewerUpdate> result);

Q_SIGNALS:
    void finished();

private:
    bool m_done = false;
    std::optional<ViewerUpdate> m_result;
};
