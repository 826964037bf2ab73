#pragma once

#include "cloud/viewer_cloud_gateway.h"
#include "cloud/viewer_cloud_records.h"
#include "contract/timestamp.h"
#include "src/ovrik/viewer_ovrik_bridge_result.h"
#include "src/ovrik/viewer_ovrik_bridge_store.h"
#include "src/ovrik/viewer_ovrik_connection_choice.h"
#include "src/ovrik/viewer_ovrik_envelope.h"
#include "src/ovrik/viewer_ovrik_room_mappings.h"

#include <QList>
#include <QString>
#include <nlohmann/json.hpp>
#include <qcorotask.h>

#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ViewerTeamGateway;
class WindowsOvrikBridge;
class ViewerTeamDownloadGateway;

// Carries out Ovrik requests one at a time, in the order they arrive, and answers each with exactly
// one receipt in the bridge folder. A request runs only under its claim (ViewerOvrikBridgeStore::
// claim): one that another process, or an earlier run here, still holds is left to its holder, which
// writes the receipt. Every change of the connection store is a read-modify-write under the store's
// lock, so records that other processes wrote meanwhile are kept.
//
// UI thread. The service is owned through a shared_ptr: while requests are queued or running, the
// queue holds the service itself, so its holder may let go at any time and the requests still end
// with their receipts. The callbacks may therefore be called after the page that gave them is gone;
// they must stay safe to call then. The cloud is reached only through the gateway; the clock gives
// the times the service writes (the package builder calls it on its worker thread).
class ViewerOvrikBridgeService : public std::enable_shared_from_this<ViewerOvrikBridgeService>
{
public:
    using Json = nlohmann::ordered_json;
    using Clock = std::function<Timestamp()>;

    // What the service asks of the page. A callback left unset answers as a page that cannot take
    // the request.
    struct Callbacks
    {
        // True while the page cannot take a request for that cloud project (it is blocked, or a
        // tab holding the project has unsaved edits).
        std::function<bool(const QString &cloudProjectId)> isProjectBusy;
        // Shows the connection dialog for the request, offering the account's own projects; none
        // when the user dismisses it. Fails with the bridge failure "busy" when no dialog can be shown.
        std::function<QCoro::Task<std::optional<ViewerOvrikConnectionChoice>>(
            ViewerOvrikRequest request, QList<ViewerCloudProject> projects)>
            confirmConnection;
        // Opens the result's project in the page at the selected room's space; fails with a
        // ViewerOvrikBridgeException.
        std::function<QCoro::Task<>(ViewerOvrikBridgeResult result)> openRoom;
    };

    // `cloudService` is none without cloud; the team gateways are none without the real cloud
    // service (they serve the opening of rooms).
    ViewerOvrikBridgeService(std::shared_ptr<const ViewerOvrikBridgeStore> store,
        std::shared_ptr<ViewerCloudGateway> cloudService, Callbacks callbacks,
        std::shared_ptr<ViewerTeamGateway> teamGateway = {},
        std::shared_ptr<ViewerTeamDownloadGateway> teamDownloadGateway = {}, Clock clock = &Timestamp::now);
    ~ViewerOvrikBridgeService();

    ViewerOvrikBridgeService(const ViewerOvrikBridgeService &) = delete;
    ViewerOvrikBridgeService &operator=(const ViewerOvrikBridgeService &) = delete;

    // Queues one request file; `background` is true for a launch without a visible window. The
    // request runs after every request queued before it has ended. The task completes when this
    // request's receipt has been written (or, for a file that is no request of the bridge folder,
    // when it was found to need none) and fails only when no receipt could be written. A failure
    // never stops the queue. With `onlyWithoutReceipt` a request whose id has a receipt already
    // ends at once, without a new one. The service must be owned by a shared_ptr.
    QCoro::Task<> handle(QString path, bool background, bool onlyWithoutReceipt = false);

    // Before the process ends (its window closed, a signal, the update hand-over): every request a
    // service took and did not finish, running or queued, and every request the process holds but
    // gave to no service (ViewerOvrikBridgeStore::hold), gets a "pending" receipt now, without a
    // wait; the services then take nothing more (a later request is answered the same way at once)
    // and write no further receipt of their own. The tasks of queued requests fail (with the
    // interruption); that of the running one ends only if it is resumed. UI thread.
    static void answerUnfinishedRequests();
    // The same answer for one request file this process took but gave to no service; nothing when
    // it cannot be read, another process holds its claim, or `onlyWithoutReceipt` and it has a receipt.
    static void answerAsInterrupted(const ViewerOvrikBridgeStore &store, const QString &path, bool onlyWithoutReceipt);
    // Every request the channel takes is held in `store` (ViewerOvrikBridgeStore::hold) before the
    // channel answers it, so that a process which dies before a service claims it leaves a claim
    // that the next start answers.
    static void holdTakenRequests(WindowsOvrikBridge &channel, ViewerOvrikBridgeStore store);
    // At a start: the requests that a process which died took and left without a receipt are
    // answered the same way, so that Ovrik repeats them; none is run from here. The request of the
    // starting process's own launch (`launchPath`, may be empty) is left to that launch. Failures
    // are dropped; a bridge folder that does not exist is not made.
    static void answerStrandedRequests(const ViewerOvrikBridgeStore &store, const QString &launchPath);
    // For a process whose channel has closed as it ends: the requests handed over to it whose line
    // it never read are answered the same way, so that each gets its one receipt now rather than
    // from a start after this process has gone. Failures are dropped.
    static void answerUnreadHandOvers(const ViewerOvrikBridgeStore &store);
    // A start whose request the running viewer refused (its channel is full) answers it "busy" at
    // once, under its claim, instead of running it without the viewer's session. False when the
    // request cannot be read (a run then rejects it); true also when another process holds it.
    static bool answerBusy(const ViewerOvrikBridgeStore &store, const QString &path);
    // Reads the request file; one that cannot be read gets its "error" receipt (ViewerOvrikBridgeStore::
    // reject), written under the claim this process took with the request, which then goes (left for
    // the next start when no receipt can be written), and none is given.
    static QCoro::Task<std::optional<ViewerOvrikEnvelope>> readOrReject(ViewerOvrikBridgeStore store, QString path);

    const ViewerOvrikBridgeStore &store() const { return *m_store; }
    const std::shared_ptr<ViewerCloudGateway> &cloudService() const { return m_cloud; }
    const std::shared_ptr<ViewerTeamGateway> &teamGateway() const { return m_teamGateway; }
    const std::shared_ptr<ViewerTeamDownloadGateway> &teamDownloadGateway() const { return m_teamDownloadGateway; }

    // A package must be 1 to 1073741824 bytes; else package_limit.
    static void checkArtifactSize(qint64 byteLength);

private:
    // The end of one queued request, which its handle() task waits for. Copies share one state (the
    // coroutine machinery may await a copy). Waiters are resumed at once, in the drain's stack, which
    // holds the service.
    class Completion
    {
    public:
        bool await_ready() const noexcept { return m_state->done; }
        void await_suspend(std::coroutine_handle<> waiter) { m_state->waiters.push_back(waiter); }
        void await_resume() const
        {
            if (m_state->failure)
                std::rethrow_exception(m_state->failure);
        }

        void finish(std::exception_ptr failure)
        {
            m_state->done = true;
            m_state->failure = std::move(failure);
            for (std::coroutine_handle<> waiter : std::exchange(m_state->waiters, {}))
                waiter.resume();
        }

    private:
        struct State
        {
            bool done = false;
            std::exception_ptr failure;
            std::vector<std::coroutine_handle<>> waiters;
        };
        std::shared_ptr<State> m_state = std::make_shared<State>();
    };
    struct Pending
    {
        QString path;
        bool background = false;
        bool onlyWithoutReceipt = false;
        Completion completion;
    };

    // What one request keeps between its steps. Lives in the frame of the request's coroutine.
    struct RequestState
    {
        ViewerOvrikEnvelope envelope;
        bool background = false;
        // The account signed in when the request started; only its id is compared.
        ViewerCloudAccount account;
        QList<Json> records;
        // The record that matches the request (the connection, once made); -1 for none.
        qsizetype record = -1;
        // The account's listed cloud projects.
        QList<ViewerCloudProject> projects;
        bool nameMatching = false;
        QString projectId;
        ViewerOvrikRoomMappings mappings;
        Json completed;
        std::optional<ViewerCloudProject> project;
    };

    static QCoro::Task<> drain(std::shared_ptr<ViewerOvrikBridgeService> self);
    // One request: read it, run it, and write its receipt.
    QCoro::Task<> handleRequest(QString path, bool background, bool onlyWithoutReceipt);
    // Steps 2 to 10 and what follows; writes the success receipt itself.
    QCoro::Task<> run(RequestState &state);
    // A new connection (connect without a matching record).
    QCoro::Task<> connect(RequestState &state);
    // Preparing the pass over the rooms, up to running it.
    QCoro::Task<> prepare(RequestState &state);
    // Creating the new cloud project of a connection.
    QCoro::Task<> createProject(RequestState &state);
    // The pass over the rooms and the finishing steps, and the open action.
    QCoro::Task<> passOverRooms(RequestState &state);
    // One attempt of the pass; true when its publish lost against a newer head.
    QCoro::Task<bool> passAttempt(RequestState &state, bool nameMatching);
    QCoro::Task<> finish(RequestState &state);
    QCoro::Task<> openReadOnly(RequestState &state);
    // Changes the request's record in the store as the store is now, under its lock: the record is
    // found again by its identity (put back when it has gone); the records as written become the
    // state's. `change` gets the record as stored.
    QCoro::Task<> changeRecord(RequestState &state, std::function<void(Json &record)> change);
    // Writes the request's receipt, unless the service has answered its requests as interrupted.
    QCoro::Task<> answer(const RequestState &state, Json fields);
    void answerUnfinished();

    // The account check: the gateway's account must still have the request's account id.
    void requireSameAccount(const RequestState &state) const;
    // The same check of the open action, with its own message.
    void requireSameAccountWhileOpening(const RequestState &state) const;
    // The team gateways the open action uses: the given ones, else those of the cloud service.
    ViewerTeamGateway *openingTeamGateway() const;
    ViewerTeamDownloadGateway *openingDownloadGateway() const;
    QCoro::Task<QList<ViewerCloudProject>> listProjects(const RequestState &state);
    // The listed project with that id owned by the account.
    static std::optional<ViewerCloudProject> ownProject(const RequestState &state, const QString &projectId);
    bool isProjectBusy(const QString &projectId) const;

    std::shared_ptr<const ViewerOvrikBridgeStore> m_store;
    std::shared_ptr<ViewerCloudGateway> m_cloud;
    Callbacks m_callbacks;
    std::shared_ptr<ViewerTeamGateway> m_teamGateway;
    std::shared_ptr<ViewerTeamDownloadGateway> m_teamDownloadGateway;
    Clock m_clock;

    // The requests waiting for their turn, oldest first; the running one is not among them.
    std::deque<Pending> m_pending;
    bool m_draining = false;
    // The running request's id and claim, from its claim until its receipt.
    QString m_runningId;
    std::unique_ptr<ViewerOvrikBridgeStore::Claim> m_runningClaim;
    // Set once the process ends: the unfinished requests have their receipts.
    bool m_closed = false;
};
