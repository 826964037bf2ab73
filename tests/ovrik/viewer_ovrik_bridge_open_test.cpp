/*
 * Checks how an open request finds its project: through a stored record when the account owns the
 * project, or through a team share when the request names one. A test arranges the cloud's head
 * revision, the stored records and the fake team side, then passes a request to handle() and
 * compares the returned text. After that it looks at the receipt, the stored records, the results
 * given to the open callback and the fake's lists of opens and releases. Refused opens must leave
 * no store file, and a shared project that was opened must be released even when the open fails
 * later.
 */
#include "tests/ovrik/ovrik_pass_fixture.h"

#include "src/teams/viewer_team_gateways.h"
#include "src/teams/viewer_team_service.h"

using namespace ovrik_pass_fixture;

namespace {

const QString kSharedProjectId = QStringLiteral("tuji-projekt");
// The form in which handle() reports an outcome: the status, then the message shown for it.
const QString kOpened = QStringLiteral("opened : Prostor je odprt za ogled v Zorvel Viewerju.");

// The team side of the cloud: the account it answers for, the shares it lists, and opened
// projects made of a file the test gives; each release is noted.
class FakeOvrikTeams : public ViewerTeamGateway, public ViewerTeamDownloadGateway
{
public:
    std::optional<QString> currentAccountId() const override { return accountId; }
    QCoro::Task<ViewerTeamOverview> listTeams() override { co_return ViewerTeamOverview {}; }
    QCoro::Task<QList<ViewerTeamSharedProject>> listSharedProjects() override
    {
        // The hook runs before the answer is copied, so a test can change state in the middle of a
        // listing, such as switching the cloud's account.
        if (onList)
            onList();
        // A copy: the list is answered again by the next call.
        QList<ViewerTeamSharedProject> answer = shared;
        co_return answer;
    }
    QCoro::Task<ViewerTeamSharedProject> resolveSharedProject(QString, QString, QString) override
    {
        // The unreachable co_return is what makes this function a coroutine. The exception
        // therefore travels in the task to whoever awaits it, instead of leaving the call
        // directly.
        throw std::runtime_error("not used");
        co_return ViewerTeamSharedProject {};
    }
    QCoro::Task<std::shared_ptr<ViewerTeamOpenedProject>> openSharedProject(
        ViewerTeamSharedProject project, ViewerTeamDownloadProgress = {}) override
    {
        openCalls.append(project.project.projectId);
        // The id is copied before `project` is moved into the opened project. The release callback
        // keeps a plain pointer to `releases`, so this fake has to outlive the projects it hands
        // out.
        QStringList *released = &releases;
        const QString id = project.project.projectId;
        co_return std::make_shared<ViewerTeamOpenedProject>(
            std::move(project), file, [released, id]() -> QCoro::Task<> {
                released->append(id);
                co_return;
            });
    }

    // Empty stands for a team service that answers for no account.
    std::optional<QString> accountId;
    QList<ViewerTeamSharedProject> shared;
    std::function<void()> onList;
    // One file serves whichever share is opened; the project id in the share does not select it.
    QString file;
    // Opens and releases are listed separately, so that a test can match them: an id in the first
    // without its counterpart in the second is a copy still held.
    QStringList openCalls;
    QStringList releases;
};

ViewerTeamSharedProject sharedBy(const QString &teamId, const QString &projectId = kSharedProjectId)
{
    // The owner is the other account, so the project can be reached only as a share and not as the
    // account's own.
    ViewerTeamSharedProject project;
    project.teamId = teamId;
    project.teamName = QStringLiteral("Ekipa ") + teamId;
    project.project.ownerId = kOtherAccountId;
    project.project.projectId = projectId;
    project.project.projectName = QStringLiteral("Hiša Novak");
    return project;
}

// An open in the shared form of the shared project, every room mapped, the kitchen to `spaceId`.
Json sharedOpen(const QString &requestId = kRequestId, const QString &spaceId = QStringLiteral("s1"))
{
    Json value = openRoomRequest(requestId);
    value["zorvelProjectId"] = utf8(kSharedProjectId);
    // Only the kitchen's space can be varied. "s2" and "s3" do not occur in the revision made by
    // shareProject, which holds "s1" alone, yet the open succeeds; with "s9" for the kitchen it is
    // refused. The mappings of the rooms that are not being opened may thus name spaces the
    // revision lacks.
    value["roomMappings"]
        = Json::array({ Json { { "sourceRoomId", utf8(kKitchenId) }, { "zorvelSpaceId", utf8(spaceId) } },
            Json { { "sourceRoomId", utf8(kHallId) }, { "zorvelSpaceId", "s2" } },
            Json { { "sourceRoomId", utf8(kLivingRoomId) }, { "zorvelSpaceId", "s3" } } });
    return value;
}

} // namespace

class OvrikOpenTest : public OvrikPassTest
{
protected:
    void SetUp() override
    {
        OvrikPassTest::SetUp();
        // The same object fills both gateway roles, so listing and downloading work on one state.
        // Its account has to equal the cloud's, or the open is refused for lack of access.
        teams = fakeTeams;
        teamDownloads = fakeTeams;
        fakeTeams->accountId = kAccountId;
    }

    // The shared project's revision (with the kitchen's space "s1"), offered by `teamIds`; the
    // account owns nothing.
    void shareProject(const QStringList &teamIds)
    {
        putHead({ rootFolder() },
            { passSpace(QStringLiteral("s1"), QStringLiteral("root"), QStringLiteral("Kuhinja"), 20) }, {},
            kSharedProjectId);
        // Cleared after putHead so that the project is not found among the account's own; the head
        // file itself stays and becomes what the fake hands out.
        cloud->library.projects.clear();
        fakeTeams->file = headFile;
        fakeTeams->shared.clear();
        // Every entry carries the same project id, so two teams give two shares of one project,
        // which counts as ambiguous access.
        for (const QString &team : teamIds)
            fakeTeams->shared.append(sharedBy(team));
    }

    std::shared_ptr<FakeOvrikTeams> fakeTeams = std::make_shared<FakeOvrikTeams>();
};

TEST_F(OvrikOpenTest, AnOpenOfTheAccountsOwnProjectReusesItsRecord)
{
    putHead(
        { rootFolder() }, { passSpace(QStringLiteral("s1"), QStringLiteral("root"), QStringLiteral("Kuhinja"), 20) });
    // The record maps two rooms, kitchen and hall, and the receipt is expected to return exactly
    // these two mappings.
    saveRecords({ linkedTo({ { kKitchenId, QStringLiteral("s1") }, { kHallId, QStringLiteral("s2") } }) });
    const QByteArray before = storeBytes();

    EXPECT_EQ(handle(openRoomRequest()), kOpened);
    const Json receipt = receiptFor(kRequestId);
    EXPECT_EQ(receipt.at("connectionId"), utf8(kConnectionId));
    EXPECT_EQ(receipt.at("zorvelProjectId"), utf8(kLinkedProjectId));
    EXPECT_EQ(receipt.at("readOnly"), false);
    EXPECT_EQ(receipt.at("roomMappings").size(), 2u);
    // The same record, its mappings agreeing: stored again as it was.
    EXPECT_EQ(records().size(), 1);
    EXPECT_EQ(storeBytes(), before);
    ASSERT_EQ(openedResults.size(), 1);
    // A result holds either an own project or a shared one. Here the own side is set and the
    // shared side empty; the view-only test expects the reverse.
    EXPECT_TRUE(openedResults.first().project.has_value());
    EXPECT_FALSE(openedResults.first().sharedProject.has_value());
    // An own project arrives by one ordinary cloud download, without the team gateway, and opening
    // it publishes no revision.
    EXPECT_EQ(cloud->downloads.size(), 1);
    EXPECT_TRUE(fakeTeams->openCalls.isEmpty());
    EXPECT_TRUE(cloud->publishCalls.isEmpty());
}

TEST_F(OvrikOpenTest, ASharedFormOfOneShareMakesAViewOnlyRecordThatASecondOpenReuses)
{
    shareProject({ QStringLiteral("t1") });
    // A share of a different project must not count: the rule of exactly one share applies to the
    // requested project id, not to the whole list.
    fakeTeams->shared.append(sharedBy(QStringLiteral("t2"), QStringLiteral("drug-projekt")));

    EXPECT_EQ(handle(sharedOpen()), kOpened);
    EXPECT_EQ(receiptFor(kRequestId).at("readOnly"), true);
    EXPECT_EQ(fakeTeams->openCalls, QStringList { kSharedProjectId });
    // The opened copy has been given back by the time the open has succeeded.
    EXPECT_EQ(fakeTeams->releases, QStringList { kSharedProjectId });
    ASSERT_EQ(openedResults.size(), 1);
    EXPECT_FALSE(openedResults.first().project.has_value());
    ASSERT_TRUE(openedResults.first().sharedProject.has_value());
    EXPECT_EQ(openedResults.first().projectId(), kSharedProjectId);
    QList<Json> stored = records();
    ASSERT_EQ(stored.size(), 1);
    // Comparing the dumps covers the whole record, so an extra or missing field fails as well as a
    // wrong value. The list of mappings in the request is stored as an object from room id to
    // space id.
    const Json expected { { "connectionId", utf8(kConnectionId) }, { "companyId", utf8(kCompanyId) },
        { "sourceProjectId", utf8(kProjectId) }, { "accountId", utf8(kAccountId) },
        { "zorvelProjectId", utf8(kSharedProjectId) }, { "readOnly", true },
        { "roomMappings",
            Json { { utf8(kKitchenId), "s1" }, { utf8(kHallId), "s2" }, { utf8(kLivingRoomId), "s3" } } } };
    EXPECT_EQ(stored.first().dump(), expected.dump());

    // A second open finds the view-only record again.
    EXPECT_EQ(handle(sharedOpen(kOtherRequestId)), kOpened);
    EXPECT_EQ(records().size(), 1);
    // Connect and sync refuse a view-only record.
    EXPECT_EQ(handle(syncRequest(numberedUuid(5))),
        pending("read_only", u"Ta povezava omogoča ogled. Prostore iz Ovrika usklajuje lastnik projekta."));
}

TEST_F(OvrikOpenTest, AFailedOpenStoresNothing)
{
    const QString notUnique = pending("access_denied", u"Za ta projekt ni enoličnega veljavnega dostopa Zorvel.");
    const QString noAccess = pending("access_denied",
        u"V računu Zorvel nimaš dostopa do tega projekta. Lastnik ti ga lahko omogoči v Zorvel Cloud.");
    const QString accountChanged = pending("account_mismatch", u"Račun Zorvel se je med odpiranjem spremenil.");
    // One refused open: who shares the project, what is disturbed beforehand, the request and the
    // answer expected.
    struct Case
    {
        const char *name;
        QStringList teams;
        // May be left empty; the loop tests it before calling.
        std::function<void()> arrange;
        Json request;
        QString expected;
        // Whether the shared project was opened (and must be released).
        bool opened;
    };
    // The cases with `opened` false are refused before anything is fetched, over access, the
    // account or a missing record. The missing space and the busy project are noticed only once
    // the shared copy has been opened, so there the release matters.
    const std::vector<Case> cases {
        { "two shares", { QStringLiteral("t1"), QStringLiteral("t2") }, {}, sharedOpen(), notUnique, false },
        { "no share", {}, {}, sharedOpen(), notUnique, false },
        { "team service of another account", { QStringLiteral("t1") },
            [this] { fakeTeams->accountId = kOtherAccountId; }, sharedOpen(), noAccess, false },
        { "released team service", { QStringLiteral("t1") }, [this] { fakeTeams->accountId.reset(); }, sharedOpen(),
            noAccess, false },
        { "space missing from the revision", { QStringLiteral("t1") }, {}, sharedOpen(kRequestId, QStringLiteral("s9")),
            pending("room_unavailable",
                u"Prostor ni v trenutno dostopnem projektu Zorvel. Lastnik naj najprej uskladi prostore."),
            true },
        { "project being edited", { QStringLiteral("t1") }, [this] { busyProjects.insert(kSharedProjectId); },
            sharedOpen(), pending("busy", u"Projekt trenutno obdeluje Viewer. Poskusi znova."), true },
        { "account switched while listing shares", { QStringLiteral("t1") },
            [this] { fakeTeams->onList = [this] { cloud->setAccount(account(kOtherAccountId)); }; }, sharedOpen(),
            accountChanged, false },
        { "no shared form and no record", { QStringLiteral("t1") }, {}, openRoomRequest(),
            pending("unknown_connection", u"Za izbrani prostor ni veljavne skupne povezave."), false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // All cases run on one fixture, so the state an earlier one may have changed is put back
        // first. A leftover onList hook, for instance, would switch the account again in the next
        // case. The arrange step comes last, as the resets would otherwise undo it.
        shareProject(c.teams);
        fakeTeams->accountId = kAccountId;
        fakeTeams->onList = {};
        fakeTeams->openCalls.clear();
        fakeTeams->releases.clear();
        busyProjects.clear();
        cloud->setAccount(account(kAccountId));
        openedResults.clear();
        if (c.arrange)
            c.arrange();
        EXPECT_EQ(handle(c.request), c.expected);
        // No case may create the file, not even an empty one; a file left by one case would make
        // the later ones fail too.
        EXPECT_FALSE(QFileInfo::exists(storeFile()));
        EXPECT_TRUE(openedResults.isEmpty());
        EXPECT_EQ(fakeTeams->openCalls.size(), c.opened ? 1 : 0);
        // The release may finish after handle() has returned, so the counts are polled. With no
        // opens they are equal at once.
        EXPECT_TRUE(waitUntil([&] { return fakeTeams->releases.size() == fakeTeams->openCalls.size(); }));
    }
}

// Covers the latest moment for a switch: the room has already been opened, but its record is not
// yet stored.
TEST_F(OvrikOpenTest, AnAccountSwitchDuringTheOpenOfTheRoomStoresNothing)
{
    shareProject({ QStringLiteral("t1") });
    ViewerOvrikBridgeService::Callbacks callbacks;
    callbacks.isProjectBusy = [](const QString &) { return false; };
    callbacks.openRoom = [this](ViewerOvrikBridgeResult result) {
        // The switch happens inside the callback, after the earlier account checks have passed.
        // The expected refusal therefore depends on the account being compared once more when the
        // callback is done.
        cloud->setAccount(account(kOtherAccountId));
        return open(std::move(result));
    };
    // Callbacks are handed over at construction, so the service is built again with the same
    // store, cloud and team gateways.
    service = std::make_shared<ViewerOvrikBridgeService>(store, cloud, std::move(callbacks), teams, teamDownloads);
    EXPECT_EQ(handle(sharedOpen()), pending("account_mismatch", u"Račun Zorvel se je med odpiranjem spremenil."));
    // The callback did run, which shows that the refusal came after the opening and not before it.
    EXPECT_EQ(openedResults.size(), 1);
    EXPECT_FALSE(QFileInfo::exists(storeFile()));
    EXPECT_TRUE(waitUntil([&] { return fakeTeams->releases.size() == 1; }));
}
