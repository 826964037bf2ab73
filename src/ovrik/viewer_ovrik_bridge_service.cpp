// The request queue, the steps common to every request, and how failures become receipts.

#include "src/ovrik/viewer_ovrik_bridge_service.h"
#include "src/ovrik/windows_ovrik_bridge.h"

#include "contract/model_errors.h"
#include "src/ovrik/ovrik_connection_records.h"
#include "src/ovrik/viewer_ovrik_bridge_failures.h"
#include "src/ovrik/viewer_ovrik_receipt.h"

#include <QFileInfo>

#include <algorithm>
#include <coroutine>
#include <exception>
#include <vector>

#include <unistd.h>

namespace {

// The services of this process, for the answers before it ends. UI thread.
std::vector<ViewerOvrikBridgeService *> &liveOvrikServices()
{
    // Built at the first call, so it exists before the first service registers itself.
    static std::vector<ViewerOvrikBridgeService *> services;
    return services;
}

} // namespace

ViewerOvrikBridgeService::ViewerOvrikBridgeService(std::shared_ptr<const ViewerOvrikBridgeStore> store,
    std::shared_ptr<ViewerCloudGateway> cloudService, Callbacks callbacks,
    std::shared_ptr<ViewerTeamGateway> teamGateway, std::shared_ptr<ViewerTeamDownloadGateway> teamDownloadGateway,
    Clock clock)
    : m_store(std::move(store))
    , m_cloud(std::move(cloudService))
    , m_callbacks(std::move(callbacks))
    , m_teamGateway(std::move(teamGateway))
    , m_teamDownloadGateway(std::move(teamDownloadGateway))
    , m_clock(clock ? std::move(clock) : Clock(&Timestamp::now))
{
    // Tests the member, since the parameter has been moved from.
    if (!m_store)
        throw ArgumentError(QStringLiteral("The bridge service needs its store."));
    // Registered last: when the constructor throws, no destructor runs, and an earlier entry would
    // stay in the list as a dangling pointer.
    liveOvrikServices().push_back(this);
}

ViewerOvrikBridgeService::~ViewerOvrikBridgeService()
{
    std::erase(liveOvrikServices(), this);
}

void ViewerOvrikBridgeService::answerUnfinishedRequests()
{
    // A copy: nothing here deletes a service, but the list is not walked while it could change.
    const std::vector<ViewerOvrikBridgeService *> services = liveOvrikServices();
    for (ViewerOvrikBridgeService *service : services)
        service->answerUnfinished();
    // Taken from the channel but given to no service yet.
    ViewerOvrikBridgeStore::answerHeld(ovrikFailureReceipt(ovrik_failures::interrupted()));
}

void ViewerOvrikBridgeService::answerUnfinished()
{
    // Set before anything is answered. From here drain() takes no further request, answer() writes
    // nothing and requireSameAccount() throws, so a running request that resumes later adds no
    // second receipt.
    m_closed = true;
    if (m_runningClaim) {
        // Held here: nobody else writes its receipt meanwhile.
        try {
            // Written synchronously, because the process is ending and no event loop can be
            // counted on to finish a task.
            m_store->receiptNow(m_runningId, ovrikFailureReceipt(ovrik_failures::interrupted()));
        } catch (...) {
            // Without a receipt the claim has to outlast this process, so that the next start
            // finds the request and answers it.
            m_runningClaim->leaveForNextStart();
        }
        m_runningClaim.reset();
    }
    // Their waiters learn that the requests were not run.
    for (Pending &pending : std::exchange(m_pending, {})) {
        // The receipt comes before finish(), which resumes the waiter at once within this call.
        // The queue was emptied by the exchange above, so a resumed waiter cannot disturb the
        // loop.
        answerAsInterrupted(*m_store, pending.path, pending.onlyWithoutReceipt);
        pending.completion.finish(std::make_exception_ptr(ovrik_failures::interrupted()));
    }
}

void ViewerOvrikBridgeService::answerAsInterrupted(
    const ViewerOvrikBridgeStore &store, const QString &path, bool onlyWithoutReceipt)
{
    try {
        const ViewerOvrikEnvelope envelope = store.readNow(path);
        const QString &requestId = envelope.request.requestId();
        // The claim is taken before the receipt is looked up: in the other order another holder
        // could write one between the check and the write. No claim means that its holder answers.
        const std::unique_ptr<ViewerOvrikBridgeStore::Claim> claim = store.claim(requestId);
        if (!claim || (onlyWithoutReceipt && store.hasReceipt(requestId)))
            return;
        store.receiptNow(requestId, ovrikFailureReceipt(ovrik_failures::interrupted()));
    } catch (...) {
        // A request that cannot be read would get its "error" receipt from a run; none is made now.
    }
}

// Store and path are taken by value: they live in the coroutine's frame and outlast the caller's
// arguments across the suspensions.
QCoro::Task<std::optional<ViewerOvrikEnvelope>> ViewerOvrikBridgeService::readOrReject(
    ViewerOvrikBridgeStore store, QString path)
{
    // Keeps the failure beyond the catch blocks, since the rejection below has to be awaited and
    // co_await is not allowed inside a handler.
    std::optional<ViewerOvrikBridgeException> rejection;
    try {
        QCoro::Task<ViewerOvrikEnvelope> reading = store.read(path);
        co_return co_await reading;
    } catch (const ViewerOvrikBridgeException &failure) {
        rejection = failure;
    } catch (...) {
        // Malformed UTF-8 or JSON, a file-system failure.
        rejection = ovrik_failures::unreadableRequest();
    }
    // Answered under the claim taken with the request, which goes with the answer.
    const std::unique_ptr<ViewerOvrikBridgeStore::Claim> claim = store.takeHeld(path);
    try {
        QCoro::Task<> rejecting = store.reject(path, *rejection);
        co_await rejecting;
    } catch (...) {
        // There may be no held claim. With one, it is left for the next start, as no receipt
        // exists yet; the exception then goes on to the caller.
        if (claim)
            claim->leaveForNextStart();
        throw;
    }
    // An empty result tells the caller that the request has its receipt and needs nothing more.
    co_return std::nullopt;
}

bool ViewerOvrikBridgeService::answerBusy(const ViewerOvrikBridgeStore &store, const QString &path)
{
    try {
        const ViewerOvrikEnvelope envelope = store.readNow(path);
        const std::unique_ptr<ViewerOvrikBridgeStore::Claim> claim = store.claim(envelope.request.requestId());
        // Without the claim another holder writes the receipt, and the request still counts as
        // answered.
        if (claim)
            store.receiptNow(envelope.request.requestId(), ovrikFailureReceipt(ovrik_failures::viewerBusyWithRequests()));
        return true;
    } catch (...) {
        // Any exception ends here, from the claim or the receipt as well as from reading the file.
        return false;
    }
}

void ViewerOvrikBridgeService::checkArtifactSize(qint64 byteLength)
{
    // 1024 * 1024 * 1024 bytes, the limit itself included: 1073741824 passes, 1073741825 and 0
    // throw.
    constexpr qint64 kMaxPackageBytes = 1073741824;
    if (byteLength < 1 || byteLength > kMaxPackageBytes)
        throw ovrik_failures::packageTooLarge();
}

void ViewerOvrikBridgeService::holdTakenRequests(WindowsOvrikBridge &channel, ViewerOvrikBridgeStore store)
{
    // The callback owns its copy of the store, so it works after this function has returned.
    channel.setOnTaking([store = std::move(store)](const WindowsOvrikBridgeLaunch &launch) {
        static_cast<void>(store.hold(launch.path));
    });
}

void ViewerOvrikBridgeService::answerStrandedRequests(const ViewerOvrikBridgeStore &store, const QString &launchPath)
{
    if (!QFileInfo(store.folder()).isDir())
        return;
    const QString launchName = QFileInfo(launchPath).fileName();
    // The request id is the file name without its five-character ending: "abc.json" gives "abc".
    // Any other name, or an empty path, gives an empty id.
    const QString launchId = launchName.endsWith(QStringLiteral(".json")) ? launchName.chopped(5) : QString();
    try {
        static_cast<void>(store.answerStrandedClaims(ovrikFailureReceipt(ovrik_failures::interrupted()), launchId));
    } catch (...) {
    }
}

void ViewerOvrikBridgeService::answerUnreadHandOvers(const ViewerOvrikBridgeStore &store)
{
    if (!QFileInfo(store.folder()).isDir())
        return;
    try {
        static_cast<void>(
            store.answerUnreadHandOvers(ovrikFailureReceipt(ovrik_failures::interrupted()), OvrikProcessIdentity::current()));
    } catch (...) {
    }
}

QCoro::Task<> ViewerOvrikBridgeService::handle(QString path, bool background, bool onlyWithoutReceipt)
{
    // Empty when no shared_ptr owns the service. That is found before anything is queued, as the
    // drain needs this pointer to keep the service alive.
    std::shared_ptr<ViewerOvrikBridgeService> self = weak_from_this().lock();
    if (!self)
        throw StateError(QStringLiteral("The bridge service must be owned by a shared pointer."));
    if (m_closed) {
        answerAsInterrupted(*m_store, path, onlyWithoutReceipt);
        co_return;
    }
    Completion completion;
    // The queue gets a copy of the completion that shares its state with the local one, so
    // finish() in the drain reaches the co_await below.
    m_pending.push_back(Pending { std::move(path), background, onlyWithoutReceipt, completion });
    // One drain at a time is what keeps requests from overlapping. The flag is set before the call
    // because a QCoro task starts running at once and may take requests, or even end, before
    // drain() returns.
    if (!m_draining) {
        m_draining = true;
        [[maybe_unused]] QCoro::Task<> draining = drain(std::move(self));
    }
    // Does not suspend when the drain has already finished this request; a failure of the request
    // is rethrown here.
    co_await completion;
}

// A static function with the owner as a parameter: the pointer lives in the coroutine's frame and
// holds the service until the queue is empty, even when its last outside holder lets go.
QCoro::Task<> ViewerOvrikBridgeService::drain(std::shared_ptr<ViewerOvrikBridgeService> self)
{
    while (!self->m_pending.empty() && !self->m_closed) {
        // Taken out of the queue before it runs, so answerUnfinished() meets the running request
        // through its claim and does not answer it a second time as a queued one.
        Pending next = std::move(self->m_pending.front());
        self->m_pending.pop_front();
        std::exception_ptr failure;
        try {
            QCoro::Task<> handling = self->handleRequest(next.path, next.background, next.onlyWithoutReceipt);
            co_await handling;
        } catch (...) {
            // Kept for this request's waiter; the loop goes on to the next request.
            failure = std::current_exception();
        }
        next.completion.finish(std::move(failure));
    }
    // Nothing is awaited between the loop's last check and this line, so on the UI thread a new
    // request is either seen by the loop or starts a new drain.
    self->m_draining = false;
}

QCoro::Task<> ViewerOvrikBridgeService::handleRequest(QString path, bool background, bool onlyWithoutReceipt)
{
    QCoro::Task<std::optional<ViewerOvrikEnvelope>> reading = readOrReject(*m_store, path);
    std::optional<ViewerOvrikEnvelope> envelope = co_await reading;
    // readOrReject() has written the rejection already.
    if (!envelope)
        co_return;

    RequestState state { std::move(*envelope), background };
    // Carries the failure out of the handlers, where the receipt could not be awaited.
    std::optional<ViewerOvrikBridgeException> failure;
    // The claim is held until the receipt is written (or the request is answered as interrupted).
    struct Running
    {
        // Its destructor clears claim and id on every way out, the early returns and a failed
        // receipt included; a claim left behind would make the request look as if it were still
        // running.
        ViewerOvrikBridgeService *service;
        ~Running()
        {
            service->m_runningClaim.reset();
            service->m_runningId.clear();
        }
    } runningScope { this };
    try {
        m_runningClaim = m_store->claim(state.envelope.request.requestId());
        // Held elsewhere: the holder writes the receipt, so this run ends without one.
        if (!m_runningClaim)
            co_return;
        m_runningId = state.envelope.request.requestId();
        // Checked under the claim: nobody writes the request's receipt meanwhile.
        if (onlyWithoutReceipt && m_store->hasReceipt(state.envelope.request.requestId()))
            co_return;
        QCoro::Task<> running = run(state);
        co_await running;
    } catch (const ViewerOvrikBridgeException &error) {
        failure = error;
    } catch (...) {
        // Anything that is not a bridge failure, such as a network or parsing error, is reported
        // as the cloud being unavailable.
        failure = ovrik_failures::cloudUnavailable();
    }
    if (failure) {
        // Outside the try block: when the receipt itself cannot be written, the exception reaches
        // the waiter of handle() through the drain.
        QCoro::Task<> writing = answer(state, ovrikFailureReceipt(*failure));
        co_await writing;
    }
}

QCoro::Task<> ViewerOvrikBridgeService::answer(const RequestState &state, Json fields)
{
    if (m_closed)
        co_return;
    QCoro::Task<> writing = m_store->receipt(state.envelope, std::move(fields));
    co_await writing;
}

QCoro::Task<> ViewerOvrikBridgeService::run(RequestState &state)
{
    const ViewerOvrikRequest &request = state.envelope.request;
    const QString &action = request.action();
    // Opening needs a window, so a background launch is refused before the account or the store is
    // consulted.
    if (state.background && action == u"open")
        throw ovrik_failures::requiresInteraction();

    // Without a cloud service there is no account either, and both cases end as a missing sign-in.
    const std::optional<ViewerCloudAccount> account = m_cloud ? m_cloud->account() : std::nullopt;
    if (!account)
        throw ovrik_failures::needsSignIn();
    state.account = *account;

    QCoro::Task<QList<Json>> reading = m_store->grants();
    state.records = co_await reading;
    state.record = ovrik_records::findMatching(state.records, request);

    // Opening takes its own path: the read-only and account checks and the project listing below
    // are for connect and sync.
    if (action == u"open") {
        QCoro::Task<> opening = openReadOnly(state);
        co_await opening;
        co_return;
    }
    // An existing connection must be writable and belong to the signed-in account. Without one a
    // sync fails, while a connect goes on and makes it.
    if (state.record >= 0) {
        const Json &record = state.records.at(state.record);
        if (ovrik_records::isReadOnly(record))
            throw ovrik_failures::readOnly();
        if (ovrik_records::requireText(record, "accountId") != state.account.id)
            throw ovrik_failures::otherAccount();
    } else if (action == u"sync") {
        throw ovrik_failures::unknownConnection();
    }

    // Listed before connect(), which offers the account's projects for the choice.
    QCoro::Task<QList<ViewerCloudProject>> listing = listProjects(state);
    state.projects = co_await listing;
    if (state.record < 0) {
        QCoro::Task<> connecting = connect(state);
        co_await connecting;
    }
    QCoro::Task<> preparing = prepare(state);
    co_await preparing;
}

// Called again after awaits, since the account can change during any of them. Being signed out
// counts as a change too.
void ViewerOvrikBridgeService::requireSameAccount(const RequestState &state) const
{
    // Answered already: nothing more is done for it.
    if (m_closed)
        throw ovrik_failures::interrupted();
    const std::optional<ViewerCloudAccount> current = m_cloud ? m_cloud->account() : std::nullopt;
    if (!current || current->id != state.account.id)
        throw ovrik_failures::accountChanged();
}

QCoro::Task<QList<ViewerCloudProject>> ViewerOvrikBridgeService::listProjects(const RequestState &state)
{
    QCoro::Task<QList<ViewerCloudProject>> listing = m_cloud->listProjects();
    QList<ViewerCloudProject> projects = co_await listing;
    // Checked after the wait and before the list is handed out, so projects listed under another
    // account do not reach the state.
    requireSameAccount(state);
    co_return projects;
}

std::optional<ViewerCloudProject> ViewerOvrikBridgeService::ownProject(
    const RequestState &state, const QString &projectId)
{
    for (const ViewerCloudProject &project : state.projects) {
        // Both must match: a listed project whose latest revision belongs to another user is
        // passed over.
        if (project.projectId == projectId && project.latest.userId == state.account.id)
            return project;
    }
    return std::nullopt;
}

QCoro::Task<> ViewerOvrikBridgeService::changeRecord(RequestState &state, std::function<void(Json &record)> change)
{
    // Needs a matching record, so state.record must not be -1. A copy, because it identifies the
    // record in the stored list and replaces it there if it has gone.
    const Json known = state.records.at(state.record);
    qsizetype index = -1;
    // The lambda refers to locals of this frame, which stays alive while the change is awaited.
    QCoro::Task<QList<Json>> changing = m_store->changeGrants([&](QList<Json> &records) {
        // The index in the state may be outdated: a record at 2 here can be at 1 in the store
        // after another process removed an earlier one.
        index = ovrik_records::indexOfSame(records, known);
        if (index < 0) {
            records.append(known);
            index = records.size() - 1;
        }
        change(records[index]);
    });
    state.records = co_await changing;
    // Set together with the list, as the index is valid only for the records as just written.
    state.record = index;
}

bool ViewerOvrikBridgeService::isProjectBusy(const QString &projectId) const
{
    // Without the callback the project counts as busy, so nothing is changed behind a page that
    // cannot be asked.
    return m_callbacks.isProjectBusy ? m_callbacks.isProjectBusy(projectId) : true;
}

