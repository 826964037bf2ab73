#pragma once

// Fakes of the update operations and a controller whose checks the test answers.

#include "src/update_dialogs/viewer_update_dialog.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_ovrik_theme.h"
#include "update/viewer_update_controller.h"

#include <QApplication>
#include <QTimer>
#include <qcorosignal.h>

#include <deque>
#include <stdexcept>

inline void applyLightUpdateTheme()
{
    applyViewerOvrikTheme(*qApp, buildViewerOvrikTheme(PelvarBrightness::light));
}

// A gate a test opens: waiters resume once it opens (after the event loop's turn). A QTimer's
// timeout cannot be awaited here: its private signal argument arrives as a null reference.
class UpdateTestGate
{
public:
    void open()
    {
        QTimer::singleShot(0, &m_signal, [signal = &m_signal] { Q_EMIT signal->finished(); });
    }
    auto opened() { return qCoro(&m_signal, &ViewerUpdatePendingCheck::finished); }

private:
    ViewerUpdatePendingCheck m_signal;
};

inline ViewerUpdate fakeUpdate(int latestBuild = 67, int minimumBuild = 60)
{
    ViewerUpdate update;
    update.channel = QStringLiteral("WORK");
    update.installedBuild = 66;
    update.latestVersion = QStringLiteral("0.9.32");
    update.latestBuild = latestBuild;
    update.minimumBuild = minimumBuild;
    update.installerUrl = QUrl(QStringLiteral("https://updates.example/downloads/x.run"));
    update.sha256 = QString(64, u'A');
    update.length = 1000;
    update.message = QStringLiteral("Nova različica prinaša popravke.");
    return update;
}

// Checks answered by the test: each waits until `answer` is called with its result.
class AnsweredChecks
{
public:
    ViewerUpdateController::CheckFunction function()
    {
        return [this]() -> QCoro::Task<ViewerUpdateCheckResult> {
            ++calls;
            auto opened = m_gate.opened();
            co_await opened;
            ViewerUpdateCheckResult result = m_next;
            co_return result;
        };
    }

    void answer(ViewerUpdateCheckResult result)
    {
        m_next = std::move(result);
        m_gate.open();
    }
    void offer(const ViewerUpdate &update)
    {
        answer({ ViewerUpdateCheckStatus::updateAvailable, QDateTime::currentDateTimeUtc(), update });
    }

    int calls = 0;

private:
    UpdateTestGate m_gate;
    ViewerUpdateCheckResult m_next;
};

// The four operations, recording their calls; the download waits for the test when `holdDownload`.
struct FakeUpdateOperations
{
    int downloads = 0;
    int launches = 0;
    int exits = 0;
    bool failDownload = false;
    bool launchResult = true;
    bool holdDownload = false;
    QStringList reopened;
    QStringList open { QStringLiteral("/tmp/a.zorvel"), QStringLiteral("/tmp/b.zorvel") };
    std::function<void(ViewerUpdateDownloadProgress)> progress;
    UpdateTestGate release;
    std::optional<bool> discardAnswer; // none: nothing to ask
    int discardQuestions = 0;
    UpdateTestGate discardGate;

    ViewerUpdateOperations operations()
    {
        ViewerUpdateOperations ops;
        ops.downloadUpdate = [this](ViewerUpdate, std::function<void(ViewerUpdateDownloadProgress)> onProgress)
            -> QCoro::Task<QString> {
            ++downloads;
            progress = onProgress;
            if (holdDownload) {
                auto released = release.opened();
                co_await released;
            }
            if (failDownload)
                throw ViewerUpdateException(QStringLiteral("Strežnik je vrnil 500."));
            co_return QStringLiteral("/tmp/installer.run");
        };
        ops.launchInstaller = [this](QString, ViewerUpdate, QStringList paths) -> QCoro::Task<bool> {
            ++launches;
            reopened = paths;
            co_return launchResult;
        };
        ops.exitApplication = [this] { ++exits; };
        ops.openPaths = [this] { return open; };
        if (discardAnswer)
            ops.confirmDiscardEdits = [this]() -> QCoro::Task<bool> {
                ++discardQuestions;
                auto answered = discardGate.opened();
                co_await answered;
                co_return *discardAnswer;
            };
        return ops;
    }
};
