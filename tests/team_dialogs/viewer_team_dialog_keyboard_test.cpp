// The team dialog with the keyboard alone: every page walks its Tab order in screen order and opens on
// its first field or action, Escape closes it as "Zapri" does (not while a step runs), and the access
// table fits a 1024 × 600 window.

#include "src/team_dialogs/viewer_team_dialog.h"
#include "tests/support/screen_capture.h"
#include "tests/support/tab_order_walk.h"
#include "tests/team_dialogs/team_dialog_fake_service.h"
#include "tests/team_dialogs/team_dialog_test_support.h"
#include "theme/viewer_keyboard_focus.h"
#include "theme/viewer_ovrik_surface.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

const QString kKeyboardSelf = QStringLiteral("u-self");

// The dialog gets this function as its clock, so anything it works out from the current time comes
// out the same on each run: noon on 1 June 2030 in the machine's own time zone.
Timestamp keyboardNow()
{
    return Timestamp::fromDateTime(QDateTime(QDate(2030, 6, 1), QTime(12, 0), Qt::LocalTime));
}

ViewerTeamAdminSnapshot keyboardSnapshot()
{
    ViewerTeamAdminSnapshot snapshot;
    snapshot.team.id = QStringLiteral("t-1");
    snapshot.team.name = QStringLiteral("Ekipa Jug");
    snapshot.team.role = ViewerTeamRole::owner;
    for (int index = 0; index < 6; ++index) {
        ViewerTeamMember member;
        member.userId = index == 0 ? kKeyboardSelf : QStringLiteral("u-%1").arg(index);
        member.email = QStringLiteral("clan%1@example.com").arg(index);
        member.role = index == 0 ? ViewerTeamRole::owner : ViewerTeamRole::member;
        snapshot.members.append(member);
        ViewerTeamProjectRef project;
        project.ownerId = kKeyboardSelf;
        project.projectId = QStringLiteral("p-%1").arg(index);
        project.projectName = QStringLiteral("Projekt %1").arg(index);
        snapshot.projects.append(project);
    }
    return snapshot;
}

// The dialog holds a plain pointer to the service and is a child of the window. Members are
// destroyed in reverse order, so the service has to stay declared first to outlive both.
class TeamDialogKeyboardTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        applyLightTeamTheme();
        installViewerKeyboardFocus(*qApp);
        window = std::make_unique<QWidget>();
        window->resize(1200, 900);
        // The window is shown and made active before a dialog opens, because
        // QApplication::focusWidget() returns null while the application has no active window, and
        // these tests read it throughout.
        window->show();
        window->activateWindow();
        QApplication::setActiveWindow(window.get());
        ViewerTeam team;
        team.id = QStringLiteral("t-1");
        team.name = QStringLiteral("Ekipa Jug");
        team.role = ViewerTeamRole::owner;
        service.overviewAnswer.teams = { team };
        service.createdTeam = team;
        service.snapshotAnswer = keyboardSnapshot();
    }

    void TearDown() override
    {
        // The dialog goes before the window and the service it uses. The QPointer is null when a
        // test has already deleted its dialog, and deleting null does nothing.
        delete dialog.data();
        settleEvents();
    }

    // Overwrites the pointer without deleting what it held, so a test that opens a second dialog
    // must delete the first one itself.
    void openDialog()
    {
        dialog = new ViewerTeamDialog(kKeyboardSelf, &service, {}, {}, {}, window.get(), [] { return keyboardNow(); });
        dialog->open();
        settleEvents();
        ASSERT_TRUE(waitUntil([&] { return idle(); }));
        settleEvents();
    }
    void openTeam()
    {
        QCoro::Task<> opening = dialog->state().openTeam(service.createdTeam);
        // Idle alone would not prove success, since a failed load ends idle too; the page tells
        // the two apart.
        ASSERT_TRUE(waitUntil([&] { return idle() && dialog->state().page() == ViewerTeamDialogPage::admin; }));
        settleEvents();
    }
    template <typename T = QWidget> T *find(const QString &name) const { return dialog->findChild<T *>(name); }
    bool idle() const { return !dialog->state().isBusy(); }

    FakeTeamDialogService service;
    std::unique_ptr<QWidget> window;
    QPointer<ViewerTeamDialog> dialog;
};

TEST_F(TeamDialogKeyboardTest, EveryPageWalksTheScreenFromItsFirstFieldOrAction)
{
    struct Page
    {
        const char *name;
        ViewerTeamDialogPage page;
        // The widget the page starts on; empty: any but the header's and the footer's buttons.
        QString first;
    };
    const Page pages[] = {
        { "overview", ViewerTeamDialogPage::overview, QString() },
        { "create", ViewerTeamDialogPage::create, QStringLiteral("team-name") },
        { "admin", ViewerTeamDialogPage::admin, QString() },
        { "invite", ViewerTeamDialogPage::invite, QStringLiteral("team-recipient") },
        { "access table", ViewerTeamDialogPage::matrix, QString() },
    };
    openDialog();
    for (const Page &page : pages) {
        SCOPED_TRACE(page.name);
        // These pages show the open team's data, so a team is opened first. That lands on the
        // administration page, from which go() moves on to the invitation form or the table.
        if (page.page != ViewerTeamDialogPage::overview && page.page != ViewerTeamDialogPage::create)
            openTeam();
        if (dialog->state().page() != page.page)
            dialog->state().go(page.page);
        settleEvents();
        ASSERT_EQ(dialog->state().page(), page.page);
        QWidget *focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        // Being inside the page body rules out the header's and footer's buttons, which is the
        // whole check for pages whose first name is empty.
        EXPECT_TRUE(find(QStringLiteral("team-page-body"))->isAncestorOf(focus)) << tab_order::describe(focus).toStdString();
        if (!page.first.isEmpty()) {
            EXPECT_EQ(focus->objectName(), page.first);
        }
        // In the comparison below, indexOf() gives -1 for a widget the walk did not reach. A
        // missing footer button therefore fails as well, since -1 is not greater than any index.
        const QList<QWidget *> walked = tab_order::expectFollowsScreen(dialog.data(), QString::fromLatin1(page.name));
        // "Končano" in the footer comes after the page's own buttons.
        EXPECT_EQ(walked.indexOf(find(QStringLiteral("team-done"))) > walked.indexOf(focus), true);
    }
}

TEST_F(TeamDialogKeyboardTest, EscapeClosesEveryPageAsZapriDoesButNotWhileAStepRuns)
{
    for (const ViewerTeamDialogPage page :
        { ViewerTeamDialogPage::overview, ViewerTeamDialogPage::admin, ViewerTeamDialogPage::matrix }) {
        // Each page needs a dialog of its own, because Escape ends the one before.
        openDialog();
        if (page != ViewerTeamDialogPage::overview)
            openTeam();
        dialog->state().go(page);
        settleEvents();
        QSignalSpy finished(dialog.data(), &QDialog::finished);
        // The key goes to the focused widget, as a user's would, so a field that swallowed Escape
        // would fail the test.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        settleEvents();
        ASSERT_EQ(finished.count(), 1);
        // This result() is the dialog's own optional value, not the int code of QDialog.
        ASSERT_TRUE(dialog->result().has_value());
        delete dialog.data();
        settleEvents();
    }

    // While a step runs the close button waits, and Escape with it.
    openDialog();
    // Keeps the creation pending until release(), so the busy dialog can be examined for as long
    // as needed.
    service.hold(QStringLiteral("createTeam"));
    dialog->state().go(ViewerTeamDialogPage::create);
    settleEvents();
    auto *name = find<QLineEdit>(QStringLiteral("team-name"));
    ASSERT_NE(name, nullptr);
    QTest::keyClicks(name, QStringLiteral("Ekipa Sever"));
    find<QPushButton>(QStringLiteral("team-create-confirm"))->click();
    ASSERT_TRUE(waitUntil([&] { return dialog->state().isBusy(); }));
    settleEvents();
    QSignalSpy kept(dialog.data(), &QDialog::finished);
    EXPECT_FALSE(dialog->closeButton()->isEnabled());
    // The focused field may lose the focus when the page is disabled during the step; the dialog
    // itself then takes the key.
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : dialog.data(), Qt::Key_Escape);
    settleEvents();
    EXPECT_EQ(kept.count(), 0);
    EXPECT_TRUE(dialog->isVisible());
    // Lets the pending creation finish before TearDown() deletes the dialog.
    service.release(QStringLiteral("createTeam"));
    ASSERT_TRUE(waitUntil([&] { return idle(); }));
}

TEST_F(TeamDialogKeyboardTest, TheAccessTableFitsATenTwentyFourBySixHundredWindow)
{
    window->resize(1024, 600);
    settleEvents();
    openDialog();
    openTeam();
    dialog->state().go(ViewerTeamDialogPage::matrix);
    settleEvents();
    const QRect inside = window->rect();
    // The dialog covers the whole window, so its geometry equals the window's rectangle; the
    // visible panel is the surface measured next.
    EXPECT_EQ(dialog->geometry(), inside);
    // The surface and the buttons know their positions relative to their parents, so each is
    // mapped to window coordinates before the comparison.
    const QRect surface(dialog->surface()->mapTo(window.get(), QPoint(0, 0)), dialog->surface()->size());
    EXPECT_TRUE(inside.contains(surface)) << surface.x() << "," << surface.y() << " " << surface.width() << "x"
                                          << surface.height();
    QWidget *close = dialog->closeButton();
    EXPECT_TRUE(inside.contains(QRect(close->mapTo(window.get(), QPoint(0, 0)), close->size())));
    QWidget *done = find(QStringLiteral("team-done"));
    EXPECT_TRUE(inside.contains(QRect(done->mapTo(window.get(), QPoint(0, 0)), done->size())));
    captureScreenIfAsked(QStringLiteral("team-access-table-1024x600.png"));
}

} // namespace
