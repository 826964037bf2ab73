#pragma once

#include "theme/viewer_modal_dialog.h"
#include "update/viewer_update_models.h"

#include <QElapsedTimer>
#include <QStringList>
#include <QTimer>
#include <qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class ViewerLoadingBar;
class ViewerUpdateBusyButton;
struct ViewerUpdateDialogParts;

// What the update dialog hands over with; the prompt host passes them on unchanged.
struct ViewerUpdateOperations
{
    // The update service's download: the verified installer file; progress on the UI thread.
    std::function<QCoro::Task<QString>(ViewerUpdate, std::function<void(ViewerUpdateDownloadProgress)>)>
        downloadUpdate;
    // The update service's hand-over: true once the hand-over runs.
    std::function<QCoro::Task<bool>(QString installer, ViewerUpdate, QStringList reopenPaths)> launchInstaller;
    // Ends the process with exit code 0.
    std::function<void()> exitApplication;
    // The open local paths, active tab last.
    std::function<QStringList()> openPaths;
    // True when nothing unsaved would be lost or the user chose to discard it; empty: nothing to ask.
    std::function<QCoro::Task<bool>()> confirmDiscardEdits;
};

// The text of a failed install, by its cause: an installer that arrived but could not be handed over
// (`downloaded`), one that is not the installer the manifest names, an address or channel this build
// does not take updates from, a file that could not be written here; anything else (the connection, the
// site's answer) is kFailureText.
QString viewerUpdateFailureText(const std::exception_ptr &failure, bool downloaded);

// The offer of one update (key "viewer-update-dialog"): downloads and verifies the installer, hands
// over to it and ends the process. A mandatory update, and any update while it installs, closes by no
// route of the user's: no close button (disabled while installing), no "Pozneje", neither Escape nor a
// press beside it. Open it with open() and await finished(). UI thread.
class ViewerUpdateDialog : public ViewerModalDialog
{
    Q_OBJECT

public:
    static inline const QString kFailureText = QStringLiteral(
        "Posodobitve ni bilo mogoče varno prenesti ali zagnati. Poskusi znova, ko bo povezava stabilna.");

    ViewerUpdateDialog(ViewerUpdate update, ViewerUpdateOperations operations, QWidget *parent = nullptr);
    ~ViewerUpdateDialog() override;

    const ViewerUpdate &update() const { return m_update; }
    bool isMandatory() const { return m_update.isMandatory(); }
    bool isInstalling() const { return m_installing; }
    // Whether the question about unsaved edits is open.
    bool isAsking() const { return m_asking; }
    const std::optional<ViewerUpdateDownloadProgress> &progress() const { return m_progress; }
    const std::optional<QString> &errorText() const { return m_errorText; }

    // The whole percent shown while installing: nearest to fraction × 100, halves away from zero,
    // 0..100; 0 before the first report.
    static int percentShown(const std::optional<ViewerUpdateDownloadProgress> &progress);

    // The "Posodobi zdaj" action.
    QCoro::Task<> install();

public Q_SLOTS:
    // Refused while the dialog may not be closed.
    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    ViewerUpdateDialog(
        ViewerUpdate update, ViewerUpdateOperations operations, QWidget *parent, ViewerUpdateDialogParts &&parts);
    bool closeLocked() const { return isMandatory() || m_installing || m_asking; }
    void setProgress(ViewerUpdateDownloadProgress progress);
    void showProgress();
    void refresh();
    // Closes whatever the lock says (the dialog's own decision).
    void closeAnyway();

    ViewerUpdate m_update;
    ViewerUpdateOperations m_operations;
    bool m_installing = false;
    bool m_asking = false;
    std::optional<ViewerUpdateDownloadProgress> m_progress;
    std::optional<QString> m_errorText;
    static constexpr std::chrono::milliseconds kProgressInterval { 100 };
    QElapsedTimer m_progressShown;
    QTimer m_progressTimer;

    QWidget *m_progressBox = nullptr;
    ViewerLoadingBar *m_bar = nullptr;
    QLabel *m_percentLabel = nullptr;
    QLabel *m_errorLabel = nullptr;
    QPushButton *m_later = nullptr;
    std::unique_ptr<ViewerUpdateBusyButton> m_now;
};
