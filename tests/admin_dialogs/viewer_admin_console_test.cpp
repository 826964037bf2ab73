/*
 * Works the console, the account dialog and the settings entry as a user would: finds widgets by
 * object name, clicks and types, then waits for the states behind them. The fake administration
 * supplies rights, lists, reviews and results, and can hold its answers so that the loading phase
 * can be seen. A console runs as a task that becomes ready when it closes, or at once if it was
 * never opened. An account dialog may be deleted when it closes, so it is watched through a
 * QPointer. The first fixture is the base of the other two, which share its window and fake.
 */
#include "src/admin_dialogs/viewer_admin_console.h"

#include "src/admin_dialogs/viewer_account_admin_dialog.h"
#include "src/admin_dialogs/viewer_admin_console_entry.h"
#include "src/admin_dialogs/viewer_admin_entry_check.h"
#include "src/settings_dialog/viewer_settings_dialog.h"
#include "tests/admin_dialogs/admin_dialog_test_support.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/screen_capture.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_ovrik_theme.h"

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace admin_dialog_tests;

namespace {

class AdminConsoleTest : public ::testing::Test
{
protected:
    // The theme belongs to the application and not to one window, so it is set once per suite. The
    // application object must exist by then.
    static void SetUpTestSuite() { applyViewerOvrikTheme(*qApp, buildViewerOvrikTheme(PelvarBrightness::light)); }

    void SetUp() override
    {
        window = std::make_unique<QWidget>();
        window->resize(1200, 900);
        // Shown because the tests ask for isVisible(), which is false for any child of a hidden
        // window.
        window->show();
    }

    // The console is already a child of the window when the show call returns, so it can be looked
    // up at once. The wait also ends on a block. The result is null if no console was opened, so
    // the callers check it first.
    ViewerAdminConsole *openConsole(std::optional<QString> query = std::nullopt)
    {
        running = showViewerAdminConsole(window.get(), &fake, std::move(query));
        ViewerAdminConsole *console = window->findChild<ViewerAdminConsole *>();
        if (console) {
            EXPECT_TRUE(waitUntil([console] { return !console->state().isLoading() || console->state().isBlocked(); }));
        }
        return console;
    }

    // Searches the whole tree below root and gives null when there is no widget with that name and
    // type.
    template <typename T> static T *child(QWidget *root, const QString &name) { return root->findChild<T *>(name); }

    // Members are destroyed from the last to the first: the task, then the window with its
    // dialogs, then the fake to which those still point.
    FakeAdministration fake;
    std::unique_ptr<QWidget> window;
    QCoro::Task<> running;
};

// One row for each way a user can be treated: one's own account, another administrator, a pending
// change, blocked, being deleted, a team owner, unclear storage, and a row with hardly any data.
// The ids run from userIdOf(1) to userIdOf(7) beside the own one, and the test below picks its
// rows by them.
ViewerAdminUsers rowTable()
{
    ViewerAdminUsers page;
    ViewerAdminUser own = adminUser(FakeAdministration::kOwner, QStringLiteral("skrbnik@example.com"));
    own.isAdmin = true;
    ViewerAdminUser admin = adminUser(userIdOf(1), QStringLiteral("drugi.skrbnik@example.com"));
    admin.isAdmin = true;
    ViewerAdminUser pending = adminUser(userIdOf(2), QStringLiteral("pending@example.com"), ViewerAccountStatus::blocked);
    // The row is blocked as well, so it would offer unblocking and deletion if the pending change
    // did not come first.
    pending.pendingAction = ViewerAccountAdminAction::unblock;
    pending.pendingRequestId = newViewerAccountAdminRequestId();
    ViewerAdminUser blocked = adminUser(userIdOf(3), QStringLiteral("blocked@example.com"), ViewerAccountStatus::blocked);
    ViewerAdminUser deleting = adminUser(userIdOf(4), QStringLiteral("deleting@example.com"), ViewerAccountStatus::deleting);
    ViewerAdminUser team = adminUser(userIdOf(5), QStringLiteral("team@example.com"));
    // Both actions are barred here, so the row shows a disabled block button next to the disabled
    // delete button.
    team.canBlock = false;
    team.canDelete = false;
    // A code and not a text for the user; the console turns it into the tooltip checked below.
    team.deleteBlockReason = QStringLiteral("team_ownership");
    ViewerAdminUser storage = adminUser(userIdOf(6), QStringLiteral("storage@example.com"));
    storage.canDelete = false;
    storage.deleteBlockReason = QStringLiteral("storage_ownership_ambiguous");
    // No email and an unknown status: such a row gets no account section and no buttons. Its
    // capital id is part of the widget name, so the lookup has to use the same spelling.
    ViewerAdminUser bare = adminUser(userIdOf(7).toUpper(), QString(), ViewerAccountStatus::unknown);
    // In early March Ljubljana is at +01:00, the same offset as in the text, so the row shows
    // 08:07 and leaves out the seconds and their fraction.
    bare.createdAt = Timestamp::parseIso8601(u"2025-03-05T08:07:00.123456+01:00");
    page.items = { own, admin, pending, blocked, deleting, team, storage, bare };
    page.total = qint64(page.items.size());
    return page;
}

TEST_F(AdminConsoleTest, RowsShowTheirStateAndOfferOnlyWhatMayBeDone)
{
    // Set before the rows are built, because their times are formatted in the local zone.
    const ScopedEnvironmentVariable zone("TZ", "Europe/Ljubljana");
    fake.listAnswer = [](int, QString) { return rowTable(); };
    ViewerAdminConsole *console = openConsole();
    ASSERT_NE(console, nullptr);
    const auto row = [&](const QString &id) { return child<QWidget>(console, QStringLiteral("viewer-admin-console-user-") + id); };
    const auto button = [&](const QString &key, const QString &id) { return child<QPushButton>(console, key + id); };
    // Collects the labels at every depth of the row, so a text may move within the layout without
    // breaking the test.
    const auto texts = [&](QWidget *root) {
        QStringList all;
        for (QLabel *label : root->findChildren<QLabel *>())
            all << label->text();
        return all;
    };

    QWidget *own = row(FakeAdministration::kOwner);
    ASSERT_NE(own, nullptr);
    EXPECT_TRUE(texts(own).contains(QStringLiteral("Svojega računa tukaj ni mogoče blokirati ali izbrisati.")));
    EXPECT_TRUE(texts(own).contains(QStringLiteral("Skrbnik")));
    // Nothing can be done to one's own account, so there is no button at all, not even a disabled
    // one.
    EXPECT_TRUE(own->findChildren<QPushButton *>().isEmpty());
    EXPECT_TRUE(texts(row(userIdOf(1))).contains(QStringLiteral("Skrbniški račun je zaščiten pred blokado in izbrisom.")));
    EXPECT_TRUE(row(userIdOf(1))->findChildren<QPushButton *>().isEmpty());

    // A pending change offers only its continuation.
    const QList<QPushButton *> pending = row(userIdOf(2))->findChildren<QPushButton *>();
    ASSERT_EQ(pending.size(), 1);
    EXPECT_EQ(pending.first()->objectName(), QStringLiteral("viewer-account-resume-") + userIdOf(2));
    EXPECT_EQ(pending.first()->text(), QStringLiteral("Preveri in nadaljuj spremembo"));

    EXPECT_TRUE(texts(row(userIdOf(3))).contains(QStringLiteral("Račun blokiran")));
    // Block and unblock exclude each other: the status decides which of the two is built, and the
    // other does not exist.
    ASSERT_NE(button(QStringLiteral("viewer-account-unblock-"), userIdOf(3)), nullptr);
    EXPECT_EQ(button(QStringLiteral("viewer-account-block-"), userIdOf(3)), nullptr);
    EXPECT_TRUE(texts(row(userIdOf(4))).contains(QStringLiteral("Izbris v teku")));
    // A running deletion uses the same button name as a new one; only the text tells them apart.
    EXPECT_EQ(button(QStringLiteral("viewer-account-delete-"), userIdOf(4))->text(), QStringLiteral("Nadaljuj izbris"));
    EXPECT_EQ(button(QStringLiteral("viewer-account-delete-"), userIdOf(3))->text(), QStringLiteral("Trajno izbriši račun"));

    // An action that is barred for now stays in view but disabled, unlike on the administrator
    // rows, where it is missing.
    QPushButton *teamBlock = button(QStringLiteral("viewer-account-block-"), userIdOf(5));
    ASSERT_NE(teamBlock, nullptr);
    EXPECT_FALSE(teamBlock->isEnabled());
    struct Tip
    {
        QString id;
        QString text;
        bool enabled;
    };
    // The tooltip gives the reason while deletion is barred and describes the action while it is
    // allowed.
    for (const Tip &tip : { Tip { userIdOf(5), QStringLiteral("Izbris je onemogočen, ker je račun lastnik ekipe z drugimi aktivnimi člani."), false },
             Tip { userIdOf(6), QStringLiteral("Izbris je onemogočen, ker lastništva nekaterih datotek v Cloud ni mogoče zanesljivo potrditi."), false },
             Tip { userIdOf(3), QStringLiteral("Trajno odstrani Zorvel račun in njegove podatke v Cloud."), true } }) {
        QPushButton *remove = button(QStringLiteral("viewer-account-delete-"), tip.id);
        ASSERT_NE(remove, nullptr);
        EXPECT_EQ(remove->toolTip(), tip.text);
        EXPECT_EQ(remove->isEnabled(), tip.enabled);
        // Red text only while it can be pressed.
        const QImage drawn = remove->grab().toImage();
        // Taken from the current theme, so the check follows the palette and not a fixed colour.
        const QColor red = viewerOvrikTheme().colorScheme.error;
        int reddish = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x) {
                const QColor c = drawn.pixelColor(x, y);
                // The three channel differences are added up: 15 + 20 + 10 = 45 counts as red, 30
                // + 20 + 10 = 60 no longer does. The margin allows for smoothed letter edges.
                reddish += std::abs(c.red() - red.red()) + std::abs(c.green() - red.green()) + std::abs(c.blue() - red.blue()) < 60;
            }
        EXPECT_EQ(reddish > 0, tip.enabled) << reddish;
    }

    captureScreenIfAsked(QStringLiteral("admin-console.png"));

    // A row without a review has no account section; its time is shown in local time.
    QWidget *bare = row(userIdOf(7).toUpper());
    ASSERT_NE(bare, nullptr);
    EXPECT_TRUE(bare->findChildren<QPushButton *>().isEmpty());
    EXPECT_FALSE(texts(bare).contains(QStringLiteral("Račun v Zorvel")));
    EXPECT_TRUE(texts(bare).contains(QStringLiteral("Račun ustvarjen 05.03.2025 08:07 · Zadnja prijava —")));

    EXPECT_EQ(child<QLabel>(console, QStringLiteral("viewer-admin-console-count"))->text(),
        QStringLiteral("Najdenih uporabnikov: 8"));
    EXPECT_EQ(child<QLabel>(console, QStringLiteral("viewer-admin-console-range"))->text(), QStringLiteral("1–8 od 8"));
    // Eight rows of eight fit on one page, so neither direction has anywhere to go.
    EXPECT_FALSE(child<QToolButton>(console, QStringLiteral("viewer-admin-console-next"))->isEnabled());
    EXPECT_FALSE(child<QToolButton>(console, QStringLiteral("viewer-admin-console-previous"))->isEnabled());
}

// While a load runs the console can be neither closed nor searched; once it is done the same key
// press closes it.
TEST_F(AdminConsoleTest, WhileLoadingTheCloseButtonTheSearchAndEscapeAreOff)
{
    fake.hold = true;
    // Opened directly, because openConsole() waits for the load to end and the answer is held
    // here.
    running = showViewerAdminConsole(window.get(), &fake, QStringLiteral("  bor  "));
    ViewerAdminConsole *console = window->findChild<ViewerAdminConsole *>();
    ASSERT_NE(console, nullptr);
    // The field shows the trimmed text, the same that is sent as the query.
    EXPECT_EQ(child<QLineEdit>(console, QStringLiteral("viewer-admin-console-search"))->text(), QStringLiteral("bor"));
    EXPECT_FALSE(console->closeButton()->isEnabled());
    EXPECT_FALSE(child<QLineEdit>(console, QStringLiteral("viewer-admin-console-search"))->isEnabled());
    QTest::keyClick(console, Qt::Key_Escape);
    EXPECT_TRUE(console->isVisible());
    fake.release();
    ASSERT_TRUE(waitUntil([console] { return !console->state().isLoading(); }));
    EXPECT_TRUE(console->closeButton()->isEnabled());
    // No list answer was scripted, and the fake's own one has no rows.
    EXPECT_EQ(child<QLabel>(console, QStringLiteral("viewer-admin-console-empty"))->text(), QStringLiteral("Ni zadetkov."));
    QTest::keyClick(console, Qt::Key_Escape);
    // The task becomes ready only when the console has closed, so this shows that Escape now
    // works.
    EXPECT_TRUE(waitUntil([&] { return running.isReady(); }));
}

// With 45 users there is a second page. The console goes there first, so that offset 0 after Enter
// shows the search going back to the start.
TEST_F(AdminConsoleTest, EnterAppliesTheSearchAndRefreshReloadsTheAppliedOne)
{
    fake.listAnswer = [](int offset, QString) { return pageOf(offset, 20, 45); };
    ViewerAdminConsole *console = openConsole();
    ASSERT_NE(console, nullptr);
    child<QToolButton>(console, QStringLiteral("viewer-admin-console-next"))->click();
    ASSERT_TRUE(waitUntil([console] { return !console->state().isLoading(); }));
    QLineEdit *search = child<QLineEdit>(console, QStringLiteral("viewer-admin-console-search"));
    search->setText(QStringLiteral(" u2 "));
    QTest::keyClick(search, Qt::Key_Return);
    ASSERT_TRUE(waitUntil([console] { return !console->state().isLoading(); }));
    EXPECT_EQ(fake.listCalls.last(), std::make_pair(0, QStringLiteral("u2")));
    // Typed but not confirmed with Enter, so the refresh must still send the search applied
    // before.
    search->setText(QStringLiteral("ignored"));
    child<QToolButton>(console, QStringLiteral("viewer-admin-console-refresh"))->click();
    ASSERT_TRUE(waitUntil([console] { return !console->state().isLoading(); }));
    EXPECT_EQ(fake.listCalls.last(), std::make_pair(0, QStringLiteral("u2")));
}

// Both the console and the dialog above it depend on the account. When it changes, the console
// blocks and takes the dialog down with it, so that no change can go out from a dialog that
// belongs to the earlier account.
TEST_F(AdminConsoleTest, AnAccountSwitchWithAnOpenAccountDialogBlocksAndClosesTheDialog)
{
    const ViewerAdminUser target = adminUser(kUserId, kUserEmail);
    fake.listAnswer = [&](int, QString) {
        ViewerAdminUsers page;
        page.items = { target };
        page.total = 1;
        return page;
    };
    fake.reviewAnswer = [&](QString) { return reviewOf(target); };
    ViewerAdminConsole *console = openConsole();
    ASSERT_NE(console, nullptr);
    child<QPushButton>(console, QStringLiteral("viewer-account-block-") + kUserId)->click();
    // Turns null by itself when the dialog is deleted, so the wait below can test it without
    // touching freed memory.
    QPointer<ViewerAccountAdminDialog> dialog = console->accountDialog();
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(waitUntil([&] { return !dialog->state().isBusy(); }));
    EXPECT_TRUE(dialog->isVisible());
    fake.switchTo(userIdOf(50));
    EXPECT_TRUE(console->state().isBlocked());
    // The console lets go of the dialog at once, while the widget may take until the event loop
    // runs to disappear. The wait therefore accepts both a deleted and a hidden dialog.
    EXPECT_FALSE(console->accountDialog());
    ASSERT_TRUE(waitUntil([&] { return !dialog || !dialog->isVisible(); }));
    QLabel *blocked = child<QLabel>(console, QStringLiteral("viewer-admin-console-blocked"));
    EXPECT_TRUE(blocked->isVisible());
    EXPECT_EQ(blocked->text(),
        QStringLiteral("Račun ali skrbniški dostop se je spremenil. Zapri okno in ponovno odpri nastavitve."));
    EXPECT_TRUE(console->closeButton()->isEnabled());
    // The blocked frame has only a short text to show and is limited to this width.
    EXPECT_EQ(console->maxWidth(), 620);
    // The closed dialog does not reload the blocked console.
    runFor(std::chrono::milliseconds(20));
    // Closing an account dialog normally reloads the list; only the first load may be counted
    // here.
    EXPECT_EQ(fake.listCalls.size(), 1);
}

// After a change the row on screen is out of date, so closing the dialog loads the page again,
// with the search and offset in use before.
TEST_F(AdminConsoleTest, TheAccountDialogReloadsThePageWhenItCloses)
{
    const ViewerAdminUser target = adminUser(kUserId, kUserEmail);
    fake.listAnswer = [&](int offset, QString) {
        ViewerAdminUsers page;
        page.items = { target };
        // The total is larger than the one row returned; the reload is judged by the logged call
        // and not by the rows.
        page.total = 21;
        Q_UNUSED(offset);
        return page;
    };
    fake.reviewAnswer = [&](QString) { return reviewOf(target); };
    fake.changeAnswer = [](const FakeChangeCall &call) { return resultFor(call); };
    ViewerAdminConsole *console = openConsole(QStringLiteral("ana"));
    ASSERT_NE(console, nullptr);
    child<QPushButton>(console, QStringLiteral("viewer-account-block-") + kUserId)->click();
    QPointer<ViewerAccountAdminDialog> dialog = console->accountDialog();
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(waitUntil([&] { return !dialog->state().isBusy(); }));
    child<QPushButton>(dialog, QStringLiteral("viewer-account-admin-submit"))->click();
    // The first review only ends the busy phase. The click starts the change, and its result is
    // what turns the close button into the finishing one.
    ASSERT_TRUE(waitUntil([&] { return dialog->state().result().has_value(); }));
    QPushButton *done = child<QPushButton>(dialog, QStringLiteral("viewer-account-admin-close"));
    EXPECT_EQ(done->text(), QStringLiteral("Končano"));
    done->click();
    // Read straight after the click, before the event loop runs again and could delete the dialog.
    EXPECT_TRUE(dialog->answer());
    // A call is logged when it starts, so the count alone would end the wait too early; the load
    // must be over too.
    ASSERT_TRUE(waitUntil([&] { return fake.listCalls.size() == 2 && !console->state().isLoading(); }));
    EXPECT_EQ(fake.listCalls.last(), std::make_pair(0, QStringLiteral("ana")));
}

// Three ways in: for another account than the one signed in, with a condition that says no, and
// with everything in order. The first two finish at once and open nothing.
TEST_F(AdminConsoleTest, TheMemberRoadSearchesTheTrimmedEmailOnlyForTheSameAccount)
{
    fake.listAnswer = [](int, QString) { return ViewerAdminUsers {}; };
    // This id is not the signed-in one, so the road ends before any window is made.
    running = showViewerAdminConsoleForMember(window.get(), &fake, userIdOf(9), QStringLiteral(" ana@example.com "));
    EXPECT_TRUE(running.isReady());
    EXPECT_EQ(window->findChild<ViewerAdminConsole *>(), nullptr);
    // The account is right this time; the last argument is a condition asked before opening, and
    // its false stops the console.
    running = showViewerAdminConsoleForMember(
        window.get(), &fake, FakeAdministration::kOwner, QStringLiteral("ana@example.com"), [] { return false; });
    EXPECT_TRUE(running.isReady());
    EXPECT_EQ(window->findChild<ViewerAdminConsole *>(), nullptr);

    // Opened over the team dialog, which keeps the input away from everything outside it.
    ViewerModalDialogContent content;
    content.title = QStringLiteral("Ekipe");
    content.body = new QWidget;
    // The window owns this dialog, so the raw pointer is not deleted by hand.
    auto *teams = new ViewerModalDialog(std::move(content), window.get());
    teams->open();
    running = showViewerAdminConsoleForMember(
        window.get(), &fake, FakeAdministration::kOwner, QStringLiteral(" Ana@Example.com \t"), [] { return true; });
    ViewerAdminConsole *console = window->findChild<ViewerAdminConsole *>();
    ASSERT_NE(console, nullptr);
    // The console must be a child of the team dialog. As a child of the window it would lie
    // outside the open modal dialog and receive no input.
    EXPECT_EQ(console->parentWidget(), teams);
    ASSERT_TRUE(waitUntil([console] { return !console->state().isLoading(); }));
    EXPECT_EQ(child<QLineEdit>(console, QStringLiteral("viewer-admin-console-search"))->text(),
        QStringLiteral("Ana@Example.com"));
    // Blanks and the tab are cut from both ends, while the capitals stay as they were given.
    EXPECT_EQ(fake.listCalls.first(), std::make_pair(0, QStringLiteral("Ana@Example.com")));
    EXPECT_FALSE(running.isReady());
    console->closeButton()->click();
    EXPECT_TRUE(waitUntil([&] { return running.isReady(); }));
}

// Opens the account dialog directly on the window, so that no console reacts to it or reloads
// behind it.
class AccountAdminDialogTest : public AdminConsoleTest
{
protected:
    ViewerAccountAdminDialog *openDialog(ViewerAccountAdminAction action)
    {
        auto *dialog = new ViewerAccountAdminDialog(&fake, adminUser(kUserId, kUserEmail), action, window.get());
        // The dialog deletes itself once closed. Callers keep it in a QPointer and take a null
        // pointer as proof that it closed.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->open();
        return dialog;
    }
};

// As long as a call is running the dialog must stay, because closing would hide the outcome. The
// header button, the close button, Escape and a press beside the frame are all tried.
TEST_F(AccountAdminDialogTest, EscapeIsIgnoredWhileBusyAndTheCloseButtonIsOff)
{
    fake.hold = true;
    fake.reviewAnswer = [](QString) { return reviewOf(adminUser(kUserId, kUserEmail)); };
    QPointer<ViewerAccountAdminDialog> dialog = openDialog(ViewerAccountAdminAction::block);
    ASSERT_TRUE(dialog->state().isBusy());
    EXPECT_FALSE(dialog->closeButton()->isEnabled());
    EXPECT_FALSE(child<QPushButton>(dialog, QStringLiteral("viewer-account-admin-close"))->isEnabled());
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_TRUE(dialog && dialog->isVisible());
    // A press beside the frame does nothing either.
    QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_TRUE(dialog && dialog->isVisible());
    // From here the review can arrive, and the Escape that was ignored before closes the dialog.
    fake.release();
    ASSERT_TRUE(waitUntil([&] { return !dialog->state().isBusy(); }));
    EXPECT_TRUE(dialog->closeButton()->isEnabled());
    EXPECT_EQ(child<QLabel>(dialog, QStringLiteral("viewer-account-target-email"))->text(), kUserEmail);
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return !dialog; }));
}

// Follows one dialog from typing to the block. The same field and button are used throughout,
// first to see them react and then to see them hidden.
TEST_F(AccountAdminDialogTest, TheDeleteFieldFollowsTheTypedEmailAndTheBlockedFrameReplacesEverything)
{
    fake.reviewAnswer = [](QString) { return reviewOf(adminUser(kUserId, kUserEmail)); };
    QPointer<ViewerAccountAdminDialog> dialog = openDialog(ViewerAccountAdminAction::delete_);
    ASSERT_TRUE(waitUntil([&] { return !dialog->state().isBusy(); }));
    QLineEdit *field = child<QLineEdit>(dialog, QStringLiteral("viewer-account-delete-email"));
    QPushButton *submit = child<QPushButton>(dialog, QStringLiteral("viewer-account-admin-submit"));
    ASSERT_TRUE(field && submit);
    EXPECT_TRUE(field->isVisible());
    // The hint is said once, above the field.
    const QString hint = QStringLiteral("Za potrditev vpiši točen e-poštni naslov računa");
    // The hint may stand in the placeholder or in a visible label. Both are counted, and the sum
    // must be exactly one.
    int hints = field->placeholderText() == hint ? 1 : 0;
    for (QLabel *label : dialog->findChildren<QLabel *>())
        hints += label->isVisible() && label->text() == hint ? 1 : 0;
    EXPECT_EQ(hints, 1);
    EXPECT_EQ(submit->text(), QStringLiteral("Trajno izbriši račun"));
    EXPECT_FALSE(submit->isEnabled());
    // A field gets the keyboard focus only in an active window, and the focus check further down
    // depends on it.
    QApplication::setActiveWindow(window.get());
    field->setFocus();
    ASSERT_TRUE(waitUntil([&] { return field->hasFocus(); }));
    // The extra blank makes the text differ from the email, so the button stays off. The backspace
    // removes it, and the exact text switches the button on.
    QTest::keyClicks(field, kUserEmail + QStringLiteral(" "));
    EXPECT_FALSE(submit->isEnabled());
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_TRUE(submit->isEnabled());
    // The field is never rebuilt: it keeps its focus while the dialog follows the typing.
    EXPECT_TRUE(field->hasFocus());
    // Gathered in one list, so the check does not depend on the order of the lines or the label
    // that holds them. The numbers come from the scripted review.
    QStringList lines;
    for (QLabel *label : dialog->findChildren<QLabel *>())
        lines << label->text();
    for (const QString &count : { QStringLiteral("Osebni projekti v Cloud: 3"), QStringLiteral("Datoteke v Cloud: 12"),
             QStringLiteral("Deljeni projekti, ki bodo odstranjeni iz ekip: 2"),
             QStringLiteral("Ekipe v lasti uporabnika: 1") })
        EXPECT_TRUE(lines.contains(count)) << count.toStdString();

    // The dialog listens for account changes itself; no console is there to close it.
    fake.switchTo(userIdOf(60));
    EXPECT_TRUE(dialog->state().isBlocked());
    QLabel *blocked = child<QLabel>(dialog, QStringLiteral("viewer-account-admin-blocked"));
    ASSERT_NE(blocked, nullptr);
    EXPECT_TRUE(waitUntil([&] { return blocked->isVisible(); }));
    EXPECT_EQ(child<QWidget>(dialog, QStringLiteral("viewer-modal-title"))->accessibleName(),
        QStringLiteral("Sprememba računa ni na voljo"));
    // The widgets are hidden and not deleted, so the pointers found before the switch can still be
    // used.
    EXPECT_FALSE(submit->isVisible());
    EXPECT_FALSE(field->isVisible());
    // Closing is the one thing a blocked dialog still offers.
    EXPECT_TRUE(dialog->closeButton()->isEnabled());
    EXPECT_EQ(dialog->maxWidth(), 620);
    dialog->closeButton()->click();
    EXPECT_TRUE(waitUntil([&] { return !dialog; }));
}

// Adds nothing to the base; it only lists the entry tests under a suite name of their own.
class AdminEntryTest : public AdminConsoleTest
{
};

// The entry shows itself only after a check that said yes for the current account. While a check
// runs, after a no, after a failure and when signed out it stays hidden, so a doubtful case does
// not offer the console.
TEST_F(AdminEntryTest, TheEntryIsHiddenDuringACheckAndAfterAFalseAnswer)
{
    fake.hold = true;
    // The first check starts with the construction, and being held it leaves the entry in its
    // hidden starting state.
    auto entry = std::make_unique<ViewerAdminConsoleEntry>(&fake, window.get());
    EXPECT_TRUE(entry->isHidden());
    fake.release();
    ASSERT_TRUE(waitUntil([&] { return !entry->isHidden(); }));
    EXPECT_EQ(entry->button()->objectName(), QStringLiteral("viewer-admin-console-open"));

    // Every account event checks again, hidden meanwhile.
    fake.hold = true;
    fake.switchTo(userIdOf(70));
    EXPECT_TRUE(entry->isHidden());
    // Changed while the check is still waiting, so the new account gets a different answer from
    // the one before.
    fake.adminAnswer = [] { return false; };
    fake.release();
    // That something stays hidden cannot be waited for, so the loop runs for a short time in which
    // a late answer would show.
    runFor(std::chrono::milliseconds(20));
    EXPECT_TRUE(entry->isHidden());

    // A check overtaken by an account change changes nothing; a failure counts as false.
    fake.adminAnswer = [] { return true; };
    fake.setAccount(std::nullopt);
    runFor(std::chrono::milliseconds(20));
    EXPECT_TRUE(entry->isHidden());
    fake.adminAnswer = []() -> bool { throw ViewerAdminException(ViewerAdminFailure::unavailable); };
    fake.switchTo(FakeAdministration::kOwner);
    runFor(std::chrono::milliseconds(20));
    EXPECT_TRUE(entry->isHidden());

    // The administration may be missing altogether; the entry then stays hidden and does not fail.
    const auto none = std::make_unique<ViewerAdminConsoleEntry>(nullptr, window.get());
    EXPECT_TRUE(none->isHidden());
}

// Rights may have changed while the console was open, so the entry does not rely on its earlier
// answer and asks again when the console has closed.
TEST_F(AdminEntryTest, TheSettingsEntryOpensTheConsoleAndChecksAgainAfterItCloses)
{
    fake.listAnswer = [](int, QString) { return ViewerAdminUsers {}; };
    // Made without a parent; the settings dialog puts it into the account section and thereby
    // takes ownership.
    auto *entry = new ViewerAdminConsoleEntry(&fake);
    QPointer<ViewerSettingsDialog> settings = new ViewerSettingsDialog(ViewerSettings::defaults(), window.get(), { entry });
    settings->open();
    ASSERT_EQ(entry->parentWidget()->objectName(), QStringLiteral("viewer-settings-section-body-account"));
    // The section has to be opened first, since an entry inside a closed section is not visible
    // even when its check said yes.
    child<QAbstractButton>(settings, QStringLiteral("viewer-settings-section-account"))->click();
    ASSERT_TRUE(waitUntil([&] { return entry->isVisible(); }));
    // Starting point for the count below: the console checks once when it opens and the entry once
    // after it closes, which makes two more.
    const int checks = fake.adminChecks;
    entry->button()->click();
    ViewerAdminConsole *console = settings->findChild<ViewerAdminConsole *>();
    ASSERT_NE(console, nullptr);
    ASSERT_TRUE(waitUntil([console] { return !console->state().isLoading(); }));
    // Opened from the settings there is no search text, so the list starts at offset 0 with an
    // empty query.
    EXPECT_EQ(fake.listCalls.first(), std::make_pair(0, QString()));
    console->closeButton()->click();
    ASSERT_TRUE(waitUntil([&] { return fake.adminChecks == checks + 2 && entry->isVisible(); }));
    settings->reject();
}

} // namespace
