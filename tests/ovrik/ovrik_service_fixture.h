#pragma once

// The bridge service over a fake cloud gateway and a bridge folder in a fresh temporary folder, with
// page callbacks that record what they were asked and answer as the test says.

#include "src/ovrik/viewer_ovrik_bridge_service.h"
#include "tests/ovrik/ovrik_bridge_fixture.h"
#include "tests/support/await_blocking.h"
#include "tests/support/event_loop_wait.h"
#include "tests/support/fake_cloud_gateway.h"

#include <QSet>

namespace ovrik_service_fixture {

using namespace ovrik_fixture;
// Declared here, so that a test folder's own constants of these names (page tests have a kProjectId)
// never make them ambiguous.
using ovrik_fixture::kCompanyId;
using ovrik_fixture::kConnectionId;
using ovrik_fixture::kHallId;
using ovrik_fixture::kKitchenId;
using ovrik_fixture::kOtherRequestId;
using ovrik_fixture::kProjectId;
using ovrik_fixture::kRequestId;

inline const QString kAccountId = QStringLiteral("00000000-0000-4000-8000-0000000000a1");
inline const QString kOtherAccountId = QStringLiteral("00000000-0000-4000-8000-0000000000b2");
inline const QString kLinkedProjectId = QStringLiteral("hisa-novak");
// What a new cloud project of the request's source project is called.
inline const QString kNewProjectId = QStringLiteral("ovrik-") + kProjectId;
inline const QString kLivingRoomId = QStringLiteral("0c0c0c0c-0000-4000-8000-000000000003");
// The clock the service is given.
inline const Timestamp kNow = Timestamp::parseIso8601(u"2026-03-04T05:06:07.089Z").value();

inline ViewerCloudAccount account(const QString &id)
{
    return ViewerCloudAccount { id, id.right(2) + QStringLiteral("@zorvel.test"), ViewerSessionVerification::verified };
}

inline ViewerCloudProject cloudProject(const QString &id, const QString &name, const QString &owner = kAccountId)
{
    ViewerCloudBackup latest;
    latest.id = id + QStringLiteral("-r1");
    latest.userId = owner;
    latest.projectId = id;
    latest.projectName = name;
    latest.revisionKey = latest.id;
    latest.byteLength = 100;
    latest.sha256 = QString(64, u'a');
    ViewerCloudProject project;
    project.projectId = id;
    project.projectName = name;
    project.latest = latest;
    project.revisions = { latest };
    return project;
}

inline Json room(const QString &id, const char *name, int sortOrder)
{
    return Json { { "id", utf8(id) }, { "name", name }, { "sortOrder", sortOrder } };
}

// A version-4 UUID numbered `index`.
inline QString numberedUuid(int index)
{
    return QStringLiteral("%1-0000-4000-8000-%2")
        .arg(index, 8, 16, QLatin1Char('0'))
        .arg(index, 12, 16, QLatin1Char('0'));
}

// A request of the action for the source project with three rooms, without a connection id.
inline Json request(const char *action, const QString &requestId = kRequestId)
{
    return Json { { "schemaVersion", 1 }, { "requestId", utf8(requestId) }, { "action", action },
        { "companyId", utf8(kCompanyId) }, { "sourceProjectId", utf8(kProjectId) }, { "projectName", "Hiša Novak" },
        { "rooms",
            Json::array({ room(kKitchenId, "Kuhinja", 20), room(kHallId, "Hodnik", 10),
                room(kLivingRoomId, "Dnevna soba", 30) }) } };
}

inline Json withConnection(Json value, const QString &connectionId = kConnectionId)
{
    value["connectionId"] = utf8(connectionId);
    return value;
}

inline Json connectRequest(const QString &requestId = kRequestId)
{
    return request("connect", requestId);
}

inline Json syncRequest(const QString &requestId = kRequestId)
{
    return withConnection(request("sync", requestId));
}

inline Json openRoomRequest(const QString &requestId = kRequestId)
{
    Json value = withConnection(request("open", requestId));
    value["selectedRoomId"] = utf8(kKitchenId);
    return value;
}

// A connection record as connect makes it.
inline Json connection(const QString &accountId = kAccountId, const QString &projectId = kLinkedProjectId)
{
    return Json { { "connectionId", utf8(kConnectionId) }, { "companyId", utf8(kCompanyId) },
        { "sourceProjectId", utf8(kProjectId) }, { "accountId", utf8(accountId) },
        { "zorvelProjectId", utf8(projectId) }, { "roomMappings", Json::object() }, { "initialNameMatching", false } };
}

// "<status> <code>: <message>" of a receipt.
inline QString outcomeOfReceipt(const Json &receipt)
{
    if (!receipt.is_object())
        return QStringLiteral("no receipt");
    return QString::fromStdString(receipt.value("status", std::string()) + ' ' + receipt.value("code", std::string())
        + ": " + receipt.value("message", std::string()));
}

inline QString pending(const char *code, const char16_t *message)
{
    return QStringLiteral("pending ") + QLatin1String(code) + QStringLiteral(": ") + QString::fromUtf16(message);
}

inline QString error(const char *code, const char16_t *message)
{
    return QStringLiteral("error ") + QLatin1String(code) + QStringLiteral(": ") + QString::fromUtf16(message);
}

inline const QString kCloudUnavailable
    = pending("cloud_unavailable", u"Povezava z Zorvel Cloud trenutno ni uspela. Ovrik bo zahtevo ponovil.");

inline const QString kConnected = QStringLiteral("connected : Projekt in prostori so usklajeni z Zorvel Cloud.");
inline const QString kSynced = QStringLiteral("synced : Projekt in prostori so usklajeni z Zorvel Cloud.");

// Runs a task and notes its end (or failure) in a log.
inline QCoro::Task<> noteEnd(QCoro::Task<> task, QStringList *log, QString label)
{
    try {
        co_await task;
        log->append(label);
    } catch (...) {
        log->append(label + QStringLiteral(" failed"));
    }
}

} // namespace ovrik_service_fixture

class OvrikServiceTest : public ::testing::Test
{
protected:
    using Choice = ViewerOvrikConnectionChoice;

    void SetUp() override
    {
        awaitBlocking(store->initialize());
        cloud->publishFolder = copies.path();
        cloud->setAccount(ovrik_service_fixture::account(ovrik_service_fixture::kAccountId));
    }

    // A new service over the fake gateway (none when `withCloud` is false), with the recording
    // callbacks; also kept as `service`.
    std::shared_ptr<ViewerOvrikBridgeService> makeService(bool withCloud = true)
    {
        ViewerOvrikBridgeService::Callbacks callbacks;
        callbacks.isProjectBusy = [this](const QString &projectId) {
            busyQuestions.append(projectId);
            return busyProjects.contains(projectId);
        };
        callbacks.confirmConnection = [this](ViewerOvrikRequest request, QList<ViewerCloudProject> projects) {
            return confirm(std::move(request), std::move(projects));
        };
        callbacks.openRoom = [this](ViewerOvrikBridgeResult result) { return open(std::move(result)); };
        service = std::make_shared<ViewerOvrikBridgeService>(store, withCloud ? cloud : nullptr, std::move(callbacks),
            teams, teamDownloads, [] { return ovrik_service_fixture::kNow; });
        return service;
    }

    QString requestFile(const Json &value) const
    {
        return store->requests() + u'/' + QString::fromStdString(value.at("requestId").get<std::string>())
            + QStringLiteral(".json");
    }

    // Writes the request into the requests folder; gives its path.
    QString put(const Json &value)
    {
        const QString path = requestFile(value);
        ovrik_fixture::writeFile(path, ovrik_fixture::bytesOf(value));
        return path;
    }

    Json receiptFor(const QString &requestId) const
    {
        const QByteArray bytes
            = ovrik_fixture::readFile(store->requests() + u'/' + requestId + QStringLiteral(".receipt.json"));
        return bytes.isEmpty() ? Json() : Json::parse(bytes.toStdString());
    }

    // Handles the request (writing it first) with the service, made when there is none; gives the
    // receipt's outcome.
    QString handle(const Json &value, bool background = false)
    {
        if (!service)
            makeService();
        awaitBlocking(service->handle(put(value), background));
        return receiptOutcome(value);
    }

    QString receiptOutcome(const Json &value) const
    {
        return ovrik_service_fixture::outcomeOfReceipt(
            receiptFor(QString::fromStdString(value.at("requestId").get<std::string>())));
    }

    QString storeFile() const { return store->folder() + QStringLiteral("/connections-v1.json"); }
    QByteArray storeBytes() const { return ovrik_fixture::readFile(storeFile()); }
    void saveRecords(const QList<Json> &records) { awaitBlocking(store->saveGrants(records)); }
    QList<Json> records() { return awaitBlocking(store->grants()); }

    QCoro::Task<std::optional<Choice>> confirm(ViewerOvrikRequest request, QList<ViewerCloudProject> projects)
    {
        dialogs.append(projects);
        dialogRequests.append(request.requestId());
        if (dialog)
            co_return dialog(projects);
        co_return Choice {};
    }

    QCoro::Task<> open(ViewerOvrikBridgeResult result)
    {
        opened.append(result.projectId());
        openedResults.append(result);
        co_return;
    }

    // Commits a created project into the fake library as the server would, and keeps a copy of the
    // file and of the connection store as they were at the call.
    void acceptCreates()
    {
        cloud->onCreateProjectPackage = [this](FakeCloudGateway::CreateCall call) { return created(std::move(call)); };
    }

    QCoro::Task<ViewerCloudBackup> created(FakeCloudGateway::CreateCall call)
    {
        storeAtCreate = storeBytes();
        createdCopy = copies.path() + QStringLiteral("/created-%1.zorvel").arg(cloud->createCalls.size());
        QFile::copy(call.file, createdCopy);
        if (onCreate)
            onCreate(call);
        if (createFailure)
            std::rethrow_exception(createFailure);
        ViewerCloudProject project = ovrik_service_fixture::cloudProject(call.projectId, call.projectName);
        project.latest.sha256 = call.sha256;
        project.latest.byteLength = call.byteLength;
        project.revisions = { project.latest };
        cloud->library.projects.append(project);
        // Later downloads of the new head answer with its file.
        cloud->publishedFiles.insert(call.sha256, createdCopy);
        co_return project.latest;
    }

    QTemporaryDir temporary;
    QTemporaryDir copies;
    QString root = QFileInfo(temporary.path()).canonicalFilePath();
    ScopedEnvironmentVariable localAppData { "LOCALAPPDATA", QFile::encodeName(root) };
    std::shared_ptr<ViewerOvrikBridgeStore> store = std::make_shared<ViewerOvrikBridgeStore>();
    std::shared_ptr<FakeCloudGateway> cloud = std::make_shared<FakeCloudGateway>();
    std::shared_ptr<ViewerOvrikBridgeService> service;
    // The team gateways the service is made with (none unless a test sets them).
    std::shared_ptr<ViewerTeamGateway> teams;
    std::shared_ptr<ViewerTeamDownloadGateway> teamDownloads;

    // The page's answers and what it was asked.
    QSet<QString> busyProjects;
    QStringList busyQuestions;
    std::function<std::optional<Choice>(const QList<ViewerCloudProject> &)> dialog;
    QList<QList<ViewerCloudProject>> dialogs;
    QStringList dialogRequests;
    QStringList opened;
    QList<ViewerOvrikBridgeResult> openedResults;

    // Creating projects (acceptCreates).
    std::function<void(const FakeCloudGateway::CreateCall &)> onCreate;
    std::exception_ptr createFailure;
    QByteArray storeAtCreate;
    QString createdCopy;
};
