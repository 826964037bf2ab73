/*
 * Opens, checks again and previews projects that other users share through a team, on top of one
 * ViewerCloudService. A project is resolved on the server, its backup downloaded into a temporary
 * folder and verified, then resolved once more so that a change in between is noticed. Opened
 * copies are listed in m_opened by weak reference and account, and later checks accept only listed
 * ones. The operations are coroutines, so after each wait they must confirm that the load scope
 * and the objects they use still exist. Release hooks on the service dispose the team gateway and
 * the opened copies.
 */
#include "src/teams/viewer_cloud_teams.h"

#include "cloud/viewer_cloud_preview_codec.h"
#include "cloud/viewer_cloud_service.h"
#include "contract/file_system_exception.h"
#include "contract/model_errors.h"
#include "src/package/owned_temporary_folder.h"
#include "src/teams/viewer_team_cloud_rpc_transport.h"

#include <QCryptographicHash>
#include <QFile>
#include <QtConcurrent/QtConcurrentRun>
#include <qcorofuture.h>

#include <algorithm>
#include <cerrno>
#include <exception>

using nlohmann::ordered_json;

namespace {

const QString kPreviewProcedure = QStringLiteral("viewer_team_project_preview");

// A load scope of the cloud service held for one team operation; handed back when it ends.
class TeamLoadScopeHold
{
public:
    TeamLoadScopeHold(ViewerCloudService &service, const QString &accountId)
        : m_service(&service)
        , m_scope(service.createLoadScope(accountId))
    {
    }
    // Runs when the owning coroutine ends, by return or by exception. The service may have been
    // destroyed during a wait, in which case there is nothing to hand back to.
    ~TeamLoadScopeHold()
    {
        if (m_service)
            m_service->releaseLoadScope(m_scope);
    }
    // A copy would hand the same scope back twice.
    TeamLoadScopeHold(const TeamLoadScopeHold &) = delete;
    TeamLoadScopeHold &operator=(const TeamLoadScopeHold &) = delete;

    // The scope's check; a scope that went with the service counts as unavailable.
    std::function<void()> check() const
    {
        // The exception comes when the returned function is called, not from check() itself, so
        // callers meet it at their first check after a wait.
        if (!m_scope)
            return [] { throw ViewerCloudLoadException(ViewerCloudLoadIssue::unavailable); };
        return m_scope->requireCurrentCallback();
    }

private:
    // Both are guarded pointers because this object lives across waits, during which either target
    // can be deleted.
    QPointer<ViewerCloudService> m_service;
    QPointer<ViewerCloudLibraryLoadScope> m_scope;
};

[[noreturn]] void failTeamOperation(ViewerTeamFailure failure)
{
    throw ViewerTeamException(failure);
}

// Hashes on a worker thread, so a large image doesn't hold up the caller's thread. The result is
// 64 lowercase hex digits, and comparisons with it are case-sensitive.
QCoro::Task<QString> sha256OnWorker(QByteArray bytes)
{
    QFuture<QString> hashing = QtConcurrent::run([bytes = std::move(bytes)] {
        return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    });
    co_return co_await hashing;
}

// A free function taking everything by value, so the coroutine owns what it needs even if the
// lambda that started it is destroyed meanwhile. The copy is taken off the list first and its
// folder released after, so nobody finds a listed project whose file is being removed. The folder
// is released even when the teams object is gone or no project was ever made.
QCoro::Task<> releaseSharedCopy(QPointer<ViewerCloudTeams> teams, std::shared_ptr<OwnedTemporaryFolder> folder,
    std::shared_ptr<const ViewerTeamOpenedProject *> project, std::function<void(const ViewerTeamOpenedProject *)> forget)
{
    if (teams && *project)
        forget(*project);
    QCoro::Task<> releasing = folder->release();
    co_await releasing;
}

QCoro::Task<> disposeTeamServiceOf(QPointer<ViewerTeamService> service)
{
    if (service) {
        QCoro::Task<> disposing = service->dispose();
        co_await disposing;
    }
}

} // namespace

// Being a child of the service is what lets of() find this object, and it ties its lifetime to the
// service's.
ViewerCloudTeams::ViewerCloudTeams(ViewerCloudService &service)
    : QObject(&service)
    , m_service(&service)
    , m_rpc(std::make_shared<ViewerTeamCloudRpcTransport>(&service.transport()))
{
    QPointer<ViewerCloudTeams> self(this);
    // The hooks hold a guarded pointer, as they may run when this object is already gone. They are
    // plain lambdas that return a task and not coroutines, so no coroutine depends on their
    // captures.
    service.addReleaseHook(ViewerCloudService::ReleaseStage::teamService, [self]() -> QCoro::Task<> {
        return disposeTeamServiceOf(self ? self->m_teamService : QPointer<ViewerTeamService>());
    });
    service.addReleaseHook(ViewerCloudService::ReleaseStage::sharedProjects, [self]() -> QCoro::Task<> {
        // A hook has to return a task in every case; this one finishes at once.
        if (!self)
            return []() -> QCoro::Task<> { co_return; }();
        return self->disposeOpenedProjects();
    });
}

ViewerCloudTeams::~ViewerCloudTeams() = default;

// Looks at direct children only and returns null if the service has no teams object.
ViewerCloudTeams *ViewerCloudTeams::of(const ViewerCloudService &service)
{
    return service.findChild<ViewerCloudTeams *>(QString(), Qt::FindDirectChildrenOnly);
}

// Made on first use and again if the earlier one was deleted, because m_teamService then reads as
// null. The reference is good only as long as that object lives; code that waits keeps a guarded
// pointer instead.
ViewerTeamService &ViewerCloudTeams::teamGateway()
{
    if (!m_teamService) {
        QPointer<ViewerCloudService> service = m_service;
        auto *teams = new ViewerTeamService(
            m_rpc,
            [service]() -> std::optional<QString> {
                // No account is reported once the service or its transport is released or a
                // sign-out has begun, so no new team work starts under an account that is leaving.
                if (!service || service->isReleased())
                    return std::nullopt;
                const SupabaseViewerCloudTransport &transport = service->transport();
                if (transport.isReleased() || transport.isSigningOut())
                    return std::nullopt;
                const std::optional<ViewerCloudAccount> account = transport.account();
                return account ? std::optional<QString>(account->id) : std::nullopt;
            },
            this);
        if (service) {
            // The gateway is the context object, so the connection ends with it and the captured
            // raw pointer isn't used afterwards.
            connect(&service->transport(), &SupabaseViewerCloudTransport::accountChanged, teams,
                [teams](const std::optional<ViewerCloudAccount> &account) {
                    teams->followAccountId(account ? std::optional<QString>(account->id) : std::nullopt);
                });
        }
        m_teamService = teams;
    }
    return *m_teamService;
}

// Tests for release first, so that a gateway isn't created for a service that has ended.
std::optional<QString> ViewerCloudTeams::signedInAccountId()
{
    if (!m_service || m_service->isReleased())
        return std::nullopt;
    return teamGateway().currentAccountId();
}

// Returns owning pointers to the projects still alive. Entries whose project has gone are skipped
// and stay in the list until unregister removes them.
std::vector<std::shared_ptr<ViewerTeamOpenedProject>> ViewerCloudTeams::openedSharedProjects() const
{
    std::vector<std::shared_ptr<ViewerTeamOpenedProject>> projects;
    for (const Opened &opened : m_opened) {
        if (std::shared_ptr<ViewerTeamOpenedProject> project = opened.project.lock())
            projects.push_back(std::move(project));
    }
    return projects;
}

// The address alone proves little, because a new object can take the address of a freed one. The
// weak reference shows that the listed object still lives, and the account must match, so a
// project opened under one account isn't accepted under another.
bool ViewerCloudTeams::isRegistered(const ViewerTeamOpenedProject *project, const QString &accountId) const
{
    return std::any_of(m_opened.cbegin(), m_opened.cend(), [&](const Opened &opened) {
        return opened.key == project && opened.project.lock().get() == project && opened.accountId == accountId;
    });
}

// Matches by stored address, which still works when the weak reference has expired. Dead entries
// go in the same pass: with A alive and B expired, unregistering A removes both.
void ViewerCloudTeams::unregister(const ViewerTeamOpenedProject *project)
{
    std::erase_if(m_opened, [project](const Opened &opened) { return opened.key == project || opened.project.expired(); });
}

QCoro::Task<> ViewerCloudTeams::disposeOpenedProjects()
{
    // Held here: each project lives until its own release has ended.
    const std::vector<std::shared_ptr<ViewerTeamOpenedProject>> projects = openedSharedProjects();
    // All releases are started before the first is awaited, so they overlap. They work from the
    // copied list, since a release takes its entry out of m_opened.
    std::vector<QCoro::Task<>> running;
    running.reserve(projects.size());
    for (const std::shared_ptr<ViewerTeamOpenedProject> &project : projects)
        running.push_back(project->dispose());
    for (QCoro::Task<> &task : running)
        co_await task;
}

// Returns a project backed by a verified local copy. Failures are thrown, and the temporary folder
// is released before they reach the caller.
QCoro::Task<std::shared_ptr<ViewerTeamOpenedProject>> ViewerCloudTeams::openSharedProject(
    ViewerTeamSharedProject project, ViewerTeamDownloadProgress onProgress)
{
    const std::optional<QString> accountId = signedInAccountId();
    if (!accountId)
        failTeamOperation(ViewerTeamFailure::signInRequired);
    // Everything used after a wait is held by guarded pointer, as the coroutine can resume when
    // this object has been deleted; members must not be touched without testing self.
    QPointer<ViewerCloudTeams> self(this);
    QPointer<ViewerCloudService> service = m_service;
    QPointer<ViewerTeamService> teams(&teamGateway());
    TeamLoadScopeHold scope(*service, *accountId);
    const std::function<void()> scopeCheck = scope.check();
    // The scope, and this object still being there.
    const auto requireCurrent = [&self, &scopeCheck] {
        scopeCheck();
        if (!self)
            failTeamOperation(ViewerTeamFailure::accountChanged);
    };

    // Declared outside the try block because the cleanup below needs them. C++ forbids co_await
    // inside a catch handler, so the exception is stored and the folder released after it.
    std::shared_ptr<OwnedTemporaryFolder> folder;
    std::shared_ptr<ViewerTeamOpenedProject> opened;
    std::exception_ptr failure;
    try {
        QCoro::Task<ViewerTeamSharedProject> resolving
            = teams->resolveSharedProject(project.teamId, project.project.ownerId, project.project.projectId);
        const ViewerTeamSharedProject first = co_await resolving;
        requireCurrent();
        // This backup is the reference for the download, the verification and the later
        // comparison; the caller's own copy may be out of date.
        const ViewerCloudBackup backup = first.backup;

        folder = OwnedTemporaryFolder::create(QString::fromLatin1(kFolderPrefix));
        const QString file = folder->directory() + QLatin1Char('/') + QString::fromLatin1(kFileName);
        QCoro::Task<> downloading = service->_downloadInto(backup, file, scopeCheck, std::move(onProgress));
        co_await downloading;
        requireCurrent();
        QCoro::Task<bool> verifying = service->_isVerifiedFile(file, backup);
        const bool verified = co_await verifying;
        // Checked before the result is used, so a change of account is reported as such and not as
        // invalid data.
        requireCurrent();
        if (!verified)
            failTeamOperation(ViewerTeamFailure::invalidData);

        if (!teams)
            failTeamOperation(ViewerTeamFailure::accountChanged);
        // The download can take long, so access and backup are asked for again. If the first reply
        // named a backup with digest A and this one names B, the local file is outdated and the
        // call ends in a conflict.
        QCoro::Task<ViewerTeamSharedProject> resolvingAgain
            = teams->resolveSharedProject(first.teamId, first.project.ownerId, first.project.projectId);
        ViewerTeamSharedProject second = co_await resolvingAgain;
        requireCurrent();
        if (second.backup.id != backup.id || second.backup.sha256 != backup.sha256)
            failTeamOperation(ViewerTeamFailure::conflict);
        if (!service || service->isReleased())
            failTeamOperation(ViewerTeamFailure::accountChanged);

        // The release routine is needed to build the project, yet has to know the project's
        // address. The shared cell starts as null and is filled in after construction. It holds a
        // raw address, because an owning pointer would let the project keep itself alive through
        // its own routine.
        auto key = std::make_shared<const ViewerTeamOpenedProject *>(nullptr);
        // Capturing the folder keeps it in existence for as long as the project holds this
        // routine.
        ViewerTeamOpenedProject::ReleaseRoutine release = [self, folder, key]() {
            return releaseSharedCopy(self, folder, key, [self](const ViewerTeamOpenedProject *project) {
                if (self)
                    self->unregister(project);
            });
        };
        // Takes the metadata of the second reply, the newer of the two.
        opened = std::make_shared<ViewerTeamOpenedProject>(std::move(second), file, std::move(release));
        *key = opened.get();
        // The list doesn't own the project; the caller does. The address is kept beside the weak
        // reference so that unregister can still find the entry after expiry.
        m_opened.push_back(Opened { opened.get(), opened, *accountId });
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The folder is null when the failure came before it was created, for example from the
        // first resolve.
        if (folder) {
            QCoro::Task<> releasing = folder->release();
            co_await releasing;
        }
        std::rethrow_exception(failure);
    }
    co_return opened;
}

// One server round for revalidateSharedProject, which runs it before and after the file check. It
// takes a guarded pointer to the object, since that can be deleted during the wait.
QCoro::Task<ViewerTeamSharedProject> ViewerCloudTeams::revalidationResolve(QPointer<ViewerCloudTeams> self,
    std::shared_ptr<ViewerTeamOpenedProject> opened, QString accountId, std::function<void()> requireCurrent)
{
    if (!self)
        failTeamOperation(ViewerTeamFailure::accountChanged);
    const ViewerTeamSharedProject current = opened->project();
    QPointer<ViewerTeamService> teams(&self->teamGateway());
    QCoro::Task<ViewerTeamSharedProject> resolving
        = teams->resolveSharedProject(current.teamId, current.project.ownerId, current.project.projectId);
    ViewerTeamSharedProject resolved = co_await resolving;
    requireCurrent();
    // The project may have been released while the reply was on its way, so being listed is tested
    // again before its data is compared.
    if (!self || !self->isRegistered(opened.get(), accountId))
        failTeamOperation(ViewerTeamFailure::accountChanged);
    const ViewerCloudBackup &was = current.backup;
    const ViewerCloudBackup &now = resolved.backup;
    // Everything that ties the local file to the server must be unchanged. Other metadata may
    // differ and is passed on in the result.
    if (resolved.identity() != current.identity() || now.id != was.id || now.sha256 != was.sha256
        || now.byteLength != was.byteLength || now.storagePath != was.storagePath)
        failTeamOperation(ViewerTeamFailure::conflict);
    co_return resolved;
}

// Confirms that an opened project is still shared and its local file still intact, in the order
// server, file, server. The second round catches a change that happens while the file is being
// verified.
QCoro::Task<ViewerTeamSharedProject> ViewerCloudTeams::revalidateSharedProject(
    std::shared_ptr<ViewerTeamOpenedProject> opened)
{
    const std::optional<QString> accountId = signedInAccountId();
    if (!accountId)
        failTeamOperation(ViewerTeamFailure::signInRequired);
    if (!opened || !isRegistered(opened.get(), *accountId))
        failTeamOperation(ViewerTeamFailure::accountChanged);
    QPointer<ViewerCloudTeams> self(this);
    QPointer<ViewerCloudService> service = m_service;
    TeamLoadScopeHold scope(*service, *accountId);
    const std::function<void()> scopeCheck = scope.check();

    QCoro::Task<ViewerTeamSharedProject> resolving = revalidationResolve(self, opened, *accountId, scopeCheck);
    // The result is dropped; what counts is that it didn't throw, so no file is read for a project
    // that has been withdrawn or replaced.
    co_await resolving;
    if (!service)
        failTeamOperation(ViewerTeamFailure::accountChanged);
    QCoro::Task<bool> verifying = service->_isVerifiedFile(opened->file(), opened->project().backup);
    const bool verified = co_await verifying;
    scopeCheck();
    if (!self || !self->isRegistered(opened.get(), *accountId))
        failTeamOperation(ViewerTeamFailure::accountChanged);
    if (!verified)
        failTeamOperation(ViewerTeamFailure::invalidData);
    QCoro::Task<ViewerTeamSharedProject> resolvingAgain = revalidationResolve(self, opened, *accountId, scopeCheck);
    ViewerTeamSharedProject fresh = co_await resolvingAgain;
    // Reached only after all checks have passed, so a failed revalidation leaves the opened
    // project's metadata as it was.
    opened->updateValidatedProjectMetadata(fresh);
    co_return fresh;
}

// Fetches the preview metadata and insists that it describes the very backup the caller knows. A
// newer backup gives a conflict, so a picture is never paired with another version of the project.
QCoro::Task<ViewerTeamProjectPreviewMetadata> ViewerCloudTeams::previewResolve(
    QPointer<ViewerCloudTeams> self, ViewerTeamSharedProject project, std::function<void()> requireCurrent)
{
    if (!self)
        failTeamOperation(ViewerTeamFailure::accountChanged);
    // A shared pointer of its own keeps the transport alive through the call even if the teams
    // object is deleted meanwhile.
    const std::shared_ptr<ViewerTeamRpcTransport> rpc = self->m_rpc;
    ordered_json parameters = ordered_json::object();
    parameters["p_team_id"] = project.teamId.toStdString();
    parameters["p_owner_id"] = project.project.ownerId.toStdString();
    parameters["p_project_id"] = project.project.projectId.toStdString();
    QCoro::Task<ordered_json> calling = rpc->teamRpc(kPreviewProcedure, std::move(parameters));
    const ordered_json reply = co_await calling;
    requireCurrent();
    ViewerTeamProjectPreviewMetadata metadata = ViewerTeamProjectPreviewMetadata::fromJson(reply);
    if (metadata.project.identity() != project.identity() || metadata.project.backup.id != project.backup.id
        || metadata.project.backup.sha256 != project.backup.sha256)
        failTeamOperation(ViewerTeamFailure::conflict);
    co_return metadata;
}

// An empty result means that nobody is signed in or the project has no picture. Anything that goes
// wrong is thrown, so callers can tell the two apart.
QCoro::Task<std::optional<ViewerTeamProjectPreview>> ViewerCloudTeams::loadSharedProjectPreview(
    ViewerTeamSharedProject project)
{
    const std::optional<QString> accountId = signedInAccountId();
    if (!accountId)
        co_return std::nullopt;
    QPointer<ViewerCloudTeams> self(this);
    QPointer<SupabaseViewerCloudTransport> transport(&m_service->transport());
    TeamLoadScopeHold scope(*m_service, *accountId);
    const std::function<void()> scopeCheck = scope.check();

    QCoro::Task<ViewerTeamProjectPreviewMetadata> resolving = previewResolve(self, project, scopeCheck);
    const ViewerTeamProjectPreviewMetadata first = co_await resolving;
    QString path;
    qint64 byteLength = 0;
    QString sha256;
    // A ready card image is preferred and used as it is; the larger preview is the fallback and
    // gets turned into a cover further down.
    if (first.cardImage) {
        path = first.cardImage->storagePath;
        byteLength = first.cardImage->byteLength;
        sha256 = first.cardImage->sha256;
    } else if (first.preview) {
        path = first.preview->storagePath;
        byteLength = first.preview->byteLength;
        sha256 = first.preview->sha256;
    } else {
        co_return std::nullopt;
    }

    if (!transport)
        failTeamOperation(ViewerTeamFailure::accountChanged);
    QCoro::Task<QByteArray> downloading = transport->downloadBounded(path, byteLength);
    QByteArray bytes = co_await downloading;
    scopeCheck();
    // The length must match exactly: for a stated 48000 bytes, a reply of 47990 is rejected before
    // any hashing.
    if (bytes.size() != byteLength)
        failTeamOperation(ViewerTeamFailure::invalidData);
    // Passes a copy that shares the same data, as QByteArray copies on write; the bytes are still
    // needed below.
    QCoro::Task<QString> hashing = sha256OnWorker(bytes);
    const QString digest = co_await hashing;
    if (digest != sha256)
        failTeamOperation(ViewerTeamFailure::invalidData);
    // A matching digest shows only that these are the announced bytes. Whether they form an
    // acceptable JPEG is a separate question, settled before they are used.
    QCoro::Task<bool> checking = validateViewerCloudPreviewJpeg(bytes);
    const bool isPreviewJpeg = co_await checking;
    if (!isPreviewJpeg)
        failTeamOperation(ViewerTeamFailure::invalidData);
    scopeCheck();
    if (!first.cardImage) {
        // Has to follow the length and digest checks, since the new bytes no longer match the
        // stored values. The capture count goes along with the preview.
        QCoro::Task<QByteArray> covering = createViewerProjectCoverFromCloudPreview(first.preview->captureCount, bytes);
        bytes = co_await covering;
        scopeCheck();
    }

    // Asked again because download and conversion take time. Differing fingerprints mean that the
    // metadata changed meanwhile, and the picture is discarded.
    QCoro::Task<ViewerTeamProjectPreviewMetadata> resolvingAgain = previewResolve(self, project, scopeCheck);
    const ViewerTeamProjectPreviewMetadata second = co_await resolvingAgain;
    if (second.fingerprint() != first.fingerprint())
        failTeamOperation(ViewerTeamFailure::conflict);
    // The digest handed back is that of the project's backup, not of the picture, so the preview
    // stays tied to the version it shows.
    co_return ViewerTeamProjectPreview { project.identity(), project.backup.sha256, std::move(bytes), first.captureCount };
}
