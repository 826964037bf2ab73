// Publishing the open cloud project: the checks that let a tab publish, the publish of sketch edits
// and of structure drafts, the automatic publish after a pause, and the head refresh that brings a
// newer revision into the tab after a library refresh.

#include "src/workspace/viewer_page.h"

#include "contract/model_errors.h"
#include "contract/viewer_path_policy.h"
#include "src/errors/viewer_error_message.h"
#include "src/errors/viewer_failures.h"
#include "src/package/package_reader.h"
#include "src/package/viewer_edited_package_service.h"
#include "src/package/viewer_initial_capture_selector.h"
#include "src/workspace/viewer_page_cloud_checks.h"

#include <QPointer>
#include <QTimer>

namespace {

// Publishes sketch edits and structure drafts as new revisions of the open cloud project and
// brings newer heads into the tab. Both publish paths build an artifact, upload it against the
// known record, refresh the projects and release the artifact. Revisions are identified by
// SHA-256: the session remembers the last published hash, and also a sent one whose answer never
// arrived, so that refreshOpenCloudHead can tell the tab's own revision from a foreign one. An own
// head keeps the editors and their edits, while a foreign head replaces the tab's content and
// waits as long as edits are pending. State is checked again after the waits, because tab, account
// or page may have changed.
const QString kOwnerText = QStringLiteral("Cloud objava je na voljo samo za projekt, odprt iz računa lastnika.");
const QString kHeadText
    = QStringLiteral("Cloud projekt ni na najnovejši preverjeni reviziji. Osveži ga pred objavo.");
const QString kStructureOwnerSuffix = QStringLiteral(" je na voljo za Cloud projekt, odprt iz računa lastnika.");
const QString kStructureHeadText = QStringLiteral("Pred urejanjem map odpri najnovejšo Cloud revizijo.");
const QString kStructureDirtyText = QStringLiteral("Pred urejanjem map najprej objavi ali zavrzi spremembe meritev.");
const QString kSketchConflictSuffix = QStringLiteral(" Osveži projekt in nato ponovno objavi spremembe.");
const QString kStructureConflictSuffix = QStringLiteral(" Projekt osveži in nato poskusi znova.");

// Accepts null, which is what remains when creating the artifact failed. Callers run it after the
// try block, so it covers success and failure alike, and a co_await is not permitted inside a
// catch handler.
QCoro::Task<> releaseArtifact(std::shared_ptr<const ViewerCloudRevisionArtifact> artifact)
{
    if (artifact) {
        auto releasing = artifact->dispose();
        co_await releasing;
    }
}

// Meant to be started without waiting: the parameter is a copy held by the coroutine, so the
// package lives until its disposal is finished.
QCoro::Task<> releasePackageLater(std::shared_ptr<const ViewerProjectPackage> package)
{
    if (package) {
        auto releasing = package->dispose();
        co_await releasing;
    }
}

// The name counts as well as the flag, ignoring case and surrounding spaces, so " Neurejeno " is
// an inbox even with the flag unset.
bool isInboxProject(const ZorvelProject &project)
{
    return project.isInbox || project.name.trimmed().toLower() == QStringLiteral("neurejeno");
}

} // namespace

// The signed-in account must be the owner of the project. A tab without an owner id fails here,
// since an empty optional never equals a string.
bool ZorvelViewerPageState::canMutateCloudProject() const
{
    return canEdit() && m_tab.package && m_tab.cloudProjectId && m_account.account
        && m_tab.cloudOwnerId == m_account.account->id && cloudService();
}

std::optional<ViewerCloudProject> ZorvelViewerPageState::openCloudProjectRecord() const
{
    if (!m_tab.cloudProjectId)
        return std::nullopt;
    return currentCloudProject(*m_tab.cloudProjectId);
}

// The package is current when its hash equals that of the record's latest revision; no dates or
// revision numbers take part.
bool ZorvelViewerPageState::hasCurrentCloudHead(const ViewerProjectPackage &package, const ViewerCloudProject &record)
{
    return package.sha256 == record.latest.sha256;
}

// Returns true only when a structure edit may begin. Each refusal puts its reason in the status
// line and rebuilds the page, so the caller need not report anything.
bool ZorvelViewerPageState::canStartStructureEdit(const QString &actionLabel)
{
    // A drag or line under way counts as the edit its release makes.
    finishEditGestures();
    const std::optional<ViewerCloudProject> record = openCloudProjectRecord();
    const auto refuse = [this](const QString &text) {
        status(text);
        m_tab.statusIsError = true;
        rebuild();
        return false;
    };
    if (!m_tab.editorMode || !canEdit() || !canMutateCloudProject() || !m_tab.package || !record)
        return refuse(actionLabel + kStructureOwnerSuffix);
    const bool dirty = hasDirtyEdits();
    // Dirty edits decide the wording when both conditions fail: a tab with unsaved lines on an
    // outdated head is told about the lines first.
    if (!hasCurrentCloudHead(*m_tab.package, *record) || dirty)
        return refuse(dirty ? kStructureDirtyText : kStructureHeadText);
    return true;
}

// Builds a revision from the draft's overrides and uploads it. A head conflict is reported here,
// while another failure is thrown on to the awaiting caller once the artifact has been released.
QCoro::Task<> ZorvelViewerPageState::publishStructureDraft(
    ViewerProjectStructureDraft draft, QString progressMessage, QString successMessage)
{
    const std::shared_ptr<const ViewerProjectPackage> package = m_tab.package;
    const std::optional<ViewerCloudProject> record = openCloudProjectRecord();
    const std::shared_ptr<ViewerCloudGateway> service = cloudService();
    if (!package || !record || !service)
        co_return;
    // The revision is built from the tab as shown: an edit that a drag's release just made would
    // be published without its editor learning of it.
    finishEditGestures();
    if (hasDirtyEdits()) {
        status(kStructureDirtyText);
        m_tab.statusIsError = true;
        rebuild();
        co_return;
    }
    QPointer<ZorvelViewerPageState> self(this);
    BusyScope busyScope = beginPublishingBusy();
    m_view.draggedCapture.reset();
    status(progressMessage);
    m_tab.statusIsError = false;
    rebuild();

    std::shared_ptr<const ViewerCloudRevisionArtifact> artifact;
    std::exception_ptr failure;
    try {
        const ViewerEditedPackageService writer;
        // The document map is empty because dirty edits were refused above; the change consists of
        // the draft's overrides alone.
        auto creating = writer.create(displayPackage(package), {}, draft.focusId, draft.overrides());
        artifact = co_await creating;
        auto publishing = service->publishPackage(
            artifact->byteLength, artifact->file, *record, artifact->projectUpdatedAt, artifact->sha256);
        co_await publishing;
        if (self && isMounted()) {
            // The head refresh brings the new revision in only while the page is not busy.
            busyScope.end();
            const QString publishedSha256 = artifact->sha256;
            // Tells whether another status text appeared during the refresh. If the serial goes
            // from 41 to 42 and the tab still holds the old package, the refresh has reported
            // something and the success text is not written over it.
            const int serialBeforeRefresh = m_life.statusSerial;
            auto refreshing = refreshCloudProjects();
            co_await refreshing;
            // A head refresh that did not bring the revision in keeps its own text.
            if (self && isMounted()
                && ((m_tab.package && m_tab.package->sha256 == publishedSha256)
                    || m_life.statusSerial == serialBeforeRefresh)) {
                status(successMessage);
                m_tab.statusIsError = false;
                rebuild();
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }

    auto releasing = releaseArtifact(std::move(artifact));
    co_await releasing;
    // On the success path the scope has already ended before the refresh; this call serves the
    // paths that did not get there.
    busyScope.end();
    if (!failure)
        co_return;
    if (!isHeadConflict(failure))
        std::rethrow_exception(failure);
    if (self && isMounted()) {
        status(viewerErrorMessage(failure) + kStructureConflictSuffix);
        m_tab.statusIsError = true;
        rebuild();
        refreshCloudProjects(true);
    }
}

// Takes a snapshot of documents and photo hashes, builds and uploads the package, then marks just
// that snapshot as saved. If the upload may have gone through without a usable answer, the
// snapshot is stored in the session, to be confirmed by a later head.
QCoro::Task<> ZorvelViewerPageState::publishEditedPackageToCloud(bool automatic)
{
    if (!requireEditAccess())
        co_return;
    // A waiting automatic publish is dropped, as this call takes over its edits.
    if (m_publishing.autoPublishTimer)
        delete m_publishing.autoPublishTimer.data();

    const std::shared_ptr<const ViewerProjectPackage> package = m_tab.package;
    const std::shared_ptr<ViewerCloudGateway> service = cloudService();
    const std::optional<ViewerCloudAccount> account = m_account.account;
    if (busy() || !package || !m_tab.capture || !activeEditor())
        co_return;
    const QString focusId = m_tab.capture->capture.id;
    const auto refuse = [this](const QString &text) {
        status(text);
        m_tab.statusIsError = true;
        rebuild();
    };
    if (!m_tab.cloudProjectId || !account || m_tab.cloudOwnerId != account->id || !service) {
        refuse(kOwnerText);
        co_return;
    }
    // Only active projects: an archived project's sketch edits are refused here.
    std::optional<ViewerCloudProject> record;
    for (const ViewerCloudProject &project : std::as_const(m_account.cloudProjects))
        if (project.projectId == *m_tab.cloudProjectId) {
            record = project;
            break;
        }
    if (!record || !hasCurrentCloudHead(*package, *record)) {
        refuse(kHeadText);
        co_return;
    }

    QPointer<ZorvelViewerPageState> self(this);
    const int tabIndex = m_tabs.activeSessionIndex;
    if (tabIndex < 0 || tabIndex >= m_tabs.sessions.size())
        co_return;
    // Held by pointer, because after a wait the same tab index may belong to another session.
    const std::shared_ptr<ViewerSession> session = m_tabs.sessions[tabIndex];
    const int accountGeneration = m_account.accountGeneration;
    // True while the page, tab, account and package object are those the publish began with. self
    // comes first, since the remaining tests read members of the page.
    const auto contextIsCurrent = [&] {
        return self && isMounted() && m_tabs.activeSessionIndex == tabIndex
            && m_account.accountGeneration == accountGeneration && m_account.account
            && m_account.account->id == account->id && m_tab.package == package;
    };
    // Copied before the first wait. These copies are later compared with the editors, which the
    // user may have changed in the meantime.
    const QMap<QString, MeasurementDocument> documents = editedDocuments();
    struct Published
    {
        std::shared_ptr<ViewerEditController> editor;
        std::optional<QString> photoSha256;
    };
    QList<Published> controllers;
    for (const auto &editor : std::as_const(m_tab.editors)) {
        if (!editor)
            continue;
        // The hash records which photo edit went into the package, so that a later one is not
        // taken for saved.
        const auto &photo = editor->nextPhoto();
        controllers.append({ editor, photo ? std::optional<QString>(photo->capture.sha256) : std::nullopt });
    }

    BusyScope busyScope = beginBusy();
    status(automatic ? QStringLiteral("Samodejno preverjam in sinhroniziram spremembe…")
                     : QStringLiteral("Ustvarjam in preverjam novo nespremenljivo Cloud revizijo…"));
    m_tab.statusIsError = false;
    rebuild();

    std::shared_ptr<const ViewerCloudRevisionArtifact> artifact;
    std::optional<QString> sentSha256;
    bool confirmed = false;
    std::exception_ptr failure;
    try {
        ViewerEditedPackageOverrides overrides;
        overrides.capturesOverride = effectiveCaptures();
        const ViewerEditedPackageService writer;
        auto creating = writer.create(package, documents, focusId, std::move(overrides));
        artifact = co_await creating;
        // If the tab moved on while the package was being built, nothing is uploaded and the
        // artifact is simply released.
        if (contextIsCurrent()) {
            auto publishing = service->publishPackage(
                artifact->byteLength, artifact->file, *record, artifact->projectUpdatedAt, artifact->sha256);
            // Set once the upload has been started and before its answer is awaited. From here on
            // a failure may mean that the revision was stored anyway; a failure while building
            // leaves this empty.
            sentSha256 = artifact->sha256;
            co_await publishing;
            session->unconfirmedPublish.reset();
            if (contextIsCurrent()) {
                // Must be set before the refresh: refreshOpenCloudHead recognises the new head by
                // this hash and lets it in although this publish still keeps the page busy.
                session->lastPublishedSha256 = artifact->sha256;
                confirmed = true;
                // Edits made while the publish ran stay dirty: the saved document is the published one.
                for (const Published &entry : std::as_const(controllers)) {
                    const QString captureId = entry.editor->document().captureId;
                    if (documents.contains(captureId))
                        entry.editor->markSnapshotSaved(documents.value(captureId), entry.photoSha256);
                }
                status(QStringLiteral("Spremembe so objavljene. Preverjam shranjeno Cloud revizijo…"));
                m_tab.statusIsError = false;
                rebuild();
                auto refreshing = refreshCloudProjects();
                co_await refreshing;
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }

    auto releasing = releaseArtifact(std::move(artifact));
    co_await releasing;
    busyScope.end();
    if (!self || !isMounted())
        co_return;
    // A head conflict is a definite refusal, so there is nothing to confirm later. A connection
    // lost after sending is kept; an error while building is not, because no hash was sent, and a
    // closed session has no use for it.
    if (sentSha256 && !confirmed && (!failure || !isHeadConflict(failure)) && m_tabs.sessions.contains(session)) {
        // The answer was lost, possibly after the commit, or came when the tab had moved on: a head
        // with this SHA-256 confirms it later.
        ViewerSession::UnconfirmedPublish unconfirmed;
        unconfirmed.sha256 = *sentSha256;
        unconfirmed.documents = documents;
        // confirmUnconfirmedPublish has to lock these editor references, so the stored record does
        // not keep a closed editor alive.
        for (const Published &entry : std::as_const(controllers))
            unconfirmed.editors.append({ entry.editor, entry.photoSha256 });
        session->unconfirmedPublish = std::move(unconfirmed);
    }
    if (failure) {
        if (isHeadConflict(failure)) {
            // The head that moved may be this tab's own publish whose answer was lost: a refresh finds
            // it and confirms that publish; only another head is a conflict.
            const std::optional<QString> pending = session->unconfirmedPublish
                ? std::optional<QString>(session->unconfirmedPublish->sha256)
                : std::nullopt;
            if (!pending) {
                status(viewerErrorMessage(failure) + kSketchConflictSuffix);
                m_tab.statusIsError = true;
                rebuild();
                refreshCloudProjects(true);
                co_return;
            }
            // The refresh empties unconfirmedPublish when it confirms it, which is why the hash
            // was copied first. If the head turns out to be that hash, lastPublishedSha256 equals
            // it afterwards and no conflict is shown.
            auto refreshing = refreshCloudProjects(true);
            co_await refreshing;
            if (!self || !isMounted() || session->lastPublishedSha256 == *pending)
                co_return;
            status(viewerErrorMessage(failure) + kSketchConflictSuffix);
            m_tab.statusIsError = true;
            rebuild();
            co_return;
        }
        status(QStringLiteral("Cloud objava sprememb ni uspela: ") + viewerErrorMessage(failure));
        m_tab.statusIsError = true;
    }
    rebuild();
}

// Each call deletes the previous timer, so the delay counts from the latest call. No timer is
// started if the setting is off, the project may not be changed or nothing is dirty.
void ZorvelViewerPageState::scheduleAutomaticCloudPublish(std::chrono::milliseconds delay)
{
    if (m_publishing.autoPublishTimer)
        delete m_publishing.autoPublishTimer.data();
    if (!m_stores.viewerSettings.autoPublishCloudEdits || !canMutateCloudProject() || !hasDirtyEdits())
        return;
    // Tab and project are noted now and compared when the timer fires, so a timer started for one
    // project does not publish another.
    const int tabIndex = m_tabs.activeSessionIndex;
    const std::optional<QString> projectId = m_tab.cloudProjectId;
    auto *timer = new QTimer(this);
    timer->setObjectName(QStringLiteral("viewer-auto-publish-timer"));
    timer->setSingleShot(true);
    timer->setInterval(m_environment->duration(delay));
    connect(timer, &QTimer::timeout, this, [this, timer, tabIndex, projectId] {
        if (m_publishing.autoPublishTimer == timer)
            m_publishing.autoPublishTimer = nullptr;
        // Deleted later, because this code runs inside the timer's own timeout signal.
        timer->deleteLater();
        automaticCloudPublishDue(tabIndex, projectId);
    });
    m_publishing.autoPublishTimer = timer;
    timer->start();
}

// Checks the conditions anew, since the setting, the tab or the edits may have changed during the
// delay. A busy page does not lose the publish: it is tried again with a delay of two seconds.
void ZorvelViewerPageState::automaticCloudPublishDue(int tabIndex, std::optional<QString> cloudProjectId)
{
    if (!isMounted() || m_tabs.activeSessionIndex != tabIndex || m_tab.cloudProjectId != cloudProjectId
        || !m_stores.viewerSettings.autoPublishCloudEdits || !hasDirtyEdits())
        return;
    if (busy()) {
        scheduleAutomaticCloudPublish(std::chrono::seconds(2));
        return;
    }
    publishEditedPackageToCloud(true);
}

// Shows a notice about a head and remembers it as a pair of hash and text. A background refresh
// that meets the same head with the same text stays silent; a new head, another text or a refresh
// in the foreground shows it again.
void ZorvelViewerPageState::headRefreshNotice(
    ViewerSession &session, const QString &headSha256, const QString &text, bool background)
{
    std::pair<QString, QString> notice { headSha256, text };
    if (background && session.headNotice == notice)
        return;
    session.headNotice = std::move(notice);
    status(text);
    m_tab.statusIsError = true;
    rebuild();
}

// Empties the stored record before comparing, so it is used at most once, and a head with another
// hash discards it.
void ZorvelViewerPageState::confirmUnconfirmedPublish(ViewerSession &session, const QString &headSha256)
{
    const std::optional<ViewerSession::UnconfirmedPublish> kept = std::exchange(session.unconfirmedPublish, std::nullopt);
    if (!kept || kept->sha256 != headSha256)
        return;
    session.lastPublishedSha256 = headSha256;
    // Edits made since stay dirty: the saved signature is that of the published document.
    for (const ViewerSession::UnconfirmedPublish::Editor &entry : kept->editors) {
        const std::shared_ptr<ViewerEditController> editor = entry.editor.lock();
        // The editor may have been closed or replaced since the upload; only the one the tab still
        // uses for that capture is marked.
        if (!editor || m_tab.editors.value(editor->document().captureId) != editor)
            continue;
        const QString captureId = editor->document().captureId;
        if (kept->documents.contains(captureId))
            editor->markSnapshotSaved(kept->documents.value(captureId), entry.photoSha256);
    }
}

// Downloads the head and verifies it, then either attaches it to the tab's existing content or
// replaces that content. It returns early if the tab already holds this head, shows an older
// revision by choice or belongs to another project or owner.
QCoro::Task<> ZorvelViewerPageState::refreshOpenCloudHead(
    ViewerCloudProject record, ViewerCloudAccount account, bool background)
{
    const std::shared_ptr<ViewerCloudGateway> service = cloudService();
    const std::shared_ptr<const ViewerProjectPackage> package = m_tab.package;
    const int tabIndex = m_tabs.activeSessionIndex;
    if (!service || !package || tabIndex < 0 || tabIndex >= m_tabs.sessions.size())
        co_return;
    const std::shared_ptr<ViewerSession> session = m_tabs.sessions[tabIndex];
    const QString headSha256 = record.latest.sha256;
    // A publish whose answer was lost is confirmed by a head with its SHA-256.
    const bool confirming = session->lastPublishedSha256 != headSha256 && session->unconfirmedPublish
        && session->unconfirmedPublish->sha256 == headSha256;
    // For an own revision the busy check and the pending edits check are both skipped: the publish
    // that calls for the refresh is itself still busy, and newer edits are kept.
    const bool ownPublish = session->lastPublishedSha256 == headSha256 || confirming;
    // A revision chosen from the history stays until the user opens another one.
    if ((busy() && !ownPublish) || m_tab.olderCloudRevision || m_tab.cloudOwnerId != account.id
        || m_tab.cloudProjectId != record.projectId || package->sha256 == headSha256)
        co_return;
    const QString waitingText = QStringLiteral(
        "Nova revizija čaka, ker imaš neshranjene spremembe. Najprej jih shrani ali zapri projekt.");
    if (!ownPublish && hasPendingEdits()) {
        headRefreshNotice(*session, headSha256, waitingText, background);
        co_return;
    }

    QPointer<ZorvelViewerPageState> self(this);
    const std::optional<QString> shownId
        = m_tab.capture ? std::optional<QString>(m_tab.capture->capture.id) : std::nullopt;
    const int accountGeneration = m_account.accountGeneration;
    const std::optional<QString> ownerId = m_tab.cloudOwnerId;
    BusyScope busyScope = beginBusy();
    status(QStringLiteral("Na voljo je nova revizija. Varno jo preverjam…"));
    m_tab.statusIsError = false;
    rebuild();

    // An own publish also needs an unchanged account generation; for a foreign head the same
    // account id is enough.
    const auto stillCurrent = [&] {
        return self && isMounted() && m_tabs.activeSessionIndex == tabIndex
            && m_tabs.sessions.value(tabIndex) == session && m_account.account
            && m_account.account->id == account.id && m_tab.package == package
            && (!ownPublish || m_account.accountGeneration == accountGeneration)
            && m_tab.cloudProjectId == record.projectId && m_tab.cloudOwnerId == ownerId;
    };

    std::shared_ptr<const ViewerProjectPackage> next;
    bool adopted = false;
    bool waited = false;
    std::exception_ptr failure;
    try {
        auto downloading = service->downloadBackup(record.latest);
        const QString file = co_await downloading;
        ZorvelViewerPackageReader reader;
        auto reading = reader.open(file);
        next = co_await reading;
        if (stillCurrent()) {
            // Checked before the tab is touched. A package with another project id or hash ends in
            // the catch block, and its files are released below.
            if (next->project.id != record.projectId || next->sha256 != headSha256)
                throw FormatException(QStringLiteral("Cloud head does not match the verified project package."));
            if (ownPublish) {
                if (confirming)
                    confirmUnconfirmedPublish(*session, headSha256);
                // The tab already holds what it published: only the file and the structure follow.
                m_tab.package = std::make_shared<const ViewerProjectPackage>(next->path, next->sha256,
                    package->extractionDirectory, next->project, next->folders, next->spaces, package->captures);
                // The new package object still points to the old extraction directory, so the old
                // package has to stay alive as its owner. If it did not own the directory, the
                // present folderOwner is left in place. The freshly extracted copy is not used and
                // is released below, as adopted stays false.
                if (package->ownsExtractionDirectory())
                    m_tab.folderOwner = package;
                session->path = next->path;
                session->key = viewerPathKey(next->path);
                session->title = viewerSessionTitle(m_tab.package.get(), next->path);
                status(QStringLiteral("Spremembe so shranjene v Cloud."));
                m_tab.statusIsError = false;
                saveActiveSession();
                rebuild();
                scheduleOpenPathsChanged();
                // Edits made during the publish are still dirty after the snapshot was marked
                // saved, so they get an automatic publish of their own.
                if (hasDirtyEdits())
                    scheduleAutomaticCloudPublish();
            } else if (hasPendingEdits()) {
                // Edits made while the head downloaded stay; the head waits for them.
                waited = true;
            } else {
                std::optional<ViewerCapture> chosen;
                // The shown photo stays open if its id exists in the new revision; if it was
                // removed, an initial capture is chosen. With no photo shown, an inbox project
                // stays without one, while other projects open an initial capture.
                if (shownId) {
                    for (const ViewerCapture &capture : next->captures)
                        if (capture.capture.id == *shownId) {
                            chosen = capture;
                            break;
                        }
                    if (!chosen)
                        chosen = selectInitialProjectCapture(next->captures);
                } else if (!isInboxProject(next->project)) {
                    chosen = selectInitialProjectCapture(next->captures);
                }
                saveActiveSession();
                // Editors and folder owner are taken out of the tab here but released only after
                // tab and session have dropped their references.
                const auto oldEditors = std::exchange(m_tab.editors, {});
                const std::shared_ptr<const ViewerProjectPackage> oldOwner = std::exchange(m_tab.folderOwner, nullptr);
                m_tab.package = next;
                // Set as soon as the tab holds the package. Should a later step throw, the cleanup
                // below must not dispose of files the tab is using.
                adopted = true;
                // These values refer to captures, layers and lines of the old revision, whose ids
                // may be absent from the new one.
                m_tab.capture.reset();
                m_tab.imageBytes.reset();
                m_tab.selection.reset();
                m_tab.photoMetadata = ViewerPhotoMetadata::empty;
                m_tab.visibleLayerIds = {};
                m_tab.layerVisibilityBeforeIsolation = {};
                m_tab.isolatedLayerIds = {};
                m_tab.hiddenLinesByCapture = {};
                m_tab.selectedLineIndices = {};
                m_tab.viewQuarterTurns = 0;
                m_tab.editorMode = false;
                session->path = next->path;
                session->key = viewerPathKey(next->path);
                session->title = viewerSessionTitle(next.get(), next->path);
                // The session's own saved state is replaced as well; otherwise it would go on
                // holding the old package and the editors released below.
                session->state.package = next;
                session->state.folderOwner.reset();
                session->state.editors = {};
                // With a foreign head adopted, the editors and documents of the old record no
                // longer belong to this tab.
                session->unconfirmedPublish.reset();
                for (const auto &editor : oldEditors)
                    releaseEditor(editor);
                forgetDerivedViews();
                rebuild();
                if (chosen) {
                    auto selecting = selectCapture(*chosen);
                    co_await selecting;
                }
                if (self && isMounted()) {
                    saveActiveSession();
                    status(QStringLiteral("Cloud projekt je samodejno posodobljen na novo revizijo."));
                    m_tab.statusIsError = false;
                    rebuild();
                    scheduleOpenPathsChanged();
                }
                // Started last, when the new photo has been selected. It uses no page members and
                // so runs even if the page went away meanwhile.
                releasePackageLater(package);
                releasePackageLater(oldOwner);
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }

    // Reached with a package when the tab moved on, edits are waiting, verification failed or an
    // own publish reused the old directory.
    if (next && !adopted) {
        auto releasing = next->dispose();
        co_await releasing;
    }
    if (!self)
        co_return;
    busyScope.end();
    if (!isMounted())
        co_return;
    const bool sameTab = m_tabs.sessions.value(m_tabs.activeSessionIndex) == session;
    if (failure) {
        const QString text = QStringLiteral("Cloud revizije ni bilo mogoče varno odpreti: ") + viewerErrorMessage(failure);
        // The notice is remembered per session, so it is recorded only while that session is
        // shown; otherwise the failure appears as a plain status text.
        if (sameTab) {
            headRefreshNotice(*session, headSha256, text, background);
        } else {
            status(text);
            m_tab.statusIsError = true;
        }
    } else if (waited && sameTab) {
        headRefreshNotice(*session, headSha256, waitingText, background);
    }
    rebuild();
}
