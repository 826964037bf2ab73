#include "src/team_dialogs/viewer_team_access_end_date.h"
#include "src/team_dialogs/viewer_team_dialog.h"
#include "tests/support/screen_capture.h"
#include "tests/team_dialogs/team_dialog_fake_service.h"
#include "tests/team_dialogs/team_dialog_test_support.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <memory>

namespace {

const QString kDialogSelf = QStringLiteral("u-self");

Timestamp dialogNow()
{
    return Timestamp::fromDateTime(QDateTime(QDate(2030, 6, 1), QTime(12, 0), Qt::LocalTime));
}

ViewerTeamAdminSnapshot dialogSnapshot()
{
    ViewerTeamAdminSnapshot snapshot;
    snapshot.team.id = QStringLiteral("t-1");
    snapshot.team.name = QStringLiteral("Ekipa Jug");
    snapshot.team.role = ViewerTeamRole::owner;
    ViewerTeamMember self;
    self.userId = kDialogSelf;
    self.email = QStringLiteral("jaz@example.com");
    self.role = ViewerTeamRole::owner;
    ViewerTeamMember bor;
    bor.userId = QStringLiteral("u-bor");
    bor.email = QStringLiteral("bor@example.com");
    snapshot.members = { self, bor };
    return snapshot;
}

class TeamDialogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        applyLightTeamTheme();
        window = std::make_unique<QWidget>();
        window->resize(1200, 900);
        window->show();
        ViewerTeam team;
        team.id = QStringLiteral("t-1");
        team.name = QStringLiteral("Ekipa Jug");
        team.role = ViewerTeamRole::owner;
        ViewerTeam other = team;
        other.id = QStringLiteral("t-2");
        other.name = QStringLiteral("Sever");
        other.role = ViewerTeamRole::member;
        ViewerTeamInvitation invitation;
        invitation.id = QStringLiteral("i-1");
        invitation.teamName = QStringLiteral("<img src=x>Vzhod");
        invitation.email = QStringLiteral("jaz@example.com");
        invitation.expiresAt = Timestamp::fromMicrosecondsSinceEpoch(dialogNow().microsecondsSinceEpoch() + 86400000000LL);
        ViewerTeamProjectRef project;
        project.ownerId = QStringLiteral("u-x");
        project.projectId = QStringLiteral("p-1");
        project.projectName = QStringLiteral("Most");
        invitation.projects = { project };
        service.overviewAnswer.teams = { team, other };
        service.overviewAnswer.invitations = { invitation };
        service.createdTeam = team;
        service.snapshotAnswer = dialogSnapshot();
    }

    ViewerTeamDialog *openDialog()
    {
        dialog = new ViewerTeamDialog(kDialogSelf, &service, {}, {}, {}, window.get(), [] { return dialogNow(); });
        dialog->open();
        settleEvents();
        return dialog;
    }
    template <typename T> T *find(const QString &name) const { return dialog->findChild<T *>(name); }
    bool idle() const { return !dialog->state().isBusy(); }

    FakeTeamDialogService service;
    std::unique_ptr<QWidget> window;
    QPointer<ViewerTeamDialog> dialog;
};

TEST_F(TeamDialogTest, TheOverviewListsTeamsAndInvitationsAsPlainTextAndCreatesATeam)
{
    openDialog();
    ASSERT_TRUE(waitUntil([&] { return idle() && find<QWidget>(QStringLiteral("team-card:t-1")); }));
    settleEvents();
    EXPECT_EQ(dialog->state().title(), QStringLiteral("Ekipa in dostopi"));
    EXPECT_FALSE(find<QPushButton>(QStringLiteral("team-back"))->isVisible());
    EXPECT_NE(find<QPushButton>(QStringLiteral("team-open:t-1")), nullptr);
    EXPECT_EQ(find<QPushButton>(QStringLiteral("team-open:t-2")), nullptr); // a member has no administration
    QWidget *card = find<QWidget>(QStringLiteral("team-invitation-card:i-1"));
    ASSERT_NE(card, nullptr);
    QStringList texts;
    for (QLabel *label : card->findChildren<QLabel *>()) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        texts.append(label->text());
    }
    EXPECT_TRUE(texts.contains(QStringLiteral("<img src=x>Vzhod")));
    EXPECT_TRUE(texts.contains(QStringLiteral("1 projekt za ogled · sprejmi do ")
        + viewerTeamDate(service.overviewAnswer.invitations.at(0).expiresAt)));
    EXPECT_TRUE(texts.contains(QStringLiteral("Most")));
    captureScreenIfAsked(QStringLiteral("team-dialog-overview.png"));

    find<QPushButton>(QStringLiteral("team-create"))->click();
    settleEvents();
    ASSERT_EQ(dialog->state().page(), ViewerTeamDialogPage::create);
    EXPECT_TRUE(find<QPushButton>(QStringLiteral("team-back"))->isVisible());
    auto *name = find<QLineEdit>(QStringLiteral("team-name"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->maxLength(), 80);
    find<QPushButton>(QStringLiteral("team-create-confirm"))->click();
    settleEvents();
    EXPECT_EQ(service.count(QStringLiteral("createTeam")), 0);
    auto *notice = find<QLabel>(QStringLiteral("team-notice-error"));
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->text(), QStringLiteral("Vpiši ime ekipe."));
    captureScreenIfAsked(QStringLiteral("team-dialog-create.png"));

    name->setFocus();
    QTest::keyClicks(name, QStringLiteral(" Ekipa Jug "));
    EXPECT_EQ(find<QLineEdit>(QStringLiteral("team-name")), name); // the focused field is never rebuilt
    find<QPushButton>(QStringLiteral("team-create-confirm"))->click();
    ASSERT_TRUE(waitUntil([&] { return idle() && dialog->state().page() == ViewerTeamDialogPage::admin; }));
    EXPECT_EQ(service.createdName, QStringLiteral("Ekipa Jug"));
    settleEvents();
    find<QPushButton>(QStringLiteral("team-done"))->click();
    ASSERT_TRUE(dialog->result().has_value());
    EXPECT_TRUE(*dialog->result());
}

TEST_F(TeamDialogTest, AnAccountChangeLeavesOnlyTheBlockedTextAndDoneWhichClosesWithFalse)
{
    service.hold(QStringLiteral("listTeams"));
    openDialog();
    EXPECT_FALSE(find<QPushButton>(QStringLiteral("team-done"))->isEnabled());
    EXPECT_NE(find<QWidget>(QStringLiteral("team-loading")), nullptr);
    dialog->finish(); // refused while busy
    EXPECT_FALSE(dialog->result().has_value());

    service.switchAccount(QStringLiteral("u-other"));
    settleEvents();
    EXPECT_EQ(dialog->state().title(), QStringLiteral("Prijavljeni račun se je spremenil"));
    auto *blocked = find<QLabel>(QStringLiteral("team-blocked-text"));
    ASSERT_NE(blocked, nullptr);
    EXPECT_TRUE(blocked->isVisible());
    EXPECT_FALSE(find<QWidget>(QStringLiteral("team-page-body"))->isVisible());
    EXPECT_FALSE(find<QPushButton>(QStringLiteral("team-back"))->isVisible());
    service.release(QStringLiteral("listTeams"));
    runFor(std::chrono::milliseconds(20));
    EXPECT_EQ(find<QWidget>(QStringLiteral("team-card:t-1")), nullptr);
    QPushButton *done = find<QPushButton>(QStringLiteral("team-done"));
    EXPECT_TRUE(done->isEnabled());
    done->click();
    ASSERT_TRUE(dialog->result().has_value());
    EXPECT_FALSE(*dialog->result());
}

TEST_F(TeamDialogTest, APendingConfirmationHidesThePageAndItsBackOnlyDropsIt)
{
    openDialog();
    ASSERT_TRUE(waitUntil([&] { return idle() && find<QPushButton>(QStringLiteral("team-open:t-1")); }));
    find<QPushButton>(QStringLiteral("team-open:t-1"))->click();
    ASSERT_TRUE(waitUntil([&] { return idle() && dialog->state().page() == ViewerTeamDialogPage::admin; }));
    QCoro::Task<> removing = dialog->state().removeMember(dialog->state().adminSnapshot()->members.at(1));
    ASSERT_TRUE(waitUntil([&] { return idle() && dialog->state().hasPendingConfirmation(); }));
    settleEvents();
    auto *question = find<QLabel>(QStringLiteral("team-confirm-text"));
    ASSERT_NE(question, nullptr);
    EXPECT_TRUE(question->text().startsWith(QStringLiteral("Odstranim bor@example.com iz ekipe?")));
    EXPECT_FALSE(find<QWidget>(QStringLiteral("team-page-body"))->isVisible());
    EXPECT_FALSE(find<QPushButton>(QStringLiteral("team-back"))->isVisible());
    captureScreenIfAsked(QStringLiteral("team-dialog-confirmation.png"));
    find<QPushButton>(QStringLiteral("team-confirm-back"))->click();
    settleEvents();
    EXPECT_FALSE(dialog->state().hasPendingConfirmation());
    EXPECT_TRUE(find<QWidget>(QStringLiteral("team-page-body"))->isVisible());
    EXPECT_EQ(service.count(QStringLiteral("setMemberRole")), 0);
    EXPECT_EQ(dialog->state().page(), ViewerTeamDialogPage::admin);
}

TEST_F(TeamDialogTest, TheAdministrationAndMemberPagesFilterGrantAndKeepTheSearch)
{
    ViewerTeamProjectRef most;
    most.ownerId = kDialogSelf;
    most.projectId = QStringLiteral("p-1");
    most.projectName = QStringLiteral("Most");
    ViewerTeamAdminSnapshot snapshot = dialogSnapshot();
    snapshot.projects = { most };
    ViewerTeamMember cene;
    cene.userId = QStringLiteral("u-cene");
    cene.email = QStringLiteral("<b>cene</b>@example.com");
    cene.active = false;
    snapshot.members.append(cene);
    service.snapshotAnswer = snapshot;
    ViewerTeamDialogExtras extras;
    extras.focusProject = most;
    dialog = new ViewerTeamDialog(kDialogSelf, &service, {}, {}, extras, window.get(), [] { return dialogNow(); });
    dialog->open();
    ASSERT_TRUE(waitUntil([&] { return idle() && find<QPushButton>(QStringLiteral("team-open:t-1")); }));
    find<QPushButton>(QStringLiteral("team-open:t-1"))->click();
    ASSERT_TRUE(waitUntil([&] { return idle() && find<QLineEdit>(QStringLiteral("team-members-search")); }));
    settleEvents();
    EXPECT_EQ(dialog->state().title(), QStringLiteral("Ekipa Jug"));
    EXPECT_EQ(find<QLabel>(QStringLiteral("team-members-count"))->text(), QStringLiteral("Prikazani člani: 3 / 3"));
    EXPECT_EQ(find<QPushButton>(QStringLiteral("team-member-open:u-cene")), nullptr); // revoked: no member page
    QWidget *ceneCard = find<QWidget>(QStringLiteral("team-member-card:u-cene"));
    ASSERT_NE(ceneCard, nullptr);
    QStringList ceneTexts;
    for (QLabel *label : ceneCard->findChildren<QLabel *>()) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        ceneTexts.append(label->text());
    }
    EXPECT_TRUE(ceneTexts.contains(QStringLiteral("Ogled prek te ekipe: ni dodeljen")));
    EXPECT_TRUE(ceneTexts.contains(QStringLiteral("Član · Preklican")));
    captureScreenIfAsked(QStringLiteral("team-dialog-admin.png"));

    auto *search = find<QLineEdit>(QStringLiteral("team-members-search"));
    search->setFocus();
    QTest::keyClicks(search, QStringLiteral("BOR"));
    EXPECT_EQ(find<QLineEdit>(QStringLiteral("team-members-search")), search);
    EXPECT_EQ(find<QLabel>(QStringLiteral("team-members-count"))->text(), QStringLiteral("Prikazani člani: 1 / 3"));

    find<QPushButton>(QStringLiteral("team-member-open:u-bor"))->click();
    settleEvents();
    ASSERT_EQ(dialog->state().page(), ViewerTeamDialogPage::member);
    auto *box = find<QCheckBox>(QStringLiteral("team-member-project:") + most.identity());
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->isChecked());
    EXPECT_TRUE(box->isEnabled());
    EXPECT_NE(find<QPushButton>(QStringLiteral("team-member-role")), nullptr);
    EXPECT_NE(find<QPushButton>(QStringLiteral("team-member-remove")), nullptr);

    ViewerTeamGrant grant;
    grant.userId = QStringLiteral("u-bor");
    grant.ownerId = most.ownerId;
    grant.projectId = most.projectId;
    service.snapshotAnswer.grants = { grant };
    service.hold(QStringLiteral("loadAdmin"));
    box->click();
    ASSERT_TRUE(waitUntil([&] { return dialog->state().matrixStale(); }));
    settleEvents();
    auto *patched = find<QCheckBox>(QStringLiteral("team-member-project:") + most.identity());
    EXPECT_TRUE(patched->isChecked());
    EXPECT_FALSE(patched->isEnabled()); // until the reload
    auto *end = find<ViewerTeamAccessEndDate>(QStringLiteral("team-member-expiry:") + most.identity());
    ASSERT_NE(end, nullptr);
    EXPECT_FALSE(end->isActive());
    service.release(QStringLiteral("loadAdmin"));
    ASSERT_TRUE(waitUntil([&] { return idle(); }));
    settleEvents();
    EXPECT_TRUE(find<QCheckBox>(QStringLiteral("team-member-project:") + most.identity())->isEnabled());
    EXPECT_TRUE(find<ViewerTeamAccessEndDate>(QStringLiteral("team-member-expiry:") + most.identity())->isActive());
    captureScreenIfAsked(QStringLiteral("team-dialog-member.png"));

    find<QPushButton>(QStringLiteral("team-back"))->click();
    settleEvents();
    ASSERT_EQ(dialog->state().page(), ViewerTeamDialogPage::admin);
    // the search shows what it filters by
    EXPECT_EQ(find<QLineEdit>(QStringLiteral("team-members-search"))->text(), QStringLiteral("bor"));
    EXPECT_EQ(find<QLabel>(QStringLiteral("team-members-count"))->text(), QStringLiteral("Prikazani člani: 1 / 3"));
}

TEST_F(TeamDialogTest, ShowWaitsForTheCloseResult)
{
    std::optional<std::optional<bool>> shown;
    auto run = [&]() -> QCoro::Task<> {
        QCoro::Task<std::optional<bool>> showing = showViewerTeamDialog(window.get(), kDialogSelf, &service, {}, {});
        shown = co_await showing;
    };
    QCoro::Task<> running = run();
    settleEvents();
    auto *opened = window->findChild<ViewerTeamDialog *>(QStringLiteral("viewer-team-dialog"));
    ASSERT_NE(opened, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !opened->state().isBusy(); }));
    QTest::keyClick(opened, Qt::Key_Escape); // the barrier does not close it
    settleEvents();
    EXPECT_FALSE(shown.has_value());
    opened->findChild<QPushButton *>(QStringLiteral("team-done"))->click();
    ASSERT_TRUE(waitUntil([&] { return shown.has_value(); }));
    EXPECT_EQ(*shown, std::optional(false));
}

} // namespace
