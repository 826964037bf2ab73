/*
 * Drives ViewerTeamService without a server: a scripted transport records each call and hands back
 * queued replies, while the fixture supplies the signed-in account and a fixed clock. A test
 * queues replies in the order the calls will use them, awaits the service, then checks the result
 * or the failure code and what was sent. Together the tests pin down that bad input is stopped
 * before the transport, that replies are compared with the request, and that an account change or
 * disposal overrides the outcome of a running call.
 */
#include "src/teams/viewer_team_service.h"

#include "tests/support/await_blocking.h"
#include "tests/teams/team_record_rows.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>

using namespace team_rows;

namespace {

// Records every call and answers from a queue; an empty queue fails the call as unavailable.
class ScriptedTeamTransport : public ViewerTeamRpcTransport
{
public:
    struct Sent
    {
        QString name;
        Json parameters;
    };

    // The call is recorded before `next()` may throw, so `sent` also counts calls that failed. As
    // this is a coroutine, the exception surfaces when the service awaits the task.
    QCoro::Task<Json> teamRpc(QString name, Json parameters) override
    {
        sent.push_back({ name, parameters });
        co_return next();
    }
    QCoro::Task<Json> teamSendInvitationEmail(QString invitationId) override
    {
        sent.push_back({ QStringLiteral("email"), Json { { "invitation_id", invitationId.toStdString() } } });
        co_return next();
    }

    // The hook runs first, even with an empty queue, so a test can change the account while a call
    // is under way and then let that call fail. It stays set for later calls until replaced.
    Json next()
    {
        if (beforeReply)
            beforeReply();
        if (replies.empty())
            throw ViewerTeamException(ViewerTeamFailure::unavailable);
        Json reply = replies.front();
        replies.pop_front();
        return reply;
    }

    std::deque<Json> replies;
    std::vector<Sent> sent;
    std::function<void()> beforeReply;
};

const Timestamp kNow = *Timestamp::parseIso8601(u"2026-06-01T12:00:00Z");

ViewerTeamProjectRef lookupRef(const std::string &projectId, std::optional<Timestamp> end = std::nullopt)
{
    return ViewerTeamProjectRef { QString::fromStdString(kOwner), QString::fromStdString(projectId), QString(), end };
}

class ViewerTeamServiceTest : public ::testing::Test
{
protected:
    // The account lambda reads the member on each call. `account` and `transport` are declared
    // ahead of `service`, so they are ready before it is built and outlive it.
    ViewerTeamServiceTest()
        : transport(std::make_shared<ScriptedTeamTransport>())
        , service(transport, [this] { return account; }, nullptr, [] { return kNow; })
    {
    }

    // Runs the task to its end and turns a ViewerTeamException into its code. Success gives
    // nullopt and drops the value; any other exception passes through and fails the test.
    template <typename T> std::optional<ViewerTeamFailure> failureOf(QCoro::Task<T> task)
    {
        try {
            awaitBlocking(std::move(task));
        } catch (const ViewerTeamException &error) {
            return error.failure();
        }
        return std::nullopt;
    }

    std::optional<QString> account = QString::fromStdString(kMember);
    std::shared_ptr<ScriptedTeamTransport> transport;
    ViewerTeamService service;
};

const QString qs(const std::string &text)
{
    return QString::fromStdString(text);
}

TEST_F(ViewerTeamServiceTest, LocalChecksFailWithInvalidInputBeforeAnyCall)
{
    const Timestamp past = *Timestamp::parseIso8601(u"2026-05-31T12:00:00Z");
    const QList<ViewerTeamProjectRef> one { lookupRef(kProject) };
    QList<ViewerTeamProjectRef> tooMany;
    for (int i = 0; i < 201; ++i)
        tooMany.append(lookupRef("p" + std::to_string(i)));
    // Parsed from a valid reply first and damaged afterwards, so the bad id reaches the service
    // instead of being met by fromJson.
    ViewerTeamInvitation broken = ViewerTeamInvitation::fromJson(invitation());
    broken.id = QStringLiteral("not-an-id");
    // Each row is a lambda, so its call runs only in the loop below. An end equal to kNow is
    // refused like a past one: it has to be later. The id with a final line feed matters because a
    // regular expression's plain `$` would accept it.
    const std::vector<std::pair<const char *, std::function<std::optional<ViewerTeamFailure>()>>> cases {
        { "name81", [&] { return failureOf(service.createTeam(QString(81, QLatin1Char('a')))); } },
        { "nameBlank", [&] { return failureOf(service.createTeam(QStringLiteral("   "))); } },
        { "nameLineFeed", [&] { return failureOf(service.createTeam(QStringLiteral("Ekipa\nB"))); } },
        { "nameDel", [&] { return failureOf(service.createTeam(QStringLiteral("Ekipa\x7f"))); } },
        { "idTrailingLineFeed", [&] { return failureOf(service.loadAdmin(qs(kTeam) + QLatin1Char('\n'))); } },
        { "noProjects", [&] { return failureOf(service.invite(qs(kTeam), QStringLiteral("a@b.si"), {})); } },
        { "201Projects", [&] { return failureOf(service.invite(qs(kTeam), QStringLiteral("a@b.si"), tooMany)); } },
        { "sameProjectTwice",
            [&] { return failureOf(service.invite(qs(kTeam), QStringLiteral("a@b.si"), { lookupRef(kProject), lookupRef(kProject) })); } },
        { "endInPast", [&] { return failureOf(service.invite(qs(kTeam), QStringLiteral("a@b.si"), { lookupRef(kProject, past) })); } },
        { "endNow", [&] { return failureOf(service.invite(qs(kTeam), QStringLiteral("a@b.si"), { lookupRef(kProject, kNow) })); } },
        { "badEmail", [&] { return failureOf(service.invite(qs(kTeam), QStringLiteral("a b@c.si"), one)); } },
        { "dotProject", [&] { return failureOf(service.attachProject(qs(kTeam), lookupRef(".."))); } },
        { "slashProject", [&] { return failureOf(service.attachProject(qs(kTeam), lookupRef("a/b"))); } },
        { "ownerRole", [&] { return failureOf(service.setMemberRole(qs(kTeam), qs(kMember), ViewerTeamRole::owner)); } },
        { "accessUntilPast",
            [&] { return failureOf(service.setProjectAccessUntil(qs(kTeam), qs(kMember), lookupRef(kProject), past)); } },
        { "updateBadId", [&] { return failureOf(service.updateInvitation(broken, one)); } },
        { "resolveBadOwner",
            [&] { return failureOf(service.resolveSharedProject(qs(kTeam), QStringLiteral("x"), QStringLiteral("p"))); } },
    };
    for (const auto &[name, run] : cases)
        EXPECT_EQ(run(), ViewerTeamFailure::invalidInput) << name;
    EXPECT_TRUE(transport->sent.empty());
}

TEST_F(ViewerTeamServiceTest, ParametersAreSentInTheirOrderWithTrimmedValues)
{
    transport->replies.push_back(team());
    awaitBlocking(service.createTeam(QStringLiteral("  Ekipa  ")));
    Json echoed = invitation();
    echoed["email"] = "ana@example.com";
    const Timestamp end = *Timestamp::parseIso8601(u"2026-07-01T21:59:59.999999Z");
    echoed["projects"] = Json::array({ projectRef() });
    // 23:59:59.999999 at +02:00 is 21:59:59.999999 UTC, the same instant as `end`; the echo is
    // accepted because instants are compared, not text.
    echoed["projects"][0]["expires_at"] = "2026-07-01T23:59:59.999999+02:00";
    transport->replies.push_back(echoed);
    const ViewerTeamInvitation sent
        = awaitBlocking(service.invite(qs(kTeam), QStringLiteral("  Ana@Example.COM "), { lookupRef(kProject, end) }));
    EXPECT_EQ(sent.email, QStringLiteral("ana@example.com"));
    transport->replies.push_back(Json { { "updated", true } });
    awaitBlocking(service.setMemberRole(qs(kTeam), qs(kMember), std::nullopt));
    // `false` is a valid answer too: awaitBlocking would throw if the service refused it.
    transport->replies.push_back(Json { { "updated", false } });
    awaitBlocking(service.setProjectAccessUntil(qs(kTeam), qs(kMember), lookupRef(kProject), std::nullopt));

    ASSERT_EQ(transport->sent.size(), 4u);
    EXPECT_EQ(transport->sent[0].name, QStringLiteral("viewer_team_create"));
    // Comparing the dumped text fixes the key order as well as the values, and shows the name
    // without its outer blanks.
    EXPECT_EQ(transport->sent[0].parameters.dump(), R"({"p_name":"Ekipa"})");
    EXPECT_EQ(transport->sent[1].parameters.dump(),
        R"({"p_team_id":")" + kTeam + R"(","p_email":"ana@example.com","p_projects":[{"owner_id":")" + kOwner
            + R"(","project_id":"project-1","expires_at":"2026-07-01T21:59:59.999999Z"}]})");
    EXPECT_EQ(transport->sent[2].parameters.dump(),
        R"({"p_team_id":")" + kTeam + R"(","p_user_id":")" + kMember + R"(","p_role":null})");
    EXPECT_EQ(transport->sent[3].name, QStringLiteral("viewer_team_set_project_access_until"));
    EXPECT_TRUE(transport->sent[3].parameters["p_expires_at"].is_null());
}

TEST_F(ViewerTeamServiceTest, RepliesThatDoNotEchoTheRequestAreInvalid)
{
    const QList<ViewerTeamProjectRef> one { lookupRef(kProject) };
    const ViewerTeamInvitation current = ViewerTeamInvitation::fromJson(invitation());
    Json newId = invitation();
    newId["id"] = "44444444-2222-4333-8444-555555555555";
    Json otherEnd = invitation();
    // The request has no end date, so a reply that carries one does not match it.
    otherEnd["projects"][0]["expires_at"] = "2026-07-01T00:00:00.000001Z";
    Json upperEmail = invitation();
    upperEmail["email"] = "Ana@example.com";

    // An update must keep the invitation's id and a renewal must bring a new one, so the same two
    // replies are each refused by one call and accepted by the other.
    transport->replies.push_back(newId);
    EXPECT_EQ(failureOf(service.updateInvitation(current, one)), ViewerTeamFailure::invalidData);
    transport->replies.push_back(invitation());
    EXPECT_EQ(failureOf(service.renewInvitation(current, one)), ViewerTeamFailure::invalidData);
    transport->replies.push_back(newId);
    EXPECT_EQ(awaitBlocking(service.renewInvitation(current, one)).id, qs("44444444-2222-4333-8444-555555555555"));
    transport->replies.push_back(invitation());
    EXPECT_EQ(awaitBlocking(service.updateInvitation(current, one)).id, current.id);
    transport->replies.push_back(otherEnd);
    EXPECT_EQ(failureOf(service.updateInvitation(current, one)), ViewerTeamFailure::invalidData);
    // A reply whose address differs from the request only in case is refused, not folded to lower
    // case.
    transport->replies.push_back(upperEmail);
    EXPECT_EQ(failureOf(service.invite(qs(kTeam), QStringLiteral("ana@example.com"), one)), ViewerTeamFailure::invalidData);
    transport->replies.push_back(invitation());
    EXPECT_EQ(failureOf(service.revokeInvitation(current.id)), ViewerTeamFailure::invalidData);
    // The flag has to be a JSON boolean; the number 1 is not taken as true.
    transport->replies.push_back(Json { { "updated", 1 } });
    EXPECT_EQ(failureOf(service.setProjectAccess(qs(kTeam), qs(kMember), lookupRef(kProject), true)), ViewerTeamFailure::invalidData);
    Json otherTeam = adminSnapshot();
    otherTeam["team"]["id"] = kOtherTeam;
    // With no invitations left, none of them can be the cause of the refusal.
    otherTeam["invitations"] = Json::array();
    transport->replies.push_back(otherTeam);
    EXPECT_EQ(failureOf(service.loadAdmin(qs(kTeam))), ViewerTeamFailure::invalidData);
    transport->replies.push_back(Json::array());
    EXPECT_EQ(failureOf(service.listTeams()), ViewerTeamFailure::invalidData);
}

TEST_F(ViewerTeamServiceTest, ASharedProjectListWithARepeatedIdentityIsRefusedWhole)
{
    transport->replies.push_back(Json { { "projects", Json::array({ sharedProject(), sharedProject("project-2") }) } });
    EXPECT_EQ(awaitBlocking(service.listSharedProjects()).size(), 2);
    transport->replies.push_back(Json { { "projects", Json::array({ sharedProject(), sharedProject() }) } });
    EXPECT_EQ(failureOf(service.listSharedProjects()), ViewerTeamFailure::invalidData);
}

TEST_F(ViewerTeamServiceTest, ALargeListIsReadOnAWorkerAndKeepsItsOrder)
{
    Json projects = Json::array();
    for (int i = 0; i < 500; ++i)
        projects.push_back(sharedProject("p" + std::to_string(i)));
    transport->replies.push_back(Json { { "projects", projects } });
    const QList<ViewerTeamSharedProject> list = awaitBlocking(service.listSharedProjects());
    ASSERT_EQ(list.size(), 500);
    EXPECT_EQ(list[499].project.projectId, QStringLiteral("p499"));
}

TEST_F(ViewerTeamServiceTest, AnotherAccountDuringTheCallEndsItWithAccountChanged)
{
    transport->replies.push_back(team());
    // The hook fires after the service has sent the request but before it gets the reply, so a
    // valid team arrives for an account that is no longer current.
    transport->beforeReply = [this] { service.followAccountId(qs(kOwner)); };
    EXPECT_EQ(failureOf(service.createTeam(QStringLiteral("Ekipa"))), ViewerTeamFailure::accountChanged);

    // A failure after the change is also accountChanged.
    transport->beforeReply = [this] { service.followAccountId(std::nullopt); };
    // The first call used up the only reply, so the transport throws `unavailable` here; the move
    // from kOwner to no account still wins over it.
    EXPECT_EQ(failureOf(service.listTeams()), ViewerTeamFailure::accountChanged);
}

TEST_F(ViewerTeamServiceTest, TheEmailReplyMustNameTheInvitation)
{
    const QString id = qs(kInvitation);
    // A "sent" reply for another invitation leaves open whether this email went out, hence
    // `uncertain`; the "failed" reply below names the right one and is plain `invalidData`.
    transport->replies.push_back(Json { { "status", "sent" }, { "sent_at", "2026-06-01T12:00:00Z" },
        { "invitation_id", "44444444-2222-4333-8444-555555555555" } });
    EXPECT_EQ(failureOf(service.sendInvitationEmail(id)), ViewerTeamFailure::uncertain);
    transport->replies.push_back(Json { { "status", "failed" }, { "invitation_id", kInvitation } });
    EXPECT_EQ(failureOf(service.sendInvitationEmail(id)), ViewerTeamFailure::invalidData);
    // A reminder makes two calls, preparation and then email, and takes one reply for each.
    transport->replies.push_back(Json { { "updated", true } });
    transport->replies.push_back(Json { { "status", "sending" }, { "invitation_id", kInvitation } });
    EXPECT_EQ(awaitBlocking(service.sendInvitationReminder(id)).status, ViewerTeamEmailStatus::sending);
    ASSERT_EQ(transport->sent.size(), 4u);
    EXPECT_EQ(transport->sent[2].name, QStringLiteral("viewer_team_prepare_invitation_reminder"));
    EXPECT_EQ(transport->sent[3].name, QStringLiteral("email"));
}

TEST_F(ViewerTeamServiceTest, TheReminderSendsNoEmailWhenTheAccountChangedAfterThePreparation)
{
    transport->replies.push_back(Json { { "updated", true } });
    ViewerTeamService *target = &service;
    transport->beforeReply = [target] { target->followAccountId(qs(kOwner)); };
    EXPECT_EQ(failureOf(service.sendInvitationReminder(qs(kInvitation))), ViewerTeamFailure::accountChanged);
    // The email call would be recorded even if it failed, so a count of 1 proves that the service
    // stopped after the preparation.
    EXPECT_EQ(transport->sent.size(), 1u);
}

TEST_F(ViewerTeamServiceTest, AfterDisposeEveryCallNeedsASignIn)
{
    awaitBlocking(service.dispose());
    // The account lambda still returns kMember; disposal alone makes the service report no
    // account.
    EXPECT_FALSE(service.currentAccountId());
    EXPECT_EQ(failureOf(service.listTeams()), ViewerTeamFailure::signInRequired);
    EXPECT_EQ(failureOf(service.sendInvitationEmail(qs(kInvitation))), ViewerTeamFailure::signInRequired);
    EXPECT_TRUE(transport->sent.empty());
}

TEST_F(ViewerTeamServiceTest, DisposingDuringACallEndsItWithAccountChanged)
{
    transport->replies.push_back(team());
    // Disposal is awaited from inside the running call, so it must finish without waiting for that
    // call, or neither could go on. The call began with an account and thus ends in
    // `accountChanged`, not `signInRequired`.
    transport->beforeReply = [this] { awaitBlocking(service.dispose()); };
    EXPECT_EQ(failureOf(service.createTeam(QStringLiteral("Ekipa"))), ViewerTeamFailure::accountChanged);
}

} // namespace
