// The page's operations behind the cloud cards: opening a revision in a tab, archiving and
// restoring, creating a project, the revision history and verified local copies of revisions.

#include "src/workspace/viewer_page.h"

#include "cloud/viewer_cloud_project_package_service.h"
#include "contract/slovenian_text.h"
#include "contract/viewer_count_texts.h"
#include "contract/model_errors.h"
#include "src/errors/viewer_failures.h"
#include "src/home/cloud_bulk_download_result_dialog.h"
#include "src/home/cloud_project_history_dialog.h"
#include "src/home/create_cloud_project_dialog.h"
#include "src/package/run_on_worker.h"
#include "src/workspace/viewer_page_cloud_checks.h"
#include "src/workspace/viewer_safe_download_name.h"
#include "src/workspace/viewer_verified_file_copy.h"
#include "theme/viewer_dialog_action_button.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <qcorosignal.h>

#include "src/errors/viewer_error_message.h"
#include "src/home/cloud_revision_texts.h"

#include <QPointer>

#include <algorithm>

namespace {

// The busy-project marker of a creation.
const QString kCreatingMarker = QStringLiteral("__create__");
// "find_replace" in the replace question.
constexpr char32_t kReplaceGlyph = 0xE881;

// "<safe name>.zorvel", with "-razlicica-<number>" before the extension for a revision that is not
// the newest.
QString cloudCopySuggestedName(const ViewerCloudProject &project, const ViewerCloudBackup &revision)
{
    QString name = safeDownloadName(project.projectName);
    // Position 0 is the newest revision and gets the plain name; an empty position is treated the
    // same way.
    const std::optional<qsizetype> position = cloudRevisionPosition(project, revision);
    if (position && *position > 0)
        name += QStringLiteral("-razlicica-%1").arg(cloudRevisionNumber(project.revisions.size(), *position));
    return name + QStringLiteral(".zorvel");
}

} // namespace

QCoro::Task<> ZorvelViewerPageState::openCloudProject(ViewerCloudProject project)
{
    // Copied before the project is moved, since reading project.latest inside the call could see a
    // project already moved from.
    const ViewerCloudBackup latest = project.latest;
    auto opening = openCloudBackup(std::move(project), latest);
    co_await opening;
}

// Downloads one revision and opens it in a tab. Only one opening runs at a time:
// openingCloudProjectId marks the project, and a second call returns while it is set. The marker
// and the progress are cleared at the end only by the run that set them, and the status mark lets
// that run end its own message.
QCoro::Task<> ZorvelViewerPageState::openCloudBackup(ViewerCloudProject project, ViewerCloudBackup revision)
{
    const std::shared_ptr<ViewerCloudGateway> service = cloudService();
    if (!service || !m_account.account || m_account.openingCloudProjectId || busy() || !isMounted())
        co_return;
    QPointer<ZorvelViewerPageState> self(this);
    const ViewerCloudAccount account = *m_account.account;
    const QString projectId = project.projectId;
    // Ticket numbers come from one counter shared by openings, card actions and bulk saves. With
    // the ticket, a run can tell its own marker from a later one for the same project, which the
    // project id alone cannot.
    const int ticket = ++m_cloudCards.markerTickets;
    m_account.openingCloudProjectId = projectId;
    m_cloudCards.openingTicket = ticket;
    m_account.cloudLibraryMessage.reset();
    const StatusMark preparing
        = progressStatus(QStringLiteral("Varno pripravljam ") + cloudRevisionTitle(project, revision) + u'…');
    m_cloudCards.openingStatus = preparing;
    rebuild();
    // The page is still there and the account is the one the open started with.
    const auto current
        = [&self, &account] { return self && self->isMounted() && sameAccount(self->m_account.account, account.id); };

    m_cloudCards.openingProgress.reset();
    // Redrawn at each whole per cent while this open still holds the marker.
    const auto onProgress = [self, ticket](qint64 done, qint64 total) {
        // Progress may still arrive after the page is gone or the opening has ended, so the
        // guarded pointer and the ticket are tested before the page is touched.
        if (self && self->m_cloudCards.openingTicket == ticket && self->m_account.openingCloudProjectId)
            self->showProgress(self->m_cloudCards.openingProgress, done, total);
    };

    std::exception_ptr failure;
    try {
        auto downloading = service->downloadBackup(revision, onProgress);
        const QString file = co_await downloading;
        // If another account signed in during the download, the file is not opened and no message
        // is shown.
        if (current()) {
            // The newest revision's file is now present, so the preview of the card can be tried
            // again; an older revision says nothing about that preview.
            if (revision.id == project.latest.id)
                retryCloudProjectPreview(project, account);
            // Project and owner go along, and a revision that is not the newest is named, so that
            // the tab can be told apart from the head.
            OpenOptions options;
            options.cloudProjectId = projectId;
            options.cloudOwnerId = account.id;
            if (revision.id != project.latest.id)
                options.olderCloudRevisionId = revision.id;
            auto opening = openPath(file, options);
            co_await opening;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !isMounted())
        co_return;
    if (failure && current()) {
        const QString message = cloudDownloadError(failure);
        m_account.cloudLibraryMessage = message;
        status(message);
        m_tab.statusIsError = true;
    }
    // Both must match: a later opening, even of the same project, has its own ticket and keeps its
    // marker.
    if (m_account.openingCloudProjectId == projectId && m_cloudCards.openingTicket == ticket) {
        m_account.openingCloudProjectId.reset();
        m_cloudCards.openingProgress.reset();
    }
    endStatus(preparing);
    rebuild();
}

// --- Archive and restore ---

QCoro::Task<> ZorvelViewerPageState::setCloudProjectArchived(ViewerCloudProject project, bool archived)
{
    if (!requireVerifiedLibraryAccess())
        co_return;
    const std::shared_ptr<ViewerCloudGateway> service = cloudService();
    if (!service || m_account.busyCloudProjectId || !isMounted())
        co_return;
    QPointer<ZorvelViewerPageState> self(this);
    const QString projectId = project.projectId;
    const int ticket = ++m_cloudCards.markerTickets;
    // One card action runs at a time: this marker turns away a second archive, restore or local
    // save until it is cleared below.
    m_account.busyCloudProjectId = projectId;
    m_cloudCards.busyTicket = ticket;
    m_account.cloudLibraryMessage.reset();
    rebuild();
    const auto shown = [&self] { return self && self->isMounted(); };

    std::exception_ptr failure;
    try {
        auto setting = service->setProjectArchived(project, archived);
        co_await setting;
        if (shown()) {
            // The message comes after the refresh, so that a status set while the library reloads
            // does not replace it.
            auto refreshing = refreshCloudProjects();
            co_await refreshing;
            if (shown()) {
                status(QStringLiteral("Projekt ") + project.projectName
                    + (archived ? QStringLiteral(" je arhiviran.") : QStringLiteral(" je obnovljen iz arhiva.")));
                m_tab.statusIsError = false;
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!shown())
        co_return;
    if (failure) {
        const QString message = cloudLibraryError(failure);
        m_account.cloudLibraryMessage = message;
        status(message);
        m_tab.statusIsError = true;
    }
    if (m_account.busyCloudProjectId == projectId && m_cloudCards.busyTicket == ticket)
        m_account.busyCloudProjectId.reset();
    rebuild();
}

// Two tests: edit access, then an account the server has confirmed. Failing the second puts the
// reason in the status line here, so callers just return.
bool ZorvelViewerPageState::requireVerifiedLibraryAccess()
{
    if (!requireEditAccess(true))
        return false;
    if (m_account.account && m_account.account->isVerified())
        return true;
    if (isMounted()) {
        status(QStringLiteral("Za to dejanje se prijavi z računom, ki ga je strežnik potrdil."));
        m_tab.statusIsError = true;
        rebuild();
    }
    return false;
}

// --- Creating a project ---

QCoro::Task<> ZorvelViewerPageState::createCloudProject()
{
    // Runs in order: ask for a draft, build the package file, publish it, reload the library, find
    // the new project there and open it. Each step relies on the one before; the local artifact is
    // released at the end whether or not the publishing succeeded.
    if (!requireVerifiedLibraryAccess() || busy() || !m_account.account || !isMounted())
        co_return;
    const std::shared_ptr<ViewerCloudGateway> service = cloudService();
    if (!service)
        co_return;
    const auto refuse = [this](const QString &message) {
        status(message);
        m_tab.statusIsError = true;
        rebuild();
    };
    if (!service->isCloudService()) {
        refuse(QStringLiteral("Ustvarjanje Cloud projektov v tej namestitvi ni na voljo."));
        co_return;
    }
    if (m_account.cloudLibraryFromCache) {
        refuse(QStringLiteral("Za nov Cloud projekt potrebuješ povezavo s strežnikom."));
        co_return;
    }
    QPointer<ZorvelViewerPageState> self(this);
    const ViewerCloudAccount account = *m_account.account;

    // Guarded because the dialog belongs to the page and can be destroyed with it during the wait.
    // The draft is read before deleteLater, and an empty draft ends the creation.
    QPointer<CreateCloudProjectDialog> dialog = new CreateCloudProjectDialog(m_page);
    dialog->open();
    auto answered = qCoro(dialog.data(), &QDialog::finished);
    co_await answered;
    std::optional<CloudProjectDraft> draft;
    if (dialog) {
        draft = dialog->draft();
        dialog->deleteLater();
    }
    if (!draft || !self || !isMounted() || busy())
        co_return;
    const auto current
        = [&self, &account] { return self && self->isMounted() && sameAccount(self->m_account.account, account.id); };

    BusyScope busyScope = beginBusy();
    const int ticket = ++m_cloudCards.markerTickets;
    // No project id exists yet, so a fixed marker stands in its place; the ticket tells this
    // creation from a later one, which uses the same marker.
    m_account.busyCloudProjectId = kCreatingMarker;
    m_cloudCards.busyTicket = ticket;
    status(QStringLiteral("Pripravljam nov projekt …"));
    m_tab.statusIsError = false;
    rebuild();
    const auto releaseMarker = [this, ticket] {
        if (m_account.busyCloudProjectId == kCreatingMarker && m_cloudCards.busyTicket == ticket)
            m_account.busyCloudProjectId.reset();
    };

    std::shared_ptr<const ViewerCloudInitialProjectArtifact> artifact;
    std::exception_ptr failure;
    try {
        ViewerCloudProjectPackageOptions options;
        options.clientName = draft->clientName;
        options.address = draft->address;
        const ViewerCloudProjectPackageService packages;
        auto building = packages.create(draft->name, draft->spaceNames, options);
        artifact = co_await building;
        auto publishing = service->createProjectPackage(artifact->byteLength, artifact->file, artifact->project.id,
            artifact->project.name, artifact->createdAt, artifact->sha256);
        const ViewerCloudBackup committed = co_await publishing;
        // The server must answer with the id and the hash of the package just sent; another pair
        // is treated as a failed creation.
        if (committed.projectId != artifact->project.id || committed.sha256 != artifact->sha256)
            throw FormatException(QStringLiteral("Cloud ni vrnil objavljene identitete novega projekta."));
        if (current()) {
            auto refreshing = refreshCloudProjects();
            co_await refreshing;
            if (current()) {
                std::optional<ViewerCloudProject> created;
                // The reloaded list has to show the project at exactly the published revision. A
                // match on the id alone could open a revision that is not the one just sent.
                for (const ViewerCloudProject &listed : std::as_const(m_account.cloudProjects))
                    if (listed.projectId == artifact->project.id && listed.latest.sha256 == artifact->sha256)
                        created = listed;
                if (!created)
                    throw FormatException(
                        QStringLiteral("Novi projekt je objavljen, vendar ga knjižnica še ni potrdila."));
                // openCloudBackup returns at once while the page is busy, so the busy state has to
                // end before the opening, and the marker with it.
                busyScope.end();
                releaseMarker();
                status(QStringLiteral("Projekt je ustvarjen. Odpiram ga za uvoz fotografij…"));
                m_tab.statusIsError = false;
                rebuild();
                auto opening = openCloudProject(*created);
                co_await opening;
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self && isMounted()) {
        // The kind of failure is only noted in the handler; the refresh it calls for has to wait
        // until after the block, as co_await is not allowed in a handler.
        bool headConflict = false;
        try {
            std::rethrow_exception(failure);
        } catch (const ViewerCloudHeadConflictException &) {
            headConflict = true;
        } catch (...) {
        }
        m_tab.statusIsError = true;
        if (headConflict) {
            status(viewerErrorMessage(failure) + QStringLiteral(" Osveži knjižnico in ponovno poskusi."));
            m_tab.statusIsError = true;
            rebuild();
            auto refreshing = refreshCloudProjects(true);
            co_await refreshing;
        } else {
            status(QStringLiteral("Cloud projekta ni bilo mogoče ustvariti: ") + viewerErrorMessage(failure));
            m_tab.statusIsError = true;
        }
    }
    // Done before the check of self, so the artifact is released even when the page has gone.
    if (artifact) {
        auto releasing = artifact->dispose();
        co_await releasing;
    }
    busyScope.end();
    if (!self || !isMounted())
        co_return;
    releaseMarker();
    rebuild();
}

// --- Revision history and local copies ---

QCoro::Task<> ZorvelViewerPageState::showCloudHistory(ViewerCloudProject project)
{
    // Shows the revisions and acts on the one chosen: download saves it as a local file, any other
    // action opens it in a tab. Closing without a choice does nothing.
    if (!cloudService() || !isMounted())
        co_return;
    QPointer<ZorvelViewerPageState> self(this);
    QPointer<CloudProjectHistoryDialog> dialog = new CloudProjectHistoryDialog(project, m_page);
    dialog->open();
    auto answered = qCoro(dialog.data(), &QDialog::finished);
    co_await answered;
    std::optional<CloudRevisionChoice> choice;
    if (dialog) {
        choice = dialog->choice();
        dialog->deleteLater();
    }
    if (!choice || !self || !isMounted())
        co_return;
    if (choice->action == CloudRevisionAction::download) {
        auto saving = saveCloudBackupLocally(std::move(project), choice->revision);
        co_await saving;
    } else {
        auto opening = openCloudBackup(std::move(project), choice->revision);
        co_await opening;
    }
}

QCoro::Task<> ZorvelViewerPageState::saveCloudProjectLocally(ViewerCloudProject project)
{
    const ViewerCloudBackup latest = project.latest;
    auto saving = saveCloudBackupLocally(std::move(project), latest);
    co_await saving;
}

// Asks for a file name, downloads the revision and copies it there with a check of size and hash.
// The marker is set only after the dialogs, so a cancelled save leaves no trace on the page, and
// the checks for other work are therefore made before and after them.
QCoro::Task<> ZorvelViewerPageState::saveCloudBackupLocally(ViewerCloudProject project, ViewerCloudBackup revision)
{
    const std::shared_ptr<ViewerCloudGateway> service = cloudService();
    if (!service || m_account.busyCloudProjectId || busy() || !isMounted())
        co_return;
    QPointer<ZorvelViewerPageState> self(this);
    const std::optional<QString> accountId = m_account.account ? std::optional(m_account.account->id) : std::nullopt;
    const auto shown = [&self] { return self && self->isMounted(); };

    auto choosing = chooseCloudSaveFile(cloudCopySuggestedName(project, revision));
    const std::optional<QString> chosen = co_await choosing;
    if (!chosen || chosen->isEmpty() || !shown())
        co_return;
    QString target = *chosen;
    // "Hiša" becomes "Hiša.zorvel", while "Hiša.ZORVEL" stays as it is, since case is ignored.
    if (!target.endsWith(QStringLiteral(".zorvel"), Qt::CaseInsensitive)) {
        target += QStringLiteral(".zorvel");
        // The save dialog asked only about the name it returned.
        if (QFileInfo::exists(target)) {
            auto asking = confirmReplaceCloudCopy(target);
            const bool replace = co_await asking;
            if (!replace || !shown())
                co_return;
        }
    }
    // Choosing a file can take long; a card action or other work begun in the meantime goes first.
    if (m_account.busyCloudProjectId || busy())
        co_return;

    const QString projectId = project.projectId;
    const int ticket = ++m_cloudCards.markerTickets;
    m_account.busyCloudProjectId = projectId;
    m_cloudCards.busyTicket = ticket;
    status(QStringLiteral("Prenašam in preverjam lokalno kopijo…"));
    m_tab.statusIsError = false;
    rebuild();

    m_cloudCards.busyProgress.reset();
    const QPointer<ZorvelViewerPageState> page(this);
    // Redrawn at each whole per cent while this save still holds the marker.
    const auto onProgress = [page, ticket](qint64 done, qint64 total) {
        if (page && page->m_cloudCards.busyTicket == ticket && page->m_account.busyCloudProjectId)
            page->showProgress(page->m_cloudCards.busyProgress, done, total);
    };

    std::exception_ptr failure;
    try {
        auto downloading = service->downloadBackup(revision, onProgress);
        const QString cached = co_await downloading;
        if (shown()) {
            // The account may have changed or gone since the start, and a preview retry must run
            // for the one the project came from. The save itself goes on without it, as the file
            // is already chosen.
            if (accountId && sameAccount(m_account.account, *accountId) && revision.id == project.latest.id)
                retryCloudProjectPreview(project, *m_account.account);
            const qint64 byteLength = revision.byteLength;
            const QString sha256 = revision.sha256;
            // The lambda captures copies and not the page, because it runs on a worker while the
            // page may change or go away.
            auto copying = runOnWorker([cached, target, byteLength, sha256] {
                // Only the FormatException of a failed check gets the new text; other errors, such
                // as those of the disk, pass through with their own.
                try {
                    copyVerifiedRevision(cached, target, byteLength, sha256);
                } catch (const FormatException &) {
                    throw FormatException(QStringLiteral("Lokalna kopija ni prestala preverjanja SHA-256."));
                }
            });
            co_await copying;
            if (shown()) {
                status(QStringLiteral("Projekt je varno shranjen lokalno: ") + target);
                m_tab.statusIsError = false;
                recordRecent(std::nullopt, project.projectName, nullptr, false, target, std::nullopt, std::nullopt);
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!shown())
        co_return;
    if (failure) {
        status(QStringLiteral("Lokalno shranjevanje ni uspelo: ") + viewerErrorMessage(failure));
        m_tab.statusIsError = true;
    }
    if (m_account.busyCloudProjectId == projectId && m_cloudCards.busyTicket == ticket) {
        m_account.busyCloudProjectId.reset();
        m_cloudCards.busyProgress.reset();
    }
    rebuild();
}

// Works on a copy of the project list taken at the start, so a library refresh during the folder
// choice or the download changes nothing here. Results come per project: some may fail while
// others are saved, and only an exception counts as a failure of the whole run.
QCoro::Task<> ZorvelViewerPageState::saveAllCloudProjectsLocally()
{
    const std::shared_ptr<ViewerCloudGateway> service = cloudService();
    const auto idle = [this] {
        return !m_account.bulkDownloadRunning && !m_account.busyCloudProjectId && !m_account.openingCloudProjectId
            && !busy();
    };
    if (!service || !m_account.account || m_account.cloudProjects.isEmpty() || !idle() || !isMounted())
        co_return;
    QPointer<ZorvelViewerPageState> self(this);
    const ViewerCloudAccount account = *m_account.account;
    // Archived projects are not saved.
    const QList<ViewerCloudProject> projects = m_account.cloudProjects;
    const auto shown = [&self] { return self && self->isMounted(); };

    auto choosing = chooseCloudFolder();
    const std::optional<QString> folder = co_await choosing;
    if (!folder || folder->isEmpty() || !shown() || !sameAccount(m_account.account, account.id) || !idle())
        co_return;

    const int ticket = ++m_cloudCards.markerTickets;
    m_cloudCards.bulkTicket = ticket;
    m_account.bulkDownloadRunning = true;
    m_cloudCards.bulkDownloadProgress.reset();
    m_account.cloudLibraryMessage.reset();
    // The four forms follow the Slovenian count: 1 gives "projekta", while 2, 3 and 5 all give
    // "projektov", as the genitive after "prenos" is the same for them.
    status(QStringLiteral("Pripravljam varen prenos ")
        + slovenianCount(projects.size(),
            { QStringLiteral("projekta"), QStringLiteral("projektov"), QStringLiteral("projektov"),
                QStringLiteral("projektov") })
        + u'…');
    m_tab.statusIsError = false;
    rebuild();
    // The flag alone is not enough: a later bulk save sets it again, and the ticket then differs.
    const auto ownsBulk = [this, ticket] { return m_account.bulkDownloadRunning && m_cloudCards.bulkTicket == ticket; };
    const auto endBulk = [this, &ownsBulk] {
        if (ownsBulk()) {
            m_account.bulkDownloadRunning = false;
            m_cloudCards.bulkDownloadProgress.reset();
        }
    };

    std::exception_ptr failure;
    try {
        // A call that arrives after the page has gone or this bulk save has ended is dropped.
        const auto onProgress = [self, ticket](const ViewerCloudBulkDownloadProgress &progress) {
            if (!self || !self->isMounted() || !self->m_account.bulkDownloadRunning
                || self->m_cloudCards.bulkTicket != ticket)
                return;
            self->m_cloudCards.bulkDownloadProgress = progress;
            // The multi-argument arg() replaces the places in one pass, so a "%2" inside a project
            // name is left as it is.
            self->status(
                QStringLiteral("Prenašam %1 (%2/%3)…")
                    .arg(progress.projectName, QString::number(progress.position), QString::number(progress.count)));
            self->m_tab.statusIsError = false;
            self->rebuild();
        };
        const ViewerCloudBulkDownloader downloader;
        auto downloading = downloader.downloadLatestProjects(*folder, service.get(), onProgress, projects);
        const ViewerCloudBulkDownloadResult result = co_await downloading;
        if (!shown())
            co_return;
        if (sameAccount(m_account.account, account.id)) {
            // The saved revisions now lie in the package cache: their previews may load at once.
            QList<ViewerCloudProject> saved;
            for (const ViewerCloudBulkDownloadItem &item : result.items) {
                if (item.disposition == ViewerCloudBulkDownloadDisposition::failed)
                    continue;
                // Earlier failures are forgotten first; otherwise they could keep the prefetch
                // below from asking again.
                m_account.previewFailedKeys.remove(item.project.projectId);
                m_account.previewFailedAt.remove(cloudPreviewRequestKey(item.project.latest));
                saved.append(item.project);
            }
            prefetchCloudProjectPreviews(saved, account);
        }
        for (const ViewerCloudBulkDownloadItem &item : result.items)
            if (item.file && item.disposition != ViewerCloudBulkDownloadDisposition::failed)
                recordRecent(
                    std::nullopt, item.project.projectName, nullptr, false, *item.file, std::nullopt, std::nullopt);
        // Ended before the dialog opens, so the page is free while the reader looks at the result.
        endBulk();
        // Files that were there already count as saved: 3 downloaded and 2 present give 5, and
        // with 1 failed the text carries 5 and 1 and shows as an error.
        const int savedCount = result.downloadedCount() + result.alreadyPresentCount();
        if (result.failedCount() > 0) {
            status(bulkSaveFailedText(savedCount, result.failedCount()));
            m_tab.statusIsError = true;
        } else {
            status(bulkSaveDoneText(savedCount, *folder));
            m_tab.statusIsError = false;
        }
        rebuild();

        QPointer<CloudBulkDownloadResultDialog> dialog = new CloudBulkDownloadResultDialog(result, m_page);
        dialog->open();
        auto closed = qCoro(dialog.data(), &QDialog::finished);
        co_await closed;
        if (dialog)
            dialog->deleteLater();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!shown())
        co_return;
    if (failure) {
        status(QStringLiteral("Množični prenos ni uspel: ") + viewerErrorMessage(failure));
        m_tab.statusIsError = true;
    }
    // Does nothing if the run ended above, or if a new bulk save was started while the result
    // dialog was open.
    endBulk();
    rebuild();
}

// --- The dialogs that choose where copies go ---

QCoro::Task<std::optional<QString>> ZorvelViewerPageState::chooseCloudSaveFile(QString suggestedName)
{
    // A chooser that has been set takes the place of the dialog, and its answer is returned
    // unchanged; the caller still adds a missing extension.
    if (m_cloudCards.saveFileChooser) {
        auto choosing = m_cloudCards.saveFileChooser(std::move(suggestedName));
        co_return co_await choosing;
    }
    auto choosing = askSaveFileDialog(QStringLiteral("cloud-save-local-dialog"), QStringLiteral("Prenesi v lokalno"),
        QStringLiteral("Projekt Zorvel (*.zorvel)"), QStringLiteral("Shrani lokalno"), std::move(suggestedName));
    co_return co_await choosing;
}

QCoro::Task<std::optional<QString>> ZorvelViewerPageState::chooseCloudFolder()
{
    if (m_cloudCards.folderChooser) {
        auto choosing = m_cloudCards.folderChooser();
        co_return co_await choosing;
    }
    auto choosing = askFolderDialog(QStringLiteral("cloud-download-all-folder-dialog"),
        QStringLiteral("Prenesi vse v lokalno"), QStringLiteral("Izberi mapo"));
    co_return co_await choosing;
}

// Gives true only if the dialog was accepted and the page still exists, so each other way of
// closing it leaves the file as it is.
QCoro::Task<bool> ZorvelViewerPageState::confirmReplaceCloudCopy(QString path)
{
    QPointer<ZorvelViewerPageState> self(this);
    auto *cancel = viewerDialogActionButton(QStringLiteral("Prekliči"), "text", std::nullopt);
    cancel->setObjectName(QStringLiteral("cloud-replace-file-cancel"));
    auto *replace = viewerDialogActionButton(QStringLiteral("Zamenjaj"), "filled", std::nullopt);
    replace->setObjectName(QStringLiteral("cloud-replace-file-confirm"));
    auto *text = new QLabel(QStringLiteral("Datoteka »%1« že obstaja.").arg(QFileInfo(path).fileName()));
    text->setObjectName(QStringLiteral("cloud-replace-file-text"));
    // With the label's automatic detection, a file name that looks like HTML would be formatted
    // instead of shown as it is.
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    ViewerModalDialogContent content;
    content.title = QStringLiteral("Zamenjam datoteko?");
    content.icon = kReplaceGlyph;
    content.body = text;
    content.actions = { cancel, replace };
    content.maxWidth = 520;
    QPointer<ViewerModalDialog> dialog = new ViewerModalDialog(std::move(content), m_page);
    dialog->setObjectName(QStringLiteral("cloud-replace-file-dialog"));
    dialog->setWindowTitle(QStringLiteral("Zamenjam datoteko?"));
    connect(cancel, &QPushButton::clicked, dialog.data(), &QDialog::reject);
    connect(replace, &QPushButton::clicked, dialog.data(), &QDialog::accept);
    dialog->open();
    auto answered = qCoro(dialog.data(), &QDialog::finished);
    const int answer = co_await answered;
    if (dialog)
        dialog->deleteLater();
    co_return self &&answer == QDialog::Accepted;
}

// --- Downloads started elsewhere ---

void ZorvelViewerPageState::cloudDownloadsChanged()
{
    // Rebuilds the list of downloads the page did not start, compares it with the last one and
    // redraws only on a visible change. Without a service or an account the list is empty, which
    // ends a status still shown.
    const std::shared_ptr<ViewerCloudGateway> service = cloudService();
    QMap<QString, double> downloads;
    if (service && m_account.account) {
        for (const ViewerCloudRunningDownload &download : service->runningDownloads()) {
            // The page's own open and card action show theirs already.
            if (download.projectId == m_account.openingCloudProjectId || download.projectId == m_account.busyCloudProjectId)
                continue;
            // 30 of 120 bytes gives 0.25; a total of 0 gives 0.0 instead of a division by zero,
            // and the clamp holds a count beyond the total at 1.0.
            downloads.insert(download.projectId,
                download.total > 0 ? std::clamp(double(download.done) / double(download.total), 0.0, 1.0) : 0.0);
        }
    }
    // Redrawn at each whole per cent.
    const auto percents = [](const QMap<QString, double> &shares) {
        // Shares are cut to whole numbers: 0.251 and 0.259 are both 25, so going from one to the
        // other draws nothing. A project that comes or goes changes the keys and counts as a
        // change.
        QMap<QString, int> whole;
        for (auto share = shares.cbegin(); share != shares.cend(); ++share)
            whole.insert(share.key(), int(*share * 100));
        return whole;
    };
    const bool moved = percents(downloads) != percents(m_cloudCards.otherDownloads);
    m_cloudCards.otherDownloads = downloads;
    if (!moved)
        return;
    // A serial below 0 means that no message of this kind is up; otherwise the line is renewed
    // only while statusSerial still equals the mark's, that is, while no other message has come
    // since.
    StatusMark &mark = m_cloudCards.otherDownloadsStatus;
    if (downloads.isEmpty()) {
        endStatus(mark);
        mark = {};
    } else if (!m_account.bulkDownloadRunning && (mark.serial < 0 || m_life.statusSerial == mark.serial)) {
        // The status line names the first; the bulk save reports its own.
        const QString projectId = downloads.firstKey();
        QString name = projectId;
        for (const QList<ViewerCloudProject> *list : { &m_account.cloudProjects, &m_account.archivedCloudProjects })
            for (const ViewerCloudProject &project : *list)
                if (project.projectId == projectId)
                    name = project.projectName;
        // followLeftCloudDownload recognises this message by its first words, "Prenašam projekt ",
        // so the two texts have to change together.
        mark = progressStatus(
            QStringLiteral("Prenašam projekt %1 … %2 %").arg(name, QString::number(int(downloads.first() * 100))));
    }
    rebuild();
}

// Takes over downloads that run without an opening or card action of the page, so that their end
// is reported. followedDownloads keeps each project to one follower, however often this is called.
void ZorvelViewerPageState::followLeftCloudDownloads()
{
    const std::shared_ptr<ViewerCloudGateway> service = cloudService();
    if (!service || !m_account.account)
        return;
    const QString accountId = m_account.account->id;
    for (const ViewerCloudRunningDownload &download : service->runningDownloads()) {
        if (download.projectId == m_account.openingCloudProjectId || download.projectId == m_account.busyCloudProjectId
            || m_cloudCards.followedDownloads.contains(download.projectId))
            continue;
        // The dialog downloads a project's latest revision.
        for (const QList<ViewerCloudProject> *list : { &m_account.cloudProjects, &m_account.archivedCloudProjects }) {
            for (const ViewerCloudProject &project : *list) {
                // A running download of an older revision is passed over: the follower joins by
                // asking for the latest, and that would start a second transfer.
                if (project.projectId != download.projectId || project.latest.id != download.revisionId
                    || m_cloudCards.followedDownloads.contains(project.projectId))
                    continue;
                // Entered before the coroutine starts: it runs at once up to its first wait and
                // may even finish there, and its removal of the id would then come before the
                // entry.
                m_cloudCards.followedDownloads.insert(project.projectId);
                // The task object goes at the end of the block, but the coroutine runs on; it
                // holds its own copies of the project and the account id for that.
                QCoro::Task<> following = followLeftCloudDownload(project, accountId);
            }
        }
    }
}

QCoro::Task<> ZorvelViewerPageState::followLeftCloudDownload(ViewerCloudProject project, QString accountId)
{
    const QPointer<ZorvelViewerPageState> self(this);
    const std::shared_ptr<ViewerCloudGateway> service = cloudService();
    std::exception_ptr failure;
    try {
        // Joins the running download (the same revision is never fetched twice).
        QCoro::Task<QString> joining = service->downloadLatest(project);
        co_await joining;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !isMounted())
        co_return;
    // Removed before the account is compared, so that an ended download does not block following
    // the project again.
    m_cloudCards.followedDownloads.remove(project.projectId);
    // A sign-out or another account ended it: that account's work is not reported.
    if (!sameAccount(m_account.account, accountId))
        co_return;
    if (failure) {
        status(QStringLiteral("Prenos projekta %1 ni uspel: ").arg(project.projectName) + cloudDownloadError(failure));
        m_tab.statusIsError = true;
    } else {
        // An opening under way (the dialog again, a card) reports on its own.
        const bool quiet = m_tab.statusMessage.isEmpty() || m_tab.statusMessage == kIdleStatus
            || m_tab.statusMessage.startsWith(QStringLiteral("Prenašam projekt "));
        // Success is announced only over an empty or idle line or over the text from
        // cloudDownloadsChanged; another message stays. A failure, handled above, is shown
        // whatever the line says.
        if (busy() || m_account.openingCloudProjectId || !quiet)
            co_return;
        status(QStringLiteral("Projekt %1 je prenesen. Odpreš ga s kartico v razdelku »Moji projekti iz Zorvel Cloud«.")
                   .arg(project.projectName));
        m_tab.statusIsError = false;
    }
    rebuild();
}
