#pragma once

#include "theme/viewer_modal_dialog.h"
#include "update/viewer_update_models.h"

#include <QPointer>
#include <qcorotask.h>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class ViewerUpdateBusyButton;
#include "update/viewer_update_controller.h"
struct ViewerAboutDialogParts;

// The about and diagnostics dialog (key "viewer-about-dialog"): the build, the state of the update
// checks (shown anew on every change of the controller), a check on request and the ten-line
// diagnostics copied to the clipboard. An ordinary dialog: it closes itself when a check it started
// finds an update, so that the update prompt shows. UI thread.
class ViewerAboutDialog : public ViewerModalDialog
{
    Q_OBJECT

public:
    // `showInfo` shows a short confirmation (the page's snack bar); it may be empty.
    ViewerAboutDialog(ViewerUpdateController *controller, std::function<void(const QString &)> showInfo,
        QWidget *parent = nullptr);
    ~ViewerAboutDialog() override;

    // "Še ni preverjeno" without a time; else the local time as 05.03.2026 09:07.
    static QString formatCheckTime(const QDateTime &time);
    static QString statusTitle(const ViewerUpdateCheckResult &state);
    static QString statusDetail(ViewerUpdateCheckStatus status);
    // The first 12 characters of the source commit.
    static QString shortCommit();
    // The ten lines, joined by line feeds, of the state the dialog shows now.
    QString diagnosticsText() const;

    QCoro::Task<> checkNow();
    void copyDiagnostics();

private:
    ViewerAboutDialog(ViewerUpdateController *controller, std::function<void(const QString &)> showInfo,
        QWidget *parent, ViewerAboutDialogParts &&parts);
    void rebuild();

    QPointer<ViewerUpdateController> m_controller;
    std::function<void(const QString &)> m_showInfo;
    ViewerUpdateCheckResult m_shown;
    QLabel *m_statusIcon = nullptr;
    QLabel *m_statusTitle = nullptr;
    QLabel *m_statusDetail = nullptr;
    QLabel *m_checkTime = nullptr;
    std::unique_ptr<ViewerUpdateBusyButton> m_check;
};
