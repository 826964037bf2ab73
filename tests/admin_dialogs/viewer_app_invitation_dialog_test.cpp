// The app invitation dialog and its settings entry on screen, over a scripted administration.

#include "src/admin_dialogs/viewer_app_invitation_dialog.h"
#include "src/admin_dialogs/viewer_app_invitation_entry.h"
#include "tests/admin_dialogs/invitation_fake_administration.h"
#include "tests/support/event_loop_wait.h"
#include "tests/support/screenshot_path.h"
#include "tests/support/tab_order_walk.h"
#include "theme/viewer_keyboard_focus.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_ovrik_theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace invitation_fakes;

namespace {

// Gives each test a shown host window and a scripted administration. openDialog() puts the dialog
// under test into `dialog`, and find, shown, click and save all work on that pointer, so a test
// must open a dialog (or assign one, as the entry test does) before using them.
class InvitationDialogTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { applyViewerOvrikTheme(*qApp, buildViewerOvrikTheme(PelvarBrightness::light)); }
    void SetUp() override
    {
        // Pins the time zone so that a time shown in local form does not depend on the machine
        // running the test.
        qputenv("TZ", "Europe/Ljubljana");
        host.resize(1100, 900);
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    }
    void TearDown() override
    {
        // The dialog is a child of `host` but was given a pointer to `admin`. Members are
        // destroyed in reverse order, so `admin` goes before `host`; deleting the dialog here
        // keeps it from outliving the administration. The QPointer is null if a test already
        // deleted it, and deleting null does nothing.
        delete dialog.data();
        // The theme belongs to the whole application, so a test that switched to dark would
        // otherwise pass it on to the next one.
        applyViewerOvrikTheme(*qApp, buildViewerOvrikTheme(PelvarBrightness::light));
    }

    ViewerAppInvitationDialog *openDialog()
    {
        // Overwrites the pointer without deleting an earlier dialog, so a test that opens a second
        // one deletes the first beforehand.
        dialog = new ViewerAppInvitationDialog(&admin, &host);
        dialog->open();
        // open() returns at once, unlike exec(), which leaves the test free to drive the dialog
        // from here on.
        EXPECT_TRUE(waitUntil([&] { return dialog->isVisible(); }));
        return dialog;
    }
    template <typename T = QWidget> T *find(const QString &key) const { return dialog->findChild<T *>(key); }
    bool shown(const QString &key) const
    {
        QWidget *widget = find(key);
        // isVisibleTo() asks whether the widget would show if the dialog did, so a hidden parent
        // inside the dialog counts. A key that matches no widget gives false as well.
        return widget && widget->isVisibleTo(dialog);
    }
    void click(const QString &key)
    {
        auto *button = find<QAbstractButton>(key);
        ASSERT_TRUE(button) << key.toStdString();
        // QAbstractButton::click() silently does nothing on a disabled button; the assertion turns
        // that into a failure. It only leaves this helper, so the calling test goes on.
        ASSERT_TRUE(button->isVisibleTo(dialog) && button->isEnabled()) << key.toStdString();
        button->click();
    }
    void save(const QString &name) { dialog->grab().save(screenshotPath(files.path(), name)); }

    QTemporaryDir files;
    QWidget host;
    ScriptedInvitationAdministration admin;
    QPointer<ViewerAppInvitationDialog> dialog;
};

TEST_F(InvitationDialogTest, EscapeAndTheCloseButtonDoNothingWhileBusy)
{
    // Held before the dialog opens, because opening starts the load. The dialog then stays busy
    // until the release below.
    admin.hold(QStringLiteral("list"));
    openDialog();
    ASSERT_TRUE(waitUntil([&] { return dialog->state().isBusy(); }));
    EXPECT_TRUE(shown(QStringLiteral("viewer-app-invitation-loading")));
    EXPECT_FALSE(dialog->closeButton()->isEnabled());
    QTest::keyClick(dialog, Qt::Key_Escape);
    dialog->closeButton()->click();
    // The key and the disabled button could both be stopped before they reach the dialog; calling
    // reject() directly shows that the dialog itself refuses to close.
    dialog->reject();
    EXPECT_TRUE(dialog->isVisible());

    admin.release(QStringLiteral("list"));
    ASSERT_TRUE(waitUntil([&] { return !dialog->state().isBusy(); }));
    EXPECT_FALSE(shown(QStringLiteral("viewer-app-invitation-loading")));
    EXPECT_TRUE(dialog->closeButton()->isEnabled());
    EXPECT_FALSE(dialog->isBarrierDismissible());
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return !dialog->isVisible(); }));
}

TEST_F(InvitationDialogTest, AFieldKeepsItsTextAndFocusAcrossAStateChange)
{
    openDialog();
    ASSERT_TRUE(waitUntil([&] { return dialog->state().isLoaded(); }));
    host.activateWindow();
    // hasFocus() is true only inside the active window, so the focus checks below depend on this
    // wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    auto *email = find<QLineEdit>(QStringLiteral("viewer-app-invitation-email"));
    ASSERT_TRUE(email);
    EXPECT_EQ(email->maxLength(), 254);
    EXPECT_EQ(find<QLineEdit>(QStringLiteral("viewer-app-invitation-name"))->maxLength(), 120);
    email->setFocus();
    QTest::keyClicks(email, QStringLiteral("ana@primer"));
    EXPECT_EQ(dialog->state().email(), QStringLiteral("ana@primer"));

    // An invalid e-mail: the error shows, the field keeps its text and focus.
    click(QStringLiteral("viewer-app-invitation-preview"));
    EXPECT_TRUE(shown(QStringLiteral("viewer-app-invitation-email-error")));
    EXPECT_EQ(find<QLabel>(QStringLiteral("viewer-app-invitation-email-error"))->text(),
        QStringLiteral("Vnesi veljaven e-poštni naslov."));
    email->setFocus();
    QTest::keyClicks(email, QStringLiteral(".si"));

    // A load (busy, then loaded) keeps the same field, its text and its focus.
    admin.hold(QStringLiteral("list"));
    // Started without being awaited: the held list keeps the load suspended, so the busy state can
    // be examined before the release.
    QCoro::Task<> loading = dialog->state().load();
    ASSERT_TRUE(waitUntil([&] { return dialog->state().isBusy(); }));
    EXPECT_FALSE(email->isEnabled());
    admin.release(QStringLiteral("list"));
    ASSERT_TRUE(waitUntil([&] { return !dialog->state().isBusy(); }));
    // Compares pointers, which shows that the load updated the existing field and did not build a
    // new one.
    EXPECT_EQ(find<QLineEdit>(QStringLiteral("viewer-app-invitation-email")), email);
    EXPECT_EQ(email->text(), QStringLiteral("ana@primer.si"));
    EXPECT_TRUE(email->isEnabled());
    // Qt takes the focus away from a widget that gets disabled, so the field has it here only
    // because it was given back after the load.
    EXPECT_TRUE(email->hasFocus());

    // A valid one goes to the review, the form's focus taken away.
    click(QStringLiteral("viewer-app-invitation-preview"));
    EXPECT_TRUE(dialog->state().isReviewing());
    EXPECT_FALSE(email->hasFocus());
    EXPECT_EQ(find<QLabel>(QStringLiteral("viewer-app-invitation-recipient"))->text(), QStringLiteral("Za: ana@primer.si"));
    click(QStringLiteral("viewer-app-invitation-edit"));
    EXPECT_EQ(email->text(), QStringLiteral("ana@primer.si"));
}

TEST_F(InvitationDialogTest, NamesAndEMailsFromTheServerArePlainText)
{
    // A QLabel left at its default format would detect the tags in this name and draw it bold.
    const ViewerAppInvitation odd = scriptedInvitation(QStringLiteral("33333333-3333-4333-8333-333333333333"),
        QStringLiteral("x@primer.si"), ViewerAppInvitationStatus::ready, QStringLiteral("<b>Nina</b>"));
    // The same page is queued twice, so more than one list request can be answered with this item.
    admin.pages.push_back([odd] {
        ViewerAppInvitationPage page;
        page.items = { odd };
        page.total = 1;
        return page;
    });
    admin.pages.push_back([odd] {
        ViewerAppInvitationPage page;
        page.items = { odd };
        page.total = 1;
        return page;
    });
    openDialog();
    click(QStringLiteral("viewer-app-invitation-history"));
    ASSERT_TRUE(waitUntil([&] { return dialog->state().isLoaded() && dialog->state().isHistory(); }));
    QWidget *card = find(QStringLiteral("viewer-app-invitation-card-") + odd.invitationId);
    ASSERT_TRUE(card);
    // Without this flag the loop would pass even if no label on the card held the name. The format
    // is checked too, because text() returns the raw string whether or not the tags are rendered.
    bool found = false;
    for (QLabel *label : card->findChildren<QLabel *>())
        if (label->text() == QStringLiteral("<b>Nina</b>")) {
            found = true;
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
        }
    EXPECT_TRUE(found);
    // First and last item shown, then the total: one item on the page and a total of 1 give "1–1
    // od 1".
    EXPECT_EQ(find<QLabel>(QStringLiteral("viewer-app-invitation-range"))->text(), QStringLiteral("1–1 od 1"));
    EXPECT_TRUE(shown(QStringLiteral("viewer-app-invitation-refresh")));

    ASSERT_TRUE(waitUntil([&] { return shown(QStringLiteral("viewer-app-invitation-item-") + odd.invitationId); }));
    // Choosing an item in the history leads straight to the review, with its name in the greeting
    // and its address in the e-mail field.
    click(QStringLiteral("viewer-app-invitation-item-") + odd.invitationId);
    ASSERT_TRUE(dialog->state().isReviewing());
    auto *greeting = find<QLabel>(QStringLiteral("viewer-app-invitation-greeting"));
    ASSERT_TRUE(greeting);
    EXPECT_EQ(greeting->text(), QStringLiteral("Pozdravljeni, <b>Nina</b>,"));
    EXPECT_EQ(greeting->textFormat(), Qt::PlainText);
    EXPECT_EQ(find<QLineEdit>(QStringLiteral("viewer-app-invitation-email"))->text(), QStringLiteral("x@primer.si"));
}

TEST_F(InvitationDialogTest, WithoutAnAccountOnlyTheBlockedTextAndZapriShow)
{
    // Cleared before the dialog is built, so it finds no account from the start.
    admin.current.reset();
    openDialog();
    EXPECT_TRUE(shown(QStringLiteral("viewer-app-invitation-blocked")));
    EXPECT_FALSE(shown(QStringLiteral("viewer-app-invitation-form")));
    EXPECT_FALSE(shown(QStringLiteral("viewer-app-invitation-history")));
    for (const char *key : { "viewer-app-invitation-refresh", "viewer-app-invitation-preview",
             "viewer-app-invitation-send", "viewer-app-invitation-new", "viewer-app-invitation-edit" })
        EXPECT_FALSE(shown(QString::fromLatin1(key))) << key;
    // Closing has to stay possible in the blocked state, since none of the other actions is
    // offered.
    click(QStringLiteral("viewer-app-invitation-close"));
    EXPECT_TRUE(waitUntil([&] { return !dialog->isVisible(); }));
}

TEST_F(InvitationDialogTest, TheSendButtonFollowsTheUnconfirmedState)
{
    // The scripted answer throws when it is called. The return type is spelled out because a
    // lambda that only throws would be deduced as returning void.
    admin.receipts.push_back(
        []() -> ViewerAppInvitationReceipt { throw ViewerAppInvitationException(ViewerAppInvitationFailure::uncertain); });
    openDialog();
    ASSERT_TRUE(waitUntil([&] { return dialog->state().isLoaded(); }));
    find<QLineEdit>(QStringLiteral("viewer-app-invitation-email"))->setText(QString());
    QTest::keyClicks(find<QLineEdit>(QStringLiteral("viewer-app-invitation-email")), QStringLiteral("nova@primer.si"));
    click(QStringLiteral("viewer-app-invitation-preview"));
    admin.hold(QStringLiteral("send"));
    click(QStringLiteral("viewer-app-invitation-send"));
    // The fake records the call while its answer is still held, so the wait ends in the middle of
    // sending, when the button carries its progress text.
    ASSERT_TRUE(waitUntil([&] { return admin.calls.contains(QStringLiteral("send")); }));
    auto *send = find<QPushButton>(QStringLiteral("viewer-app-invitation-send"));
    EXPECT_EQ(send->text(), QStringLiteral("Pošiljanje …"));
    EXPECT_FALSE(send->isEnabled());
    admin.release(QStringLiteral("send"));
    ASSERT_TRUE(waitUntil([&] { return !dialog->state().isBusy(); }));
    EXPECT_EQ(send->text(), QStringLiteral("Pošlji povabilo"));
    EXPECT_TRUE(send->isVisibleTo(dialog));
    // After an uncertain result the invitation may already have gone out. The button gets its
    // normal text back but stays disabled, and refreshing is offered in place of a new invitation.
    EXPECT_FALSE(send->isEnabled());
    EXPECT_FALSE(shown(QStringLiteral("viewer-app-invitation-new")));
    EXPECT_TRUE(shown(QStringLiteral("viewer-app-invitation-refresh")));
    EXPECT_EQ(find<QLabel>(QStringLiteral("viewer-app-invitation-status"))->text(),
        QStringLiteral("Izid zadnjega poskusa še ni potrjen. Osveži stanje; istega povabila za zdaj ne pošiljaj znova."));
    EXPECT_EQ(find<QLabel>(QStringLiteral("viewer-app-invitation-message"))->text(),
        ViewerAppInvitationException::textOf(ViewerAppInvitationFailure::uncertain));
}

TEST_F(InvitationDialogTest, ThePreviewCardIsLightPaperAndDarkInTheDarkTheme)
{
    openDialog();
    ASSERT_TRUE(waitUntil([&] { return dialog->state().isLoaded(); }));
    dialog->state().setEmail(QStringLiteral("nova@primer.si"));
    ASSERT_TRUE(dialog->state().preview());
    ASSERT_TRUE(waitUntil([&] { return shown(QStringLiteral("viewer-app-invitation-email-preview")); }));
    QWidget *card = find(QStringLiteral("viewer-app-invitation-email-preview"));
    // The card can be visible before the layout has given it its full height; grabbing it too
    // early would sample a squeezed card.
    ASSERT_TRUE(waitUntil([&] { return card->height() >= card->minimumSizeHint().height(); }));
    QImage light = card->grab().toImage();
    // Samples 8 pixels in from the right edge at mid-height, for example (592, 200) in a 600 by
    // 400 image.
    EXPECT_EQ(light.pixelColor(light.width() - 8, light.height() / 2).rgb(), ViewerOvrikColors::paper.rgb());
    save(QStringLiteral("app-invitation-review.png"));
    // Removed before the theme changes, so the second dialog is built entirely under the dark
    // theme.
    delete dialog.data();

    applyViewerOvrikTheme(*qApp, buildViewerOvrikTheme(PelvarBrightness::dark));
    openDialog();
    ASSERT_TRUE(waitUntil([&] { return dialog->state().isLoaded(); }));
    dialog->state().setEmail(QStringLiteral("nova@primer.si"));
    ASSERT_TRUE(dialog->state().preview());
    ASSERT_TRUE(waitUntil([&] { return shown(QStringLiteral("viewer-app-invitation-email-preview")); }));
    card = find(QStringLiteral("viewer-app-invitation-email-preview"));
    ASSERT_TRUE(waitUntil([&] { return card->height() >= card->minimumSizeHint().height(); }));
    QImage dark = card->grab().toImage();
    // lightness() is the mean of the largest and smallest colour channel on a 0 to 255 scale:
    // rgb(30, 34, 40) gives 35 and passes. The check accepts a range of dark tones, not one exact
    // colour.
    EXPECT_LT(dark.pixelColor(dark.width() - 8, dark.height() / 2).lightness(), 60);
    card->grab().save(screenshotPath(files.path(), QStringLiteral("app-invitation-card-dark.png")));
}

// Reuses the fixture under a suite name of its own. These tests create the entry themselves and
// delete it before they end, because as a child of `host` it would otherwise outlive `admin`.
class InvitationEntryTest : public InvitationDialogTest
{
};

TEST_F(InvitationEntryTest, TheButtonHidesWhileItChecksAndShowsOnlyForAnAdministrator)
{
    // Must precede the constructor, which starts the first check.
    admin.hold(QStringLiteral("admin"));
    auto *entry = new ViewerAppInvitationEntry(&admin, &host);
    EXPECT_FALSE(entry->isVisible());
    admin.release(QStringLiteral("admin"));
    ASSERT_TRUE(waitUntil([&] { return entry->isVisible(); }));
    EXPECT_EQ(entry->button()->objectName(), QStringLiteral("viewer-app-invitation-open"));
    EXPECT_EQ(entry->button()->text(), QStringLiteral("Povabila za Viewer"));

    // Another account: hidden while its check runs, then hidden for good when it says false.
    admin.hold(QStringLiteral("admin"));
    // With nothing queued the check above answered yes; this makes the next one answer no. It is
    // queued before switchAccount(), which starts that check.
    admin.adminAnswers.push_back([] { return false; });
    admin.switchAccount(ViewerCloudAccount { QStringLiteral("drugi"), QStringLiteral("d@primer.si"),
        ViewerSessionVerification::verified });
    // Read before any event runs, so the entry has to hide during the account change itself.
    EXPECT_FALSE(entry->isVisible());
    admin.release(QStringLiteral("admin"));
    // Nothing visible marks the arrival of a refusal, so the test gives the event loop a fixed
    // time instead of waiting for a condition.
    runFor(std::chrono::milliseconds(50));
    EXPECT_FALSE(entry->isVisible());

    // A failed check hides it too; signing out asks nothing.
    admin.adminAnswers.push_back([]() -> bool { throw ViewerAdminException(ViewerAdminFailure::unavailable); });
    admin.switchAccount(admin.current);
    runFor(std::chrono::milliseconds(50));
    EXPECT_FALSE(entry->isVisible());
    const qsizetype calls = admin.calls.size();
    admin.switchAccount(std::nullopt);
    EXPECT_EQ(admin.calls.size(), calls);
    EXPECT_FALSE(entry->isVisible());
    delete entry;
}

TEST_F(InvitationEntryTest, AnAnswerForAnAccountThatIsGoneChangesNothing)
{
    admin.hold(QStringLiteral("admin"));
    auto *entry = new ViewerAppInvitationEntry(&admin, &host);
    // The account changes without an event while the first check runs.
    admin.current = ViewerCloudAccount { QStringLiteral("drugi"), QStringLiteral("d@primer.si"),
        ViewerSessionVerification::verified };
    admin.release(QStringLiteral("admin"));
    runFor(std::chrono::milliseconds(50));
    // The unscripted answer is yes, so the entry stays hidden only if it drops an answer that
    // belongs to an account no longer current.
    EXPECT_FALSE(entry->isVisible());
    delete entry;
}

TEST_F(InvitationEntryTest, WithoutACloudItShowsNothing)
{
    // A null administration is a valid argument and leaves the entry permanently hidden.
    auto *entry = new ViewerAppInvitationEntry(nullptr, &host);
    runFor(std::chrono::milliseconds(20));
    EXPECT_FALSE(entry->isVisible());
    delete entry;
}

TEST_F(InvitationEntryTest, TheButtonOpensTheDialogAndChecksAgainAfterItCloses)
{
    auto *entry = new ViewerAppInvitationEntry(&admin, &host);
    ASSERT_TRUE(waitUntil([&] { return entry->isVisible(); }));
    entry->button()->click();
    ASSERT_TRUE(waitUntil([&] { return host.findChild<ViewerAppInvitationDialog *>() != nullptr; }));
    // Handing the entry's dialog to the fixture lets TearDown delete it if the test stops early.
    dialog = host.findChild<ViewerAppInvitationDialog *>();
    EXPECT_TRUE(entry->isDialogOpen());
    EXPECT_FALSE(entry->button()->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return dialog->state().isLoaded(); }));
    // Counted before closing, so the comparison below isolates the single check that closing adds:
    // 1 before would mean 2 after.
    const qsizetype checks = admin.calls.count(QStringLiteral("admin"));
    bool finished = false;
    QObject::connect(dialog, &QDialog::finished, [&] { finished = true; });
    dialog->reject();
    // reject() emits finished before it returns, so the flag can be read at once. The streamed
    // values tell whether a busy state kept the dialog open.
    EXPECT_TRUE(finished) << dialog->state().isBusy() << dialog->isVisible();
    ASSERT_TRUE(waitUntil([&] { return !entry->isDialogOpen(); }));
    EXPECT_EQ(admin.calls.count(QStringLiteral("admin")), checks + 1);
    EXPECT_TRUE(entry->isVisible());
    EXPECT_TRUE(entry->button()->isEnabled());
    delete entry;
}

} // namespace

TEST_F(InvitationDialogTest, TheKeyboardStartsInTheFormAndWalksItInScreenOrder)
{
    installViewerKeyboardFocus(*qApp);
    host.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
    openDialog();
    ASSERT_TRUE(waitUntil([&] { return dialog->state().isLoaded(); }));
    // Lets pending focus changes take effect before the focus widget is read.
    QApplication::processEvents();
    QWidget *focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    EXPECT_TRUE(dialog->isAncestorOf(focus));
    EXPECT_NE(focus, dialog->closeButton());
    tab_order::expectFollowsScreen(dialog, QStringLiteral("app invitations"));
}
