#include "src/workspace/zorvel_viewer_app.h"

#include "src/look/viewer_launch_intro.h"
#include "src/update_dialogs/viewer_update_prompt_host.h"
#include "src/workspace/viewer_discard_changes_dialog.h"
#include "src/workspace/viewer_cloud_lifetime.h"
#include "src/workspace/viewer_page.h"
#include "src/workspace/windows_drop_receiver.h"
#include "theme/viewer_ovrik_backdrop.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QPointer>
#include <QTimer>
#include <QDropEvent>
#include <QMimeData>

#include <QVBoxLayout>
#include <QWindow>
#include <qcorosignal.h>

namespace {

// Before an update ends the process: unsaved edits are discarded only when the user says so.
QCoro::Task<bool> confirmDiscardForUpdate(QPointer<ZorvelViewerApp> root)
{
    auto *page = root ? qobject_cast<ZorvelViewerPage *>(root->builtPage()) : nullptr;
    if (!page || !page->state().hasUnsavedTabs())
        co_return true;
    QPointer<ViewerDiscardChangesDialog> dialog = new ViewerDiscardChangesDialog(root,
        QStringLiteral("Odprti projekti vsebujejo neshranjene uredniške spremembe. Ali jih želiš zavreči in namestiti "
                       "posodobitev?"),
        QStringLiteral("Zavrzi in posodobi"));
    dialog->open();
    auto answered = qCoro(dialog.data(), &QDialog::finished);
    const int answer = co_await answered;
    if (dialog)
        dialog->deleteLater();
    co_return answer == QDialog::Accepted && root;
}

} // namespace

ZorvelViewerApp::ZorvelViewerApp(Values values, QWidget *parent) : QWidget(parent), m_values(std::move(values))
{
    setObjectName(QStringLiteral("zorvel-viewer-app"));
    setAcceptDrops(true);
    if (m_values.updateController) {
        QPointer<ZorvelViewerApp> self(this);
        ViewerUpdateOperations operations{
            .downloadUpdate = m_values.downloadUpdate,
            .launchInstaller = m_values.launchInstaller,
            .exitApplication = m_values.exitApplication,
            .openPaths = m_values.openPaths,
            .confirmDiscardEdits = [self] { return confirmDiscardForUpdate(self); },
        };
        m_updatePromptHost = new ViewerUpdatePromptHost(m_values.updateController, std::move(operations), this);
    }
    m_cloudLifetime = new ViewerCloudLifetime(m_values.cloudService, this);

    // Every screen lies over the backdrop, inside the launch intro (which stays hidden when
    // disabled or when motion is reduced).
    m_backdrop = new ViewerOvrikBackdrop;
    m_launchIntro = new ViewerLaunchIntro(m_backdrop, m_values.showLaunchIntro, this);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_launchIntro);

    // The intro covers the page in the first frame: the page is built once that frame is out, or
    // earlier when asked for or uncovered.
    if (m_launchIntro->isCovering())
        connect(m_launchIntro, &ViewerLaunchIntro::coveringChanged, this, [this](bool covering) {
            if (!covering)
                buildPage();
        });
    else
        buildPage();
}

QWidget *ZorvelViewerApp::page()
{
    buildPage();
    return m_page;
}

void ZorvelViewerApp::buildPage()
{
    if (m_page)
        return;
    ZorvelViewerPage::Values page;
    page.ovrikLaunch = m_values.ovrikLaunch;
    page.onBackgroundLaunchDone = m_values.onBackgroundLaunchDone;
    page.initialPaths = m_values.initialPaths;
    page.invitationId = m_values.invitationId;
    page.cloudService = m_values.cloudService;
    page.teamGateways = m_values.teamGateways;
    page.onOpenPathsChanged = m_values.onOpenPathsChanged;
    page.updateController = m_values.updateController;

    // The page is built in its place (the backdrop's layer, its first child): a built tree moved
    // under a styled window takes the style sheet again, widget by widget.
    auto *layer = m_backdrop->findChild<QWidget *>(QString(), Qt::FindDirectChildrenOnly);
    m_page = new ZorvelViewerPage(std::move(page), layer);
    m_backdrop->setChild(m_page);
    if (layer->isVisible())
        m_page->show();
}

void ZorvelViewerApp::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_page && windowHandle())
        windowHandle()->installEventFilter(this);
}

bool ZorvelViewerApp::eventFilter(QObject *watched, QEvent *event)
{
    // The window paints its exposed region while it handles the expose; the page follows that frame.
    if (event->type() == QEvent::Expose && watched == windowHandle() && windowHandle()->isExposed()) {
        watched->removeEventFilter(this);
        QTimer::singleShot(0, this, [this] { buildPage(); });
    }
    return QWidget::eventFilter(watched, event);
}

ZorvelViewerApp::~ZorvelViewerApp() = default;

namespace {

QCoro::Task<> closeWhenConfirmed(QPointer<ZorvelViewerApp> window, QPointer<ZorvelViewerPage> page,
    std::function<void(bool)> answered)
{
    if (!page)
        co_return;
    auto asking = page->state().confirmWindowClose();
    const bool confirmed = co_await asking;
    if (window)
        answered(confirmed);
}

} // namespace

bool ZorvelViewerApp::keepUnsavedEditsForEnd()
{
    auto *page = qobject_cast<ZorvelViewerPage *>(m_page);
    if (!page || !page->state().hasUnsavedTabs())
        return false;
    return page->state().keepRecoveryCopies();
}

void ZorvelViewerApp::closeEvent(QCloseEvent *event)
{
    auto *page = qobject_cast<ZorvelViewerPage *>(m_page);
    if (page && page->state().recoveryCopiesCurrent()) {
        event->accept();
        return;
    }
    if (m_closeConfirmed || !page || !page->state().hasUnsavedTabs()) {
        if (page)
            page->state().dropKeptRecoveryCopies();
        event->accept();
        return;
    }
    // A close while the question is open only raises it (the page keeps one question at a time).
    event->ignore();
    QPointer<ZorvelViewerApp> self(this);
    closeWhenConfirmed(self, page, [self](bool confirmed) {
        if (!confirmed)
            return;
        self->m_closeConfirmed = true;
        // Outside the dialog's own handling, so that the close is not a nested one.
        QTimer::singleShot(0, self, [self] { self->close(); });
    });
}

void ZorvelViewerApp::dragEnterEvent(QDragEnterEvent *event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void ZorvelViewerApp::dragMoveEvent(QDragMoveEvent *event)
{
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void ZorvelViewerApp::dropEvent(QDropEvent *event)
{
    // The window is the host: a drop becomes the drop channel's message, with the position in
    // physical pixels as a native host reports it.
    QVariantList paths;
    for (const QUrl &url : event->mimeData()->urls())
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
    const QPointF global = mapToGlobal(event->position());
    const double ratio = devicePixelRatioF();
    event->acceptProposedAction();
    WindowsDropReceiver::instance()->handleMethodCall(QStringLiteral("filesDropped"),
        QVariantMap{{QStringLiteral("paths"), paths}, {QStringLiteral("x"), global.x() * ratio},
            {QStringLiteral("y"), global.y() * ratio}});
}
