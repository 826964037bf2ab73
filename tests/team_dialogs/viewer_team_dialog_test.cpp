/*
 * Drives a real ViewerTeamDialog inside a shown window against a fake service, and checks what a
 * user would see by looking widgets up by object name. The fixture fills the service's canned
 * answers before each test; a test may replace them, but only before the dialog asks for them. A
 * usual test opens the dialog, waits until its state is no longer busy, lets pending events settle
 * so the widgets catch up, then clicks and compares. Holding a named service call freezes the
 * dialog halfway through an action, and releasing it lets the action finish. The clock is fixed,
 * so dates do not depend on the day of the run.
 */
#include "src/team_dialogs/viewer_team_access_end_date.h"
#include "src/team_dialogs/viewer_team_card_list.h"
#include "src/team_dialogs/viewer_team_dialog.h"
#include "src/team_dialogs/viewer_team_dialog_parts.h"
#include "tests/support/screen_capture.h"
#include "tests/team_dialogs/team_dialog_fake_service.h"
#include "tests/team_dialogs/team_dialog_test_support.h"
#include "theme/viewer_ovrik_surface.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace {

// The same id is passed to the dialog as the signed-in user, given to the first member and used as
// the owner of projects. The checks about the user's own page and own projects rest on these being
// equal.
const QString kDialogSelf = QStringLiteral("u-self");

// The one clock of these tests: it is handed to the dialog and is also the base for the expiry
// times of the invitations, so an invitation set one day ahead is still open whenever the tests
// run.
Timestamp dialogNow()
{
    return Timestamp::fromDateTime(QDateTime(QDate(2030, 6, 1), QTime(12, 0), Qt::LocalTime));
}

// The order of the members matters: tests take index 0 as the user and index 1 as the other
// member, u-bor, whose role and active flag keep their defaults. There are no projects, grants or
// invitations until a test adds them.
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

// A team of `count` members (the user first), as many invitations and as many projects of the user.
ViewerTeamAdminSnapshot largeDialogSnapshot(int count)
{
    ViewerTeamAdminSnapshot snapshot = dialogSnapshot();
    // Drops the two members of the small snapshot but keeps its team, so that the member count is
    // exactly `count`.
    snapshot.members.clear();
    for (int index = 0; index < count; ++index) {
        ViewerTeamMember member;
        // Numbers are padded to four digits, so index 12 gives u-0012 and clan0012. A search for
        // clan0012 then matches a single member, and alphabetical order equals numeric order up to
        // 9999.
        member.userId = index == 0 ? kDialogSelf : QStringLiteral("u-%1").arg(index, 4, 10, QLatin1Char('0'));
        member.email = QStringLiteral("clan%1@example.com").arg(index, 4, 10, QLatin1Char('0'));
        member.role = index == 0 ? ViewerTeamRole::owner : ViewerTeamRole::member;
        // Makes indexes 3, 10, 17 and so on inactive, to mix both kinds in a long list. Indexes 0
        // and 1 stay active, which the tests that open the page of member 1 need.
        member.active = index % 7 != 3;
        snapshot.members.append(member);
        ViewerTeamInvitation invitation;
        invitation.id = QStringLiteral("i-%1").arg(index, 4, 10, QLatin1Char('0'));
        invitation.teamId = snapshot.team.id;
        invitation.email = QStringLiteral("vabljen%1@example.com").arg(index, 4, 10, QLatin1Char('0'));
        // One day in microseconds: 86400 seconds times 1000000.
        invitation.expiresAt = Timestamp::fromMicrosecondsSinceEpoch(dialogNow().microsecondsSinceEpoch() + 86400000000LL);
        // Each invitation is one second older than the one before it, so no two share a creation
        // time. The cast comes before the multiplication because an int would overflow from index
        // 2148 on.
        invitation.createdAt = Timestamp::fromMicrosecondsSinceEpoch(dialogNow().microsecondsSinceEpoch() - qint64(index) * 1000000);
        snapshot.invitations.append(invitation);
        ViewerTeamProjectRef project;
        project.ownerId = kDialogSelf;
        project.projectId = QStringLiteral("p-%1").arg(index, 4, 10, QLatin1Char('0'));
        project.projectName = QStringLiteral("Projekt %1").arg(index, 4, 10, QLatin1Char('0'));
        snapshot.projects.append(project);
    }
    return snapshot;
}

// Scrolls the dialog's body so that `widget` starts at the top of what it shows.
void scrollTo(QWidget *dialog, QWidget *widget, int offset = 0)
{
    // Takes the first scroll area found in the dialog, and mapTo needs `widget` to lie inside that
    // area's content widget.
    auto *scroller = dialog->findChild<QScrollArea *>();
    // A failed ASSERT leaves only this helper, not the test that called it; the calling test goes
    // on with the view where it was and fails at its own checks.
    ASSERT_NE(scroller, nullptr);
    // `offset` is counted from the top of `widget`, so a list can be scrolled to one of its cards
    // by passing that card's top. The scroll bar limits the value to its range, so a target close
    // to the end of the page comes into view lower down instead of at the top.
    scroller->verticalScrollBar()->setValue(widget->mapTo(scroller->widget(), QPoint(0, offset)).y());
    settleEvents();
}

// Whether the field's leading icon draws anything (a glyph missing from the icon font draws nothing).
bool drawsLeadingIcon(QLineEdit *field)
{
    // A missing field counts as having no icon, so callers can pass a lookup result without
    // checking it first. Only the field's first action is examined.
    if (!field || field->actions().isEmpty())
        return false;
    const QImage image = field->actions().first()->icon().pixmap(24, 24).toImage();
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Asks for a pixel that is more than half opaque, so faint traces at the edges do not
            // count as a drawn glyph.
            if (qAlpha(image.pixel(x, y)) > 128)
                return true;
        }
    }
    return false;
}

// Owns the fake service and the host window and keeps a watching pointer to the dialog under test.
// The lookups below go through that pointer, so a test has to open a dialog, by openDialog or by
// hand, before it uses them.
class TeamDialogTest : public ::testing::Test
{
protected:
    // Prepares a user who owns t-1, is a plain member of t-2 and has one invitation waiting.
    // Nothing is opened here, which leaves each test free to change the answers, resize the window
    // or hold a call first.
    void SetUp() override
    {
        applyLightTeamTheme();
        window = std::make_unique<QWidget>();
        window->resize(1200, 900);
        // The host has to be shown, because isVisible is false for children of a hidden window and
        // many checks rely on it.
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
        // Markup in a team name shows whether a label would interpret it: the test expects these
        // exact characters back as text.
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
        // Serves twice: as the answer to creating a team, and as the team that several tests pass
        // to openTeam to reach the administration page without clicking through the overview.
        service.createdTeam = team;
        // What the administration page is filled from. Tests assign a larger or altered snapshot
        // over it before the dialog opens a team.
        service.snapshotAnswer = dialogSnapshot();
    }

    // Opens the dialog with no extras and with the fixed clock. The first load can still be
    // running when this returns, as it is when listTeams is held, so callers wait for idle()
    // before they look at loaded content.
    ViewerTeamDialog *openDialog()
    {
        dialog = new ViewerTeamDialog(kDialogSelf, &service, {}, {}, {}, window.get(), [] { return dialogNow(); });
        dialog->open();
        settleEvents();
        return dialog;
    }
    // Returns null when no descendant has that name, and also finds hidden widgets. So a null
    // result proves that a control was not built, while a hidden control has to be checked with
    // isVisible.
    template <typename T> T *find(const QString &name) const { return dialog->findChild<T *>(name); }
    // Being idle says nothing about which page is shown or whether its widgets are up to date,
    // which is why the waits usually pair it with a page or a widget.
    bool idle() const { return !dialog->state().isBusy(); }

    // Declared before the window so that it is destroyed after it: the dialog is given a raw
    // pointer to the service and goes away with its parent window.
    FakeTeamDialogService service;
    std::unique_ptr<QWidget> window;
    // Becomes null by itself when the dialog is deleted, since the parent window and not the
    // fixture owns it.
    QPointer<ViewerTeamDialog> dialog;
};

TEST_F(TeamDialogTest, TheOverviewListsTeamsAndInvitationsAsPlainTextAndCreatesATeam)
{
    openDialog();
    ASSERT_TRUE(waitUntil([&] { return idle() && find<QWidget>(QStringLiteral("team-card:t-1")); }));
    settleEvents();
    EXPECT_EQ(dialog->state().title(), QStringLiteral("Ekipa in dostopi"));
    // On the first page the back button exists but is hidden, as there is nothing to go back to;
    // it shows once the create page is open.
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
    // A server that does not name the issuer: no address at all, never the user's own.
    EXPECT_FALSE(texts.contains(QStringLiteral("jaz@example.com"))) << texts.join(u'|').toStdString();
    EXPECT_EQ(card->findChild<QLabel *>(QStringLiteral("team-invitation-inviter")), nullptr);
    captureScreenIfAsked(QStringLiteral("team-dialog-overview.png"));

    find<QPushButton>(QStringLiteral("team-create"))->click();
    settleEvents();
    ASSERT_EQ(dialog->state().page(), ViewerTeamDialogPage::create);
    EXPECT_TRUE(find<QPushButton>(QStringLiteral("team-back"))->isVisible());
    auto *name = find<QLineEdit>(QStringLiteral("team-name"));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->maxLength(), 80);
    // Pressing the button with an empty name must end in the notice and never reach the service,
    // which the call count of zero confirms.
    find<QPushButton>(QStringLiteral("team-create-confirm"))->click();
    settleEvents();
    EXPECT_EQ(service.count(QStringLiteral("createTeam")), 0);
    auto *notice = find<QLabel>(QStringLiteral("team-notice-error"));
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->text(), QStringLiteral("Vpiši ime ekipe."));
    captureScreenIfAsked(QStringLiteral("team-dialog-create.png"));

    // Real key presses are sent one by one to the focused field, so a page that rebuilt itself
    // after a key would lose the rest of the text and fail the pointer comparison that follows.
    name->setFocus();
    QTest::keyClicks(name, QStringLiteral(" Ekipa Jug "));
    EXPECT_EQ(find<QLineEdit>(QStringLiteral("team-name")), name); // the focused field is never rebuilt
    find<QPushButton>(QStringLiteral("team-create-confirm"))->click();
    ASSERT_TRUE(waitUntil([&] { return idle() && dialog->state().page() == ViewerTeamDialogPage::admin; }));
    // The name was typed with a space at each end; the service receives it trimmed.
    EXPECT_EQ(service.createdName, QStringLiteral("Ekipa Jug"));
    settleEvents();
    find<QPushButton>(QStringLiteral("team-done"))->click();
    // The result stays empty until the dialog closes. Here a team was created and the value is
    // true; a dialog closed without any change gives false, as the test of showViewerTeamDialog
    // checks.
    ASSERT_TRUE(dialog->result().has_value());
    EXPECT_TRUE(*dialog->result());
}

// The frame keeps its top from page to page; only its height changes. "Nova ekipa" opens with its name
// field focused.
TEST_F(TeamDialogTest, TheFrameKeepsItsTopAcrossPagesAndANewTeamsNameHasFocus)
{
    // QApplication::focusWidget is null while no window of the application is active, so the focus
    // check below would fail without this.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    openDialog();
    ASSERT_TRUE(waitUntil([&] { return idle() && find<QPushButton>(QStringLiteral("team-open:t-1")); }));
    settleEvents();
    // The top of the overview is the reference for the other pages, and it must also equal the top
    // window margin, so the frame is anchored there and not centred by its height.
    const int top = dialog->surface()->geometry().top();
    EXPECT_EQ(top, dialog->windowMargins().top());
    // Collects the heights of the overview, create and administration pages. If they were all
    // equal, a frame centred in the window would keep its top as well and the test would prove
    // nothing.
    QList<int> heights { dialog->surface()->height() };

    find<QPushButton>(QStringLiteral("team-create"))->click();
    settleEvents();
    ASSERT_EQ(dialog->state().page(), ViewerTeamDialogPage::create);
    EXPECT_EQ(dialog->surface()->geometry().top(), top);
    heights.append(dialog->surface()->height());
    EXPECT_EQ(QApplication::focusWidget(), find<QLineEdit>(QStringLiteral("team-name")));

    find<QPushButton>(QStringLiteral("team-back"))->click();
    settleEvents();
    find<QPushButton>(QStringLiteral("team-open:t-1"))->click();
    ASSERT_TRUE(waitUntil([&] { return idle() && dialog->state().page() == ViewerTeamDialogPage::admin; }));
    settleEvents();
    EXPECT_EQ(dialog->surface()->geometry().top(), top);
    heights.append(dialog->surface()->height());
    // The pages do differ in height.
    EXPECT_GT(*std::max_element(heights.cbegin(), heights.cend()), *std::min_element(heights.cbegin(), heights.cend()));
}

// Whatever the previous page was scrolled to, the next one opens at its top.
TEST_F(TeamDialogTest, EveryPageOpensAtItsTop)
{
    // A lower window together with 40 members makes the administration page longer than its view,
    // so there is something to scroll.
    window->resize(1024, 700);
    service.snapshotAnswer = largeDialogSnapshot(40);
    openDialog();
    ASSERT_TRUE(waitUntil([&] { return idle() && find<QPushButton>(QStringLiteral("team-open:t-1")); }));
    find<QPushButton>(QStringLiteral("team-open:t-1"))->click();
    ASSERT_TRUE(waitUntil([&] { return idle() && find<QPushButton>(QStringLiteral("team-invite")); }));
    settleEvents();
    // The body's scroller: the scroll area around the page.
    const auto bodyScroll = [&]() -> QScrollBar * {
        // The page is looked up again on every call, because going to another page may replace its
        // widgets and an earlier pointer could be stale.
        QWidget *page = find<QWidget>(QStringLiteral("team-page-body"));
        // Climbs from the page to the nearest scroll area around it, so a scroll area nested
        // inside the page is never taken for the body's.
        for (QWidget *above = page ? page->parentWidget() : nullptr; above; above = above->parentWidget()) {
            if (auto *scroll = qobject_cast<QScrollArea *>(above))
                return scroll->verticalScrollBar();
        }
        return nullptr;
    };
    // Each step names the button to press and the page it must lead to. The administration page is
    // left twice, in the first and third step, and come back to in between.
    const struct
    {
        const char *button;
        ViewerTeamDialogPage page;
    } steps[] = {
        { "team-invite", ViewerTeamDialogPage::invite },
        { "team-back", ViewerTeamDialogPage::admin },
        { "team-history", ViewerTeamDialogPage::history },
        { "team-back", ViewerTeamDialogPage::admin },
    };
    // Guards against an empty success: if no page were long enough to scroll, every scroll value
    // would be 0 anyway.
    int scrolledAway = 0;
    for (const auto &step : steps) {
        SCOPED_TRACE(step.button);
        QScrollBar *before = bodyScroll();
        ASSERT_NE(before, nullptr);
        // A page that fits its view has a maximum of 0; it is still left and checked, but it does
        // not count as scrolled away.
        if (before->maximum() > 0) {
            before->setValue(before->maximum());
            ++scrolledAway;
        }
        settleEvents();
        auto *button = find<QPushButton>(QString::fromLatin1(step.button));
        ASSERT_NE(button, nullptr);
        button->click();
        ASSERT_TRUE(waitUntil([&] { return idle() && dialog->state().page() == step.page; }));
        settleEvents();
        QScrollBar *after = bodyScroll();
        ASSERT_NE(after, nullptr);
        EXPECT_EQ(after->value(), 0);
        captureScreenIfAsked(QStringLiteral("team-page-top-") + QString::fromLatin1(step.button) + QStringLiteral(".png"));
    }
    // The long administration page was scrolled to its end each time it was left.
    EXPECT_GE(scrolledAway, 2);
}

// "Nazaj" gives the focus back to the control that led away from the page, also far down a long page.
TEST_F(TeamDialogTest, BackReturnsTheFocusToTheControlThatLedAway)
{
    window->resize(1024, 700);
    service.snapshotAnswer = largeDialogSnapshot(40);
    openDialog();
    ASSERT_TRUE(waitUntil([&] { return idle() && find<QPushButton>(QStringLiteral("team-open:t-1")); }));
    find<QPushButton>(QStringLiteral("team-open:t-1"))->click();
    ASSERT_TRUE(waitUntil([&] { return idle() && find<QPushButton>(QStringLiteral("team-invite")); }));
    settleEvents();
    for (const char *away : { "team-invite", "team-history" }) {
        SCOPED_TRACE(away);
        auto *button = find<QPushButton>(QString::fromLatin1(away));
        ASSERT_NE(button, nullptr);
        // click() does not move the focus, so the button is focused and pressed with the keyboard;
        // only then is there a focus to give back.
        button->setFocus(Qt::TabFocusReason);
        QTest::keyClick(button, Qt::Key_Space);
        ASSERT_TRUE(waitUntil([&] { return idle() && dialog->state().page() != ViewerTeamDialogPage::admin; }));
        settleEvents();
        auto *back = find<QPushButton>(QStringLiteral("team-back"));
        back->setFocus(Qt::TabFocusReason);
        QTest::keyClick(back, Qt::Key_Space);
        ASSERT_TRUE(waitUntil([&] { return idle() && dialog->state().page() == ViewerTeamDialogPage::admin; }));
        // The focus may return only after the page has changed and the dialog is idle, so it is
        // waited for on its own. It is compared by object name because the button may be a new
        // widget after the page was rebuilt.
        ASSERT_TRUE(waitUntil([&] {
            return QApplication::focusWidget() && QApplication::focusWidget()->objectName() == QLatin1String(away);
        })) << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "none");
        QWidget *focused = QApplication::focusWidget();
        QWidget *viewport = nullptr;
        // Stops at the nearest scroll area around the focused button, whose viewport is the part
        // of the page the user can see.
        for (QWidget *above = focused->parentWidget(); above && !viewport; above = above->parentWidget())
            if (auto *scroll = qobject_cast<QScrollArea *>(above))
                viewport = scroll->viewport();
        ASSERT_NE(viewport, nullptr);
        // Having the focus is not enough on a long page: the centre of the button must also lie
        // within the visible part.
        EXPECT_TRUE(viewport->rect().contains(focused->mapTo(viewport, focused->rect().center())));
    }
}

// A card's shadow fades out beside its right edge too: its box leaves it room instead of cutting it square.
TEST_F(TeamDialogTest, ACardsShadowIsNotCutAtItsRightEdge)
{
    // A bare page without a dialog, so that nothing but the card and its shadow is drawn on a
    // plain background.
    QWidget page;
    page.setAutoFillBackground(true);
    auto *column = new QVBoxLayout(&page);
    column->setContentsMargins(0, 0, 0, 0);
    QWidget *card = viewer_team_dialog_parts::teamCard({ new QLabel(QStringLiteral("Ekipa Jug")) });
    column->addWidget(card);
    // Keeps the card at the top at its own height, which leaves the bottom right corner of the
    // page as untouched background to compare with.
    column->addStretch(1);
    page.resize(400, 200);
    page.show();
    settleEvents();
    auto *surface = card->findChild<ViewerOvrikSurface *>();
    ASSERT_NE(surface, nullptr);
    const QImage image = page.grab().toImage();
    // The visible frame of the card in page coordinates, without the room around it. QRect::right
    // is the last column inside: a frame 380 wide starting at 0 has right 379, so the sample at
    // right + 2 is column 381, just outside.
    const QRect box = QRect(surface->mapTo(&page, QPoint(0, 0)), surface->size());
    // Makes sure that the sampled column exists in the image and is not the page's last one.
    ASSERT_LT(box.right() + 3, page.width());
    const QColor ground = image.pixelColor(page.width() - 1, page.height() - 1);
    const QColor beside = image.pixelColor(box.right() + 2, box.center().y());
    EXPECT_LT(beside.lightness(), ground.lightness()) << "the shadow beside the card";
    // It has faded out by the edges of the card's box, so that nothing cuts it.
    const QRect room = QRect(card->mapTo(&page, QPoint(0, 0)), card->size());
    // Allows a difference of 3 out of 255 in each colour channel, so the last trace of the shadow
    // passes but a visible cut edge does not.
    const auto faded = [&](QPoint at) {
        const QColor c = image.pixelColor(at);
        return std::abs(c.red() - ground.red()) <= 3 && std::abs(c.green() - ground.green()) <= 3
            && std::abs(c.blue() - ground.blue()) <= 3;
    };
    EXPECT_TRUE(faded(QPoint(room.right(), box.center().y())));
    EXPECT_TRUE(faded(QPoint(box.center().x(), room.bottom())));
    EXPECT_TRUE(faded(room.bottomRight()));
    // The room is a shadow's width, not a column's.
    EXPECT_LE(room.right() - box.right(), 24);
    // Together with the check on the right, this keeps the card from passing simply by leaving a
    // very wide margin.
    EXPECT_LE(room.bottom() - box.bottom(), 24);
}

// The account changes while the first load is still under way, so the test also covers an answer
// that arrives after the dialog has been blocked.
TEST_F(TeamDialogTest, AnAccountChangeLeavesOnlyTheBlockedTextAndDoneWhichClosesWithFalse)
{
    // Held before opening, so that the dialog stays busy with its first load until the release
    // further down.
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
    // There is no state to wait for when nothing is supposed to happen, so the event loop runs for
    // a short while to give the late answer time to arrive. It must not bring the team cards back.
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
    // Started on the state directly instead of through the member page; index 1 is u-bor. The task
    // stops at the question, and waiting for the user's answer does not count as busy, so idle()
    // holds while the confirmation is pending.
    QCoro::Task<> removing = dialog->state().removeMember(dialog->state().adminSnapshot()->members.at(1));
    ASSERT_TRUE(waitUntil([&] { return idle() && dialog->state().hasPendingConfirmation(); }));
    settleEvents();
    auto *question = find<QLabel>(QStringLiteral("team-confirm-text"));
    ASSERT_NE(question, nullptr);
    EXPECT_TRUE(question->text().startsWith(QStringLiteral("Odstranim bor@example.com iz ekipe?")));
    // The page is hidden behind the question and not removed, so going back only has to show it
    // again.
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
    // An address with markup, which the card has to show as plain text like any other.
    cene.email = QStringLiteral("<b>cene</b>@example.com");
    // An inactive member is listed and counted, but shown as revoked and without a button to open
    // a member page.
    cene.active = false;
    snapshot.members.append(cene);
    service.snapshotAnswer = snapshot;
    ViewerTeamDialogExtras extras;
    extras.focusProject = most;
    // Built by hand because openDialog passes no extras.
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
    // Set before the box is clicked, so that the reload which follows the change reports the new
    // grant.
    service.snapshotAnswer.grants = { grant };
    // Holding the reload keeps the dialog between the saved change and the fresh data, the short
    // interval the next checks look at.
    service.hold(QStringLiteral("loadAdmin"));
    box->click();
    ASSERT_TRUE(waitUntil([&] { return dialog->state().matrixStale(); }));
    settleEvents();
    // The box is looked up again, as the change may have replaced the card it was on.
    auto *patched = find<QCheckBox>(QStringLiteral("team-member-project:") + most.identity());
    EXPECT_TRUE(patched->isChecked());
    EXPECT_FALSE(patched->isEnabled()); // until the reload
    auto *end = find<ViewerTeamAccessEndDate>(QStringLiteral("team-member-expiry:") + most.identity());
    ASSERT_NE(end, nullptr);
    // The end date is already present for the new access but cannot be used yet; like the box, it
    // becomes active only when the reloaded grant is in.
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
    // The outer optional says whether the call has returned, the inner one is what it returned. A
    // single level could not tell a dialog that is still open from one that closed without a
    // result.
    std::optional<std::optional<bool>> shown;
    // Kept in a named variable, because the coroutine reaches its captures through the lambda
    // object, which must therefore outlive it.
    auto run = [&]() -> QCoro::Task<> {
        QCoro::Task<std::optional<bool>> showing = showViewerTeamDialog(window.get(), kDialogSelf, &service, {}, {});
        shown = co_await showing;
    };
    QCoro::Task<> running = run();
    settleEvents();
    // The function under test creates this dialog itself, so it is searched for below the window;
    // the fixture's own pointer stays null and find() and idle() cannot be used here.
    auto *opened = window->findChild<ViewerTeamDialog *>(QStringLiteral("viewer-team-dialog"));
    ASSERT_NE(opened, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !opened->state().isBusy(); }));
    // A press beside the frame does not close it; Escape does what "Zapri" does.
    QTest::mouseClick(opened, Qt::LeftButton, {}, QPoint(2, 2));
    settleEvents();
    EXPECT_FALSE(shown.has_value());
    QTest::keyClick(opened, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return shown.has_value(); }));
    // Closing with Escape gives a real answer, false, and not an empty result.
    EXPECT_EQ(*shown, std::optional(false));
}

// Checks the windowing of the long lists: only cards near the view exist as widgets, while
// positions and the list's height are worked out for every card, so the scroll bar behaves as if
// all were there.
TEST_F(TeamDialogTest, LongListsBuildOnlyTheCardsNearTheViewAndReserveTheHeightOfAll)
{
    service.snapshotAnswer = largeDialogSnapshot(300);
    service.snapshotAnswer.team.role = ViewerTeamRole::owner;
    openDialog();
    ASSERT_TRUE(waitUntil([&] { return idle(); }));
    // Goes straight to the administration through the state; only the id and role of t-1 matter
    // here.
    QCoro::Task<> opening = dialog->state().openTeam(service.createdTeam);
    ASSERT_TRUE(waitUntil([&] { return idle() && find<ViewerTeamCardList>(QStringLiteral("team-members-list")); }));
    settleEvents();
    auto *members = find<ViewerTeamCardList>(QStringLiteral("team-members-list"));
    auto *invitations = find<ViewerTeamCardList>(QStringLiteral("team-invitations-list"));
    EXPECT_EQ(members->count(), 300);
    EXPECT_GT(members->builtCount(), 0);
    // A loose upper limit. Cards are checked to be higher than 40 pixels, so at most about 23 fit
    // in a window 900 high; the rest is slack for cards built just outside the view, still far
    // from 300.
    EXPECT_LT(members->builtCount(), 40);
    EXPECT_EQ(invitations->builtCount(), 0); // far below the view
    EXPECT_EQ(find<QWidget>(QStringLiteral("team-projects-list"))->findChildren<QWidget *>().size(), 0); // folded
    // Every card's height is reserved: the list is as high as its cards, one under another.
    ASSERT_NE(members->builtCard(0), nullptr);
    const int slot = members->builtCard(0)->height();
    EXPECT_GT(slot, 40);
    // Index 300 is one past the last card, so its top is where the whole list ends.
    EXPECT_EQ(members->height(), members->cardTop(300));
    // Cards differ somewhat in height, so a tenth is allowed: with a first card of 60 pixels the
    // list must be at least 16200 high.
    EXPECT_GE(members->height(), 300 * slot * 9 / 10);
    EXPECT_EQ(find<QLabel>(QStringLiteral("team-members-count"))->text(), QStringLiteral("Prikazani člani: 300 / 300"));
    for (const char *key : { "team-members-search", "team-invitations-search", "team-projects-search" })
        EXPECT_TRUE(drawsLeadingIcon(find<QLineEdit>(QString::fromLatin1(key)))) << key;
    captureScreenIfAsked(QStringLiteral("team-dialog-admin-long.png"));

    // Scrolling builds what comes into view and drops what went far away.
    scrollTo(dialog, members, members->cardTop(299));
    // Taken from the members in the order shown, since the last card on the page need not be the
    // last entry of the snapshot.
    const ViewerTeamMember last = dialog->state().shownMembers().constLast();
    ASSERT_NE(find<QWidget>(QStringLiteral("team-member-card:") + last.userId), nullptr);
    EXPECT_EQ(members->builtCard(0), nullptr);
    EXPECT_LT(members->builtCount(), 40);
    // A card built late must sit exactly at the position that was reserved for it before it
    // existed.
    EXPECT_EQ(members->builtCard(299)->y(), members->cardTop(299));

    // A member search fills the member list again and leaves the invitations as they are.
    scrollTo(dialog, invitations, invitations->cardTop(5));
    ASSERT_GT(invitations->builtCount(), 0);
    // A QPointer turns null when the card is deleted, so a new card that happened to get the same
    // address could not be mistaken for the old one.
    const QPointer<QWidget> invitationCard = invitations->builtCard(5);
    ASSERT_NE(invitationCard, nullptr);
    EXPECT_EQ(invitationCard->objectName(), QStringLiteral("team-invitation:") + dialog->state().shownInvitations().at(5).id);
    auto *search = find<QLineEdit>(QStringLiteral("team-members-search"));
    // Every address contains an @, so the filter runs but the member list keeps its height. The
    // invitations below stay at the same scroll position, and card 5 must still be the same
    // widget.
    search->setText(QStringLiteral("@")); // every member still matches: nothing moves
    settleEvents();
    EXPECT_EQ(invitations->builtCard(5), invitationCard.data());
    // Now the member list shrinks to the one card of index 12, while the search field itself
    // survives.
    search->setText(QStringLiteral("clan0012"));
    settleEvents();
    EXPECT_EQ(members->count(), 1);
    EXPECT_EQ(find<QLabel>(QStringLiteral("team-members-count"))->text(), QStringLiteral("Prikazani člani: 1 / 300"));
    EXPECT_EQ(find<QLineEdit>(QStringLiteral("team-members-search")), search);

    // The member page's projects are windowed as well.
    search->setText(QString());
    settleEvents();
    dialog->state().openMember(dialog->state().adminSnapshot()->members.at(1));
    settleEvents();
    auto *projects = find<ViewerTeamCardList>(QStringLiteral("team-member-projects-list"));
    ASSERT_NE(projects, nullptr);
    EXPECT_EQ(projects->count(), 300);
    EXPECT_GT(projects->builtCount(), 0);
    EXPECT_LT(projects->builtCount(), 40);
    EXPECT_EQ(projects->height(), projects->cardTop(300));
    EXPECT_TRUE(drawsLeadingIcon(find<QLineEdit>(QStringLiteral("team-member-project-search"))));
}

// While the data is stale after a change, no access box may be clickable, including those on cards
// that were not touched.
TEST_F(TeamDialogTest, AnAccessChangeEnablesTheControlsOfTheCardsInViewOnlyAfterTheReload)
{
    service.snapshotAnswer = largeDialogSnapshot(60);
    openDialog();
    ASSERT_TRUE(waitUntil([&] { return idle(); }));
    QCoro::Task<> opening = dialog->state().openTeam(service.createdTeam);
    ASSERT_TRUE(waitUntil([&] { return idle() && dialog->state().page() == ViewerTeamDialogPage::admin; }));
    dialog->state().openMember(dialog->state().adminSnapshot()->members.at(1));
    settleEvents();
    auto *projects = find<ViewerTeamCardList>(QStringLiteral("team-member-projects-list"));
    ASSERT_NE(projects, nullptr);
    const ViewerTeamProjectRef first = dialog->state().adminSnapshot()->projects.at(0);
    auto *box = find<QCheckBox>(QStringLiteral("team-member-project:") + first.identity());
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->isChecked());
    // The second card starts where the first one ends, so this value grows when the first card
    // does.
    const int before = projects->cardTop(1);
    service.hold(QStringLiteral("loadAdmin"));
    box->click();
    ASSERT_TRUE(waitUntil([&] { return dialog->state().matrixStale(); }));
    settleEvents();
    auto *patched = find<QCheckBox>(QStringLiteral("team-member-project:") + first.identity());
    ASSERT_NE(patched, nullptr);
    EXPECT_TRUE(patched->isChecked());
    // Collects just the boxes that are built at this moment, that is the cards near the view.
    const QList<QCheckBox *> boxes = projects->findChildren<QCheckBox *>();
    // With a single box the loop below would look only at the ticked card and say nothing about
    // the others.
    ASSERT_GT(boxes.size(), 1);
    for (QCheckBox *shown : boxes)
        EXPECT_FALSE(shown->isEnabled()) << shown->objectName().toStdString();
    // The ticked card has grown by its end date control; the cards below moved down.
    EXPECT_NE(find<ViewerTeamAccessEndDate>(QStringLiteral("team-member-expiry:") + first.identity()), nullptr);
    EXPECT_GT(projects->cardTop(1), before);
    service.release(QStringLiteral("loadAdmin"));
    ASSERT_TRUE(waitUntil([&] { return idle(); }));
    settleEvents();
    // Checks a card other than the ticked one, looked up again, to show that the reload enables
    // the rest of the list too.
    EXPECT_TRUE(find<QCheckBox>(QStringLiteral("team-member-project:") + dialog->state().adminSnapshot()->projects.at(2).identity())
                    ->isEnabled());
}

TEST_F(TeamDialogTest, TheMemberPageOffersTheAccountsBlockingAndDeletionOnlyWhenGivenAndNotForTheUser)
{
    // Stays empty until the callback runs, so it shows both that a click was ignored and which
    // member was passed.
    std::optional<QString> managed;
    ViewerTeamDialogExtras extras;
    // Ends without ever suspending, so the id can be checked right after the click, with no
    // waiting.
    extras.onManageAccount = [&managed](ViewerTeamMember member) -> QCoro::Task<> {
        managed = member.userId;
        co_return;
    };
    ViewerTeamAdminSnapshot snapshot = dialogSnapshot();
    service.snapshotAnswer = snapshot;
    dialog = new ViewerTeamDialog(kDialogSelf, &service, {}, {}, extras, window.get(), [] { return dialogNow(); });
    dialog->open();
    ASSERT_TRUE(waitUntil([&] { return idle(); }));
    QCoro::Task<> opening = dialog->state().openTeam(service.createdTeam);
    ASSERT_TRUE(waitUntil([&] { return idle() && dialog->state().page() == ViewerTeamDialogPage::admin; }));
    // The normal width limit of the frame; only the access table raises it, to 1180, and leaving
    // the table must bring it back.
    EXPECT_EQ(dialog->maxWidth(), 820);

    dialog->state().openMember(snapshot.members.at(1));
    settleEvents();
    auto *manage = find<QPushButton>(QStringLiteral("team-member-manage-account"));
    ASSERT_NE(manage, nullptr);
    EXPECT_EQ(manage->text(), QStringLiteral("Blokiranje in izbris računa"));
    EXPECT_TRUE(manage->isEnabled());
    captureScreenIfAsked(QStringLiteral("team-dialog-member-account.png"));
    QStringList texts;
    for (QLabel *label : find<QWidget>(QStringLiteral("team-page-body"))->findChildren<QLabel *>())
        texts.append(label->text());
    EXPECT_TRUE(texts.contains(QStringLiteral("Odstranitev iz ekipe prekliče samo njene dostope. Blokiranje ali trajni "
                                              "izbris celotnega računa urediš posebej.")));
    // Disabled while an action runs.
    service.hold(QStringLiteral("setMemberRole"));
    find<QPushButton>(QStringLiteral("team-member-role"))->click();
    settleEvents();
    EXPECT_FALSE(find<QPushButton>(QStringLiteral("team-member-manage-account"))->isEnabled());
    // Clicking a disabled button does nothing in Qt, so the callback must not have run.
    find<QPushButton>(QStringLiteral("team-member-manage-account"))->click();
    EXPECT_FALSE(managed.has_value());
    service.release(QStringLiteral("setMemberRole"));
    ASSERT_TRUE(waitUntil([&] { return idle(); }));
    settleEvents();
    find<QPushButton>(QStringLiteral("team-member-manage-account"))->click();
    EXPECT_EQ(managed, QStringLiteral("u-bor"));

    // Not on the user's own page.
    find<QPushButton>(QStringLiteral("team-back"))->click();
    settleEvents();
    // Index 0 is the user, whose own page must not offer blocking or deleting the account.
    dialog->state().openMember(snapshot.members.at(0));
    settleEvents();
    ASSERT_EQ(dialog->state().page(), ViewerTeamDialogPage::member);
    EXPECT_EQ(find<QPushButton>(QStringLiteral("team-member-manage-account")), nullptr);

    // The access table takes the wide frame.
    dialog->state().go(ViewerTeamDialogPage::matrix);
    settleEvents();
    EXPECT_EQ(dialog->maxWidth(), 1180);
    dialog->state().go(ViewerTeamDialogPage::admin);
    settleEvents();
    EXPECT_EQ(dialog->maxWidth(), 820);
}

// The counterpart of the previous test: the same page of the same member, but opened without
// extras.
TEST_F(TeamDialogTest, WithoutTheAccountCallbackTheMemberPageHasNoAccountButton)
{
    openDialog();
    ASSERT_TRUE(waitUntil([&] { return idle(); }));
    QCoro::Task<> opening = dialog->state().openTeam(service.createdTeam);
    ASSERT_TRUE(waitUntil([&] { return idle() && dialog->state().page() == ViewerTeamDialogPage::admin; }));
    dialog->state().openMember(service.snapshotAnswer.members.at(1));
    settleEvents();
    ASSERT_EQ(dialog->state().page(), ViewerTeamDialogPage::member);
    // Proves that the member page was really built, so that the missing account button is not just
    // an empty page.
    EXPECT_NE(find<QPushButton>(QStringLiteral("team-member-remove")), nullptr);
    EXPECT_EQ(find<QPushButton>(QStringLiteral("team-member-manage-account")), nullptr);
}

// Compares drawn pixels instead of widget geometry, because a button's padding can shift its icon
// away from the text even when both widgets start at the same x.
TEST_F(TeamDialogTest, TheRemoveButtonStartsOnTheTextColumn)
{
    openDialog();
    ASSERT_TRUE(waitUntil([&] { return idle(); }));
    QCoro::Task<> opening = dialog->state().openTeam(service.createdTeam);
    ASSERT_TRUE(waitUntil([&] { return idle() && dialog->state().page() == ViewerTeamDialogPage::admin; }));
    dialog->state().openMember(service.snapshotAnswer.members.at(1));
    settleEvents();
    auto *remove = find<QPushButton>(QStringLiteral("team-member-remove"));
    ASSERT_NE(remove, nullptr);
    QLabel *text = nullptr;
    // The label has no name to look it up by, so it is recognised by the start of its text. Hidden
    // labels are skipped, since they would leave no ink in the grabbed image.
    for (QLabel *label : dialog->findChildren<QLabel *>())
        if (label->isVisible() && label->text().startsWith(utf8("Član vidi")))
            text = label;
    ASSERT_NE(text, nullptr);

    // One image of the whole window, so both starting columns are measured in the same
    // coordinates.
    const QImage shown = window->grab().toImage();
    const int textStart = leftmostInk(shown, text, window.get());
    const int buttonStart = leftmostInk(shown, remove, window.get());
    // A negative column cannot be a position in the image; without these two checks, two such
    // values would be equal and pass the comparison.
    ASSERT_GE(textStart, 0);
    ASSERT_GE(buttonStart, 0);
    // The icon's own side bearing aside, the button's ink starts where the text's does.
    EXPECT_LE(std::abs(buttonStart - textStart), 3) << buttonStart << " vs " << textStart;
    captureScreenIfAsked(QStringLiteral("team-dialog-member-remove.png"));
}

} // namespace
