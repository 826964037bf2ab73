// The structure of the open cloud project: folders created, renamed, deleted and filled by moves,
// the floor-level manager, archiving and restoring one photo, and a verified local copy of a photo.

#include "src/workspace/viewer_page.h"

#include "contract/model_errors.h"
#include "src/errors/viewer_error_message.h"
#include "src/errors/viewer_failures.h"
#include "src/package/run_on_worker.h"
#include "src/package/viewer_edited_package_service.h"
#include "src/structure_dialogs/floor_level_list_model.h"
#include "src/structure_dialogs/floor_level_manager_dialog.h"
#include "src/structure_dialogs/folder_delete_dialog.h"
#include "src/structure_dialogs/folder_name_dialog.h"
#include "src/teams/viewer_team_models.h"
#include "src/workspace/viewer_page_cloud_checks.h"
#include "src/workspace/viewer_safe_download_name.h"
#include "src/workspace/viewer_verified_file_copy.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>

// Publishes changes to the structure of the open cloud project and copies single photos to disk.
// Folder actions check that an edit may start, ask the user where an answer is needed, check
// again, and hand publishFolderEdit a function that builds the draft from the package shown at
// that moment. Floor levels take a longer path: a package is written, uploaded, disposed of and
// then looked for in the refreshed project. Archiving sends a flag to the cloud service, and
// saving a photo leaves the project as it is. The page may be gone after a wait, so code that goes
// on tests a QPointer first.
struct ZorvelViewerPageState::FolderActionTexts
{
    QString label;
    QString progress;
    QString success;
    // Joined directly to the error text, so it has to end with a colon and a space.
    QString failurePrefix;
};

namespace {

using FolderActionTexts = ZorvelViewerPageState::FolderActionTexts;

const FolderActionTexts kCreateTexts {
    QStringLiteral("Ustvarjanje map"),
    QStringLiteral("Ustvarjam mapo in preverjam novo Cloud revizijo…"),
    QStringLiteral("Nova mapa je sinhronizirana z Zorvel Cloud."),
    QStringLiteral("Mape ni bilo mogoče ustvariti: "),
};
const FolderActionTexts kRenameTexts {
    QStringLiteral("Preimenovanje map"),
    QStringLiteral("Preimenujem mapo in preverjam novo Cloud revizijo…"),
    QStringLiteral("Ime mape je sinhronizirano z Zorvel Cloud."),
    QStringLiteral("Mape ni bilo mogoče preimenovati: "),
};
const FolderActionTexts kDeleteTexts {
    QStringLiteral("Brisanje map"),
    QStringLiteral("Brišem mapo in preverjam novo Cloud revizijo…"),
    QStringLiteral("Mapa je izbrisana in sprememba je sinhronizirana."),
    QStringLiteral("Mape ni bilo mogoče izbrisati: "),
};
const FolderActionTexts kMoveTexts {
    QStringLiteral("Premikanje meritev"),
    QStringLiteral("Premikam meritev in preverjam novo Cloud revizijo…"),
    QStringLiteral("Meritev je premaknjena in sinhronizirana z napravami."),
    QStringLiteral("Meritve ni bilo mogoče premakniti: "),
};

// Shown for more than a missing right: a missing cloud service, a package replaced in the tab, a
// head that moved on or other work after the dialog end in this text too.
const QString kFloorLevelOwnerText = QStringLiteral("Etaže lahko ureja lastnik najnovejše Cloud revizije.");
const QString kFloorLevelDirtyText = QStringLiteral("Pred urejanjem etaž najprej shrani uredniške spremembe.");
const QString kPhotoChecksumText = QStringLiteral("Fotografija ni prestala preverjanja SHA-256.");

} // namespace

// --- Folders ---

bool ZorvelViewerPageState::structureEditStillPossible(
    const QString &actionLabel, const std::optional<QString> &projectId, int tabIndex)
{
    // A dialog answered for another tab or project, or while other work took the page, is dropped.
    if (!isMounted() || busy() || m_tabs.activeSessionIndex != tabIndex || m_tab.cloudProjectId != projectId)
        return false;
    // Callers passed this check before their dialog opened; it is repeated because the answer may
    // have changed while the dialog was waiting.
    return canStartStructureEdit(actionLabel);
}

// Both parameters are taken by value so that they live in the coroutine frame while the upload is
// waited for. Errors from building the draft and from publishing it meet in one catch and get the
// same prefix.
QCoro::Task<> ZorvelViewerPageState::publishFolderEdit(
    FolderActionTexts texts, std::function<ViewerProjectStructureDraft(const ViewerProjectPackage &)> makeDraft)
{
    QPointer<ZorvelViewerPageState> self(this);
    std::exception_ptr failure;
    try {
        const std::shared_ptr<const ViewerProjectPackage> display = displayPackage(m_tab.package);
        if (!display)
            co_return;
        // The draft is built here, after any dialog, from the package displayed now. A draft made
        // before the question could rest on a revision that has since been replaced.
        ViewerProjectStructureDraft draft = makeDraft(*display);
        auto publishing = publishStructureDraft(std::move(draft), texts.progress, texts.success);
        co_await publishing;
    } catch (...) {
        failure = std::current_exception();
    }
    // The order of the tests matters: isMounted() is a call on the page itself and may run only
    // once self has shown that the page still exists.
    if (failure && self && isMounted()) {
        status(texts.failurePrefix + viewerErrorMessage(failure));
        m_tab.statusIsError = true;
        rebuild();
    }
}

// An empty result means that no name was given; the callers then stop without a message.
QCoro::Task<std::optional<QString>> ZorvelViewerPageState::promptFolderName(QString title, QString initialValue)
{
    auto asking = FolderNameDialog::ask(m_page, std::move(title), std::move(initialValue));
    co_return co_await asking;
}

QCoro::Task<> ZorvelViewerPageState::createProjectFolder(std::optional<QString> parentFolderId)
{
    if (busy() || !canStartStructureEdit(kCreateTexts.label))
        co_return;
    QPointer<ZorvelViewerPageState> self(this);
    // Project and tab are remembered before the question and compared after it. If the dialog was
    // opened on tab 2 and tab 3 is active when the answer comes, the answer is dropped and nothing
    // is published.
    const std::optional<QString> projectId = m_tab.cloudProjectId;
    const int tabIndex = m_tabs.activeSessionIndex;
    auto asking = promptFolderName(QStringLiteral("Nova mapa"));
    const std::optional<QString> name = co_await asking;
    if (!name || !self || !structureEditStillPossible(kCreateTexts.label, projectId, tabIndex))
        co_return;
    // Capturing the bare page pointer is enough here: a QCoro task starts at once, and
    // publishFolderEdit calls the function before its first wait.
    auto publishing = publishFolderEdit(kCreateTexts,
        [this, name = *name, parentFolderId](const ViewerProjectPackage &package) {
            return m_structureEditor.createFolder(name, package, parentFolderId);
        });
    co_await publishing;
}

QCoro::Task<> ZorvelViewerPageState::renameProjectFolder(ZorvelFolder folder)
{
    if (busy() || !canStartStructureEdit(kRenameTexts.label))
        co_return;
    QPointer<ZorvelViewerPageState> self(this);
    const std::optional<QString> projectId = m_tab.cloudProjectId;
    const int tabIndex = m_tabs.activeSessionIndex;
    auto asking = promptFolderName(QStringLiteral("Preimenuj mapo"), folder.name);
    const std::optional<QString> name = co_await asking;
    // An unchanged name ends here quietly, so no new revision is published for it. This comes
    // before the check for other work or another tab.
    if (!name || !self || !isMounted() || isFolderRenameUnchanged(folder.name, *name))
        co_return;
    if (!structureEditStillPossible(kRenameTexts.label, projectId, tabIndex))
        co_return;
    // The folder is found again by its id in the current package; the name it had when the dialog
    // opened served only as the initial text and for the comparison.
    auto publishing = publishFolderEdit(kRenameTexts, [this, id = folder.id, name = *name](const ViewerProjectPackage &package) {
        return m_structureEditor.renameFolder(id, name, package);
    });
    co_await publishing;
}

QCoro::Task<> ZorvelViewerPageState::deleteProjectFolder(ZorvelFolder folder)
{
    if (busy() || !canStartStructureEdit(kDeleteTexts.label) || !m_tab.package)
        co_return;
    QPointer<ZorvelViewerPageState> self(this);
    const std::optional<QString> projectId = m_tab.cloudProjectId;
    const int tabIndex = m_tabs.activeSessionIndex;
    // These counts only inform the question. The deletion itself is drafted later, from the
    // package displayed after the answer.
    const FolderSubtreeCounts counts
        = folderSubtreeCounts(folder.id, m_tab.package->folders, m_tab.package->captures);
    auto asking = FolderDeleteDialog::ask(m_page, folder.name, counts);
    const bool confirmed = co_await asking;
    if (!confirmed || !self || !structureEditStillPossible(kDeleteTexts.label, projectId, tabIndex))
        co_return;
    auto publishing = publishFolderEdit(kDeleteTexts, [this, id = folder.id](const ViewerProjectPackage &package) {
        return m_structureEditor.deleteFolder(id, package);
    });
    co_await publishing;
}

// There is no question here, so one check is enough: nothing waits between it and the building of
// the draft.
QCoro::Task<> ZorvelViewerPageState::moveCaptureToFolder(ViewerCapture capture, QString folderId)
{
    if (busy() || !canStartStructureEdit(kMoveTexts.label))
        co_return;
    auto publishing = publishFolderEdit(
        kMoveTexts, [this, id = capture.capture.id, folderId](const ViewerProjectPackage &package) {
            return m_structureEditor.moveCaptureToFolder(id, package, folderId);
        });
    co_await publishing;
}

// --- Floor levels ---

QCoro::Task<> ZorvelViewerPageState::manageFloorLevels()
{
    if (!requireEditAccess())
        co_return;
    // Holding the pointer keeps the edited revision alive during the dialog and also serves as its
    // identity: mayPublish compares it with the tab's package, so even a reloaded package with
    // equal content counts as a different one.
    const std::shared_ptr<const ViewerProjectPackage> package = m_tab.package;
    if (busy() || !package)
        co_return;
    // Only reports and redraws; the caller still has to leave the coroutine itself.
    const auto refuse = [this](const QString &text) {
        status(text);
        m_tab.statusIsError = true;
        rebuild();
    };
    // Asked before the dialog and again before publishing. The levels replace the stored list as a
    // whole, so they may go out only on top of the revision they were read from.
    const auto mayPublish = [this, &package] {
        const std::optional<ViewerCloudProject> record = openCloudProjectRecord();
        return canMutateCloudProject() && record && cloudService() && m_tab.package == package
            && hasCurrentCloudHead(*package, *record);
    };
    if (!mayPublish()) {
        refuse(kFloorLevelOwnerText);
        co_return;
    }
    // Gestures are finished before the test for unsaved edits, so that one still in progress is
    // settled when hasDirtyEdits looks.
    finishEditGestures();
    if (hasDirtyEdits()) {
        refuse(kFloorLevelDirtyText);
        co_return;
    }

    QPointer<ZorvelViewerPageState> self(this);
    const QList<ZorvelFloorLevel> stored = package->project.floorLevels;
    // The clock given to the dialog holds the environment, not the page, so it keeps working if
    // the page goes while the dialog is open.
    const std::shared_ptr<ViewerPageEnvironment> environment = m_environment;
    auto asking = FloorLevelManagerDialog::ask(m_page, stored, usedFloorLevelIds(package->captures),
        [environment] { return Timestamp::fromDateTime(environment->now()); });
    const std::optional<QList<ZorvelFloorLevel>> levels = co_await asking;
    // Cancelling and confirming an unchanged list both end here without a new revision.
    if (!levels || !self || !isMounted() || floorLevelsUnchanged(stored, *levels))
        co_return;
    // The list was edited on this revision: a head that moved meanwhile, or other work, refuses it.
    if (busy() || !mayPublish()) {
        refuse(kFloorLevelOwnerText);
        co_return;
    }
    // Read again after the dialog because the record may have been refreshed meanwhile. mayPublish
    // has just found record and service present, and nothing waits in between, so both can be used
    // without another test.
    const std::optional<ViewerCloudProject> record = openCloudProjectRecord();
    const std::shared_ptr<ViewerCloudGateway> service = cloudService();

    BusyScope busyScope = beginPublishingBusy();
    status(QStringLiteral("Preverjam in objavljam strukturo etaž…"));
    m_tab.statusIsError = false;
    rebuild();

    std::shared_ptr<const ViewerCloudRevisionArtifact> artifact;
    std::exception_ptr failure;
    bool published = false;
    QString publishedSha256;
    try {
        ViewerEditedPackageOverrides overrides;
        // Only the floor levels are replaced; the other project fields are carried over from the
        // revision that was opened.
        overrides.projectOverride = package->project.copyWith({ .floorLevels = *levels });
        const ViewerEditedPackageService writer;
        auto creating = writer.create(displayPackage(package), {}, package->project.id, std::move(overrides));
        artifact = co_await creating;
        auto publishing = service->publishPackage(
            artifact->byteLength, artifact->file, *record, artifact->projectUpdatedAt, artifact->sha256);
        co_await publishing;
        published = true;
        // Kept for the comparison after the refresh, which shows whether the tab has really
        // received the uploaded revision.
        publishedSha256 = artifact->sha256;
    } catch (...) {
        // The error is only stored here, because C++ does not allow co_await inside a catch block
        // and the artifact still has to be disposed of.
        failure = std::current_exception();
    }
    // Runs after success and after failure, and before the test for the page, so the artifact is
    // released even if the page has closed. It is empty when writing the package failed.
    if (artifact) {
        auto releasing = artifact->dispose();
        co_await releasing;
    }
    // Ended by hand instead of at the end of the function, so that the refresh and the final
    // message run while this work no longer marks the page as busy.
    busyScope.end();
    if (!self || !isMounted())
        co_return;
    if (published) {
        // A changed serial means that another status was set during the refresh. If it goes from 7
        // to 8 and the tab's checksum is not the uploaded one, that newer text stays. If it is
        // still 7, or the checksum matches, the success text is shown.
        const int serialBeforeRefresh = m_life.statusSerial;
        auto refreshing = refreshCloudProjects();
        co_await refreshing;
        if (!self || !isMounted())
            co_return;
        // A head refresh that did not bring the revision in keeps its own text.
        if ((!m_tab.package || m_tab.package->sha256 != publishedSha256) && m_life.statusSerial != serialBeforeRefresh)
            co_return;
        status(QStringLiteral("Struktura etaž je sinhronizirana z Zorvel Cloud."));
        m_tab.statusIsError = false;
        rebuild();
        co_return;
    }
    if (isHeadConflict(failure)) {
        refuse(viewerErrorMessage(failure) + QStringLiteral(" Osveži projekt in ponovno uredi etaže."));
        // Started without waiting for it; this coroutine ends while the refresh goes on.
        refreshCloudProjects(true);
        co_return;
    }
    refuse(QStringLiteral("Etaž ni bilo mogoče posodobiti: ") + viewerErrorMessage(failure));
}

// --- Photo archive ---

QSet<QString> ZorvelViewerPageState::currentArchivedPhotoIds() const
{
    // A shared project brings its own set, so it is asked before the account. For an own project
    // without an entry, value() gives an empty set, which reads as nothing archived.
    if (m_tab.sharedProject)
        return m_tab.sharedProject->archivedPhotoIds();
    if (m_tab.cloudProjectId)
        return m_account.archivedPhotoIdsByProject.value(*m_tab.cloudProjectId);
    return {};
}

QCoro::Task<> ZorvelViewerPageState::setCloudPhotoArchived(ViewerCapture capture, bool archived)
{
    if (!requireEditAccess())
        co_return;
    // The local pointer keeps this gateway alive until the request has ended, even if the page is
    // given another one meanwhile.
    const std::shared_ptr<ViewerCloudGateway> service = cloudService();
    const std::optional<QString> projectId = m_tab.cloudProjectId;
    // Only the owner's own project, with the account that opened it: a late click after an
    // account change must not archive under another account.
    if (!service || !projectId || !canMutateCloudProject())
        co_return;
    QPointer<ZorvelViewerPageState> self(this);
    std::exception_ptr failure;
    try {
        auto setting = service->setPhotoArchived(archived, capture.capture.id, *projectId);
        co_await setting;
        // The request has been accepted by now, so the refresh is skipped if the page has gone. An
        // exception from the refresh lands in the same catch as one from the request.
        if (self && isMounted()) {
            auto refreshing = refreshCloudProjects();
            co_await refreshing;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || !isMounted())
        co_return;
    if (failure) {
        status(cloudLibraryError(failure));
        m_tab.statusIsError = true;
    } else {
        status(archived ? QStringLiteral("Fotografija je arhivirana.")
                        : QStringLiteral("Fotografija je obnovljena iz arhiva."));
        m_tab.statusIsError = false;
    }
    rebuild();
}

// --- A local copy of a photo ---

QString ZorvelViewerPageState::photoFileExtension(const QString &fileName)
{
    // Returns the ending without its dot and in lower case: "Okno.JPEG" gives "jpeg", while
    // "okno.tiff" or a name without an ending gives "jpg". The dot is part of the test, so a name
    // that merely ends in the letters "png" does not match.
    const QString lower = fileName.toLower();
    for (const QString &extension :
        { QStringLiteral("jpeg"), QStringLiteral("jpg"), QStringLiteral("png"), QStringLiteral("webp") })
        if (lower.endsWith(u'.' + extension))
            return extension;
    return QStringLiteral("jpg");
}

QCoro::Task<std::optional<QString>> ZorvelViewerPageState::choosePhotoSaveFile(QString suggestedName, QString extension)
{
    // A chooser set on the page takes the place of the dialog and gets the same name and
    // extension.
    if (m_photoSaveFileChooser) {
        auto choosing = m_photoSaveFileChooser(std::move(suggestedName), std::move(extension));
        co_return co_await choosing;
    }
    auto choosing = askSaveFileDialog(QStringLiteral("cloud-photo-save-dialog"), QStringLiteral("Shrani fotografijo"),
        QStringLiteral("Fotografija (*.%1)").arg(extension), QStringLiteral("Shrani fotografijo"),
        std::move(suggestedName));
    co_return co_await choosing;
}

QCoro::Task<> ZorvelViewerPageState::saveCloudPhotoLocally(ViewerCapture capture)
{
    if (!m_tab.cloudProjectId || busy() || !isMounted())
        co_return;
    QPointer<ZorvelViewerPageState> self(this);
    const auto shown = [&self] { return self && self->isMounted(); };
    const ViewerCapture photo = effectiveCapture(capture);
    // The media type decides for PNG, whatever the file was called: "okno.jpg" stored as image/png
    // is saved as png. For other types the ending of the original name decides.
    const QString extension = photo.mediaType == QStringLiteral("image/png")
        ? QStringLiteral("png")
        : photoFileExtension(photo.capture.originalFileName);
    const QString suggested = safeDownloadName(photo.capture.displayPhotoName()) + u'.' + extension;

    auto choosing = choosePhotoSaveFile(suggested, extension);
    const std::optional<QString> chosen = co_await choosing;
    if (!chosen || chosen->isEmpty() || !shown())
        co_return;
    // The ending is added only when missing, without regard to case. With "png", "okno" becomes
    // "okno.png" and "okno.PNG" stays; with "jpg", "okno.jpeg" becomes "okno.jpeg.jpg".
    QString target = *chosen;
    if (!target.toLower().endsWith(u'.' + extension)) {
        target += u'.' + extension;
        // The save dialog asked only about the name it returned.
        if (QFileInfo::exists(target)) {
            auto asking = confirmReplaceCloudCopy(target);
            const bool replace = co_await asking;
            if (!replace || !shown())
                co_return;
        }
    }

    std::exception_ptr failure;
    try {
        // The worker gets copies of these values, so it never reads the page or the capture from
        // another thread.
        const QString source = photo.sourcePath;
        const qint64 byteLength = photo.byteLength;
        const QString sha256 = photo.sha256;
        auto copying = runOnWorker([source, target, byteLength, sha256] {
            // A format error is given the text for photos; other exceptions pass on unchanged to
            // the outer catch.
            try {
                copyVerifiedRevision(source, target, byteLength, sha256);
            } catch (const FormatException &) {
                throw FormatException(kPhotoChecksumText);
            }
        });
        co_await copying;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!shown())
        co_return;
    if (failure) {
        status(QStringLiteral("Shranjevanje fotografije ni uspelo: ") + viewerErrorMessage(failure));
        m_tab.statusIsError = true;
    } else {
        status(QStringLiteral("Fotografija je shranjena lokalno: ") + target);
        m_tab.statusIsError = false;
    }
    rebuild();
}
