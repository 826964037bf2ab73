// The window host: dropped files, the open-file dialog, the about entry and the settings glue.

#include "src/workspace/viewer_page.h"

#include "src/admin/viewer_cloud_administration.h"
#include "src/admin_dialogs/viewer_admin_console_entry.h"
#include "src/admin_dialogs/viewer_app_invitation_entry.h"
#include "src/errors/viewer_error_message.h"
#include "src/settings/viewer_settings_store.h"
#include "src/settings_dialog/viewer_settings_dialog.h"
#include "src/update_dialogs/viewer_about_dialog.h"
#include "src/workspace/viewer_page_layout.h"
#include "src/workspace/viewer_status_snack_bar.h"
#include "theme/viewer_file_dialog_answer.h"
#include "theme/viewer_modal_dialog.h"
#include "update/viewer_update_controller.h"

#include <QFileDialog>
#include <QLabel>
#include <qcorosignal.h>

void ZorvelViewerPageState::handleDroppedEvent(const WindowsDropEvent &event)
{
    if (busy())
        return;
    // In a mixed drop the unsupported files are left out silently: of a .zorvel and a .txt file
    // only the first goes on. The message appears only when nothing is left.
    QStringList supported;
    for (const QString &path : event.paths)
        if (isZorvelPath(path) || isImagePath(path))
            supported.append(path);
    if (supported.isEmpty()) {
        status(QStringLiteral("Med spuščenimi datotekami ni podprte datoteke. Uporabi .zorvel ali sliko."));
        m_tab.statusIsError = true;
        rebuild();
        return;
    }
    // A point on a floor plan and the tree's photo targets take photos only into a cloud project the
    // user may change; every other drop opens its files.
    if (!routeDroppedPhotos(supported, event.position))
        openDroppedPaths(supported);
}

// Keeps one dialog for each name and uses it again. `make` runs only when a dialog has to be
// created, while `ask` runs before every question and sets the dialog up anew. Without a path it
// returns nothing, which is also the answer while the same dialog is still open.
QCoro::Task<std::optional<QString>> ZorvelViewerPageState::askFileDialog(
    QString name, std::function<void(QFileDialog &)> ask, std::function<QFileDialog *(QWidget *)> make)
{
    QPointer<ZorvelViewerPageState> self(this);
    Host::KeptFileDialog &kept = m_host.keptFileDialogs[name];
    // Both conditions count: if the dialog was destroyed during its question, `asking` can still
    // be set, but the null pointer lets a new dialog be made.
    if (kept.dialog && kept.asking)
        co_return std::nullopt;
    if (!kept.dialog) {
        kept.dialog = make ? make(m_page) : new QFileDialog(m_page);
        kept.dialog->setObjectName(name);
    }
    kept.asking = true;
    QPointer<QFileDialog> dialog = kept.dialog;
    // Placed as a new one would be, over the window wherever it is now, not where the last question was.
    dialog->setAttribute(Qt::WA_Moved, false);
    ask(*dialog);
    auto choosing = chosenPathKeepingDialog(dialog);
    std::optional<QString> chosen = co_await choosing;
    // The entry is looked up again because the map may have changed during the wait, so `kept`
    // must not be used here. The flag is cleared only if the entry still holds this dialog;
    // another one under the same name has a question of its own.
    if (self)
        if (auto it = m_host.keptFileDialogs.find(name); it != m_host.keptFileDialogs.end() && it->dialog == dialog)
            it->asking = false;
    co_return chosen;
}

QCoro::Task<std::optional<QString>> ZorvelViewerPageState::askSaveFileDialog(
    QString name, QString title, QString filter, QString acceptLabel, QString suggestedName)
{
    // Captures by copy, since the texts must stay valid inside the coroutine that receives this
    // function.
    return askFileDialog(std::move(name), [=](QFileDialog &dialog) {
        dialog.setWindowTitle(title);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        // Allows a name that does not exist yet, which saving a new file needs.
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setNameFilter(filter);
        dialog.setLabelText(QFileDialog::Accept, acceptLabel);
        // Set for every question, so that the kept dialog proposes this name and not the one from
        // last time.
        dialog.selectFile(suggestedName);
    });
}

QCoro::Task<std::optional<QString>> ZorvelViewerPageState::askFolderDialog(
    QString name, QString title, QString acceptLabel)
{
    return askFileDialog(std::move(name), [=](QFileDialog &dialog) {
        dialog.setWindowTitle(title);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
        dialog.setLabelText(QFileDialog::Accept, acceptLabel);
    });
}

// Deletes the kept dialogs that are idle. One with an open question stays, because askFileDialog
// is still waiting for its answer.
void ZorvelViewerPageState::dropKeptFileDialogs()
{
    for (auto it = m_host.keptFileDialogs.begin(); it != m_host.keptFileDialogs.end();) {
        if (it->asking) {
            ++it;
            continue;
        }
        // The pointer may already be null, in which case the delete does nothing. Erasing returns
        // the next entry, so the loop moves on without an increment.
        delete it->dialog.data();
        it = m_host.keptFileDialogs.erase(it);
    }
}

QCoro::Task<> ZorvelViewerPageState::chooseFile()
{
    QPointer<ZorvelViewerPageState> self(this);
    auto choosing = askFileDialog(QStringLiteral("viewer-open-file-dialog"), [](QFileDialog &dialog) {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Odpri"));
        dialog.setNameFilters(
            { QStringLiteral("Projekt Zorvel (*.zorvel)"), QStringLiteral("Fotografije (*.jpg *.jpeg *.png *.webp)") });
    });
    const std::optional<QString> path = co_await choosing;
    // No path means there is nothing to open, and the shown content stays as it is.
    if (!self || !isMounted() || !path)
        co_return;
    auto opening = openPath(*path);
    co_await opening;
    // Opening takes time as well, so the page is checked once more before the focus moves.
    if (self)
        focusShownCanvas();
}

void ZorvelViewerPageState::showAboutDiagnostics()
{
    ViewerUpdateController *controller = m_page->values().updateController;
    if (!controller) {
        // A page without the application's update state (no update site): checks are unavailable.
        const QString key = QStringLiteral("viewer-local-update-controller");
        // Found again by its name among the direct children, so that opening the dialog repeatedly
        // uses one controller instead of adding another each time.
        controller = m_page->findChild<ViewerUpdateController *>(key, Qt::FindDirectChildrenOnly);
        if (!controller) {
            controller = new ViewerUpdateController({}, QUrl(), m_page);
            controller->setObjectName(key);
        }
    }
    QPointer<QWidget> page(m_page);
    // The callback holds the page through a QPointer, as a message may arrive after the page has
    // gone; it is then dropped.
    auto *dialog = new ViewerAboutDialog(controller, [page](const QString &text) {
        if (page)
            new ViewerStatusSnackBar(text, page, ViewerStatusSnackBar::Kind::info, 4000);
    }, m_page);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
}

QCoro::Task<> ZorvelViewerPageState::showViewerSettings()
{
    QPointer<ZorvelViewerPageState> self(this);
    // The administration lives until the dialog closes; its entries show only for an administrator.
    const std::shared_ptr<ViewerAdministration> administration = m_environment->makeAdministration(cloudService());
    // The entries get a plain pointer to the administration. The shared pointer in this coroutine
    // keeps it alive while the dialog is open.
    QPointer<ViewerSettingsDialog> dialog = new ViewerSettingsDialog(
        m_stores.viewerSettings, m_page,
        { new ViewerAdminConsoleEntry(administration.get()), new ViewerAppInvitationEntry(administration.get()) });
    dialog->open();
    auto answered = qCoro(dialog.data(), &QDialog::finished);
    co_await answered;
    std::optional<ViewerSettings> chosen;
    // If the dialog was destroyed with its parent, there is no answer and nothing is applied.
    // Otherwise the result is read before the deletion is queued.
    if (dialog) {
        chosen = dialog->savedSettings();
        dialog->deleteLater();
    }
    if (!self || !isMounted() || !chosen)
        co_return;
    auto applying = applyViewerSettings(*chosen);
    co_await applying;
}

// Puts the settings into effect first and saves them afterwards. A failed save replaces the
// message but leaves the new settings active on the page.
QCoro::Task<> ZorvelViewerPageState::applyViewerSettings(ViewerSettings settings)
{
    QPointer<ZorvelViewerPageState> self(this);
    m_stores.viewerSettings = settings;
    status(QStringLiteral("Nastavitve Viewerja so shranjene."));
    m_tab.statusIsError = false;
    rebuild();
    // The cloud refresh and the automatic publish follow the settings once there is a cloud account.
    if (m_account.account)
        startCloudRefreshTimer();
    // Turning the option off removes a waiting timer, so that a publish scheduled earlier no
    // longer fires.
    if (settings.autoPublishCloudEdits)
        scheduleAutomaticCloudPublish();
    else if (m_publishing.autoPublishTimer)
        delete m_publishing.autoPublishTimer.data();
    // Carries the exception out of the handler, so that its text is built only after the page is
    // known to be there still.
    std::exception_ptr failure;
    try {
        auto saving = m_stores.settingsStore->save(settings);
        co_await saving;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self && isMounted()) {
        status(QStringLiteral("Nastavitev ni bilo mogoče trajno shraniti: ") + viewerErrorMessage(failure));
        m_tab.statusIsError = true;
        rebuild();
    }
}
