// The page with the real cloud service against the loopback back end, as the seeded administrator
// uses it: "Nastavitve", the user administration, blocking a user whose sign-in is then refused, and
// unblocking the same user again.

#include "devcloud/program/dev_cloud_demo.h"
#include "src/admin_dialogs/viewer_account_admin_dialog.h"
#include "src/admin_dialogs/viewer_admin_console.h"
#include "src/workspace/viewer_page.h"
#include "tests/support/screenshot_path.h"
#include "tests/support/viewer_page_cloud_driver.h"
#include "tests/workspace/dev_cloud_demo_fixture.h"
#include "theme/viewer_ovrik_surface.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// Clicks through the settings dialog, the admin console and its account dialog as a user would,
// finding widgets by object name, while the fixture's own server answers every call. One signed-in
// service is handed to the page, so each change goes from a dialog through that service to the
// server and comes back as badges in the reloaded console. A second service then tries the changed
// user's sign-in, which shows the effect on the server and not just on screen. The steps build on
// each other: seed, sign in, open, block, unblock.
class ViewerPageAdminEndToEndTest : public DevCloudServiceFixture
{
protected:
    // Waits until the widget can take a click, since a mouse event sent to a hidden or disabled
    // one would do nothing. A failed ASSERT returns from this helper only, so callers check the
    // outcome themselves.
    void click(QWidget *widget)
    {
        ASSERT_NE(widget, nullptr);
        ASSERT_TRUE(waitUntil([widget] { return widget->isVisible() && widget->isEnabled(); }))
            << widget->objectName().toStdString();
        QTest::mouseClick(widget, Qt::LeftButton);
    }

    // Opens the account dialog of `key` + the user's id, confirms it and closes it with "Končano".
    void confirmChange(ViewerAdminConsole *console, const QString &key, const QString &userId, const QString &picture)
    {
        click(console->findChild<QPushButton *>(key + userId));
        // QPointer turns null when the dialog is destroyed; the wait after the close button
        // depends on that.
        QPointer<ViewerAccountAdminDialog> dialog;
        // The assignment inside the condition asks the console again on each pass, because the
        // dialog may not exist right after the click.
        ASSERT_TRUE(waitUntil([&] { return (dialog = console->accountDialog()) && dialog->isVisible(); }));
        ASSERT_TRUE(waitUntil([&] { return !dialog->state().isBusy(); }));
        ASSERT_TRUE(dialog->state().review()) << dialog->state().message().value_or(QString()).toStdString();
        auto *email = dialog->findChild<QLabel *>(QStringLiteral("viewer-account-target-email"));
        ASSERT_NE(email, nullptr);
        // The expected address is fixed, so this helper fits only the one account the test
        // changes, whatever `userId` is passed.
        EXPECT_EQ(email->text(), QStringLiteral("ana.kovac@zorvel.test"));
        // The frame grows to the review it shows.
        EXPECT_TRUE(waitUntil([&] {
            // The visible part must be as tall as the label itself: a label 20 high with 12
            // showing keeps waiting. The check for a height above 0 rules out the match 0 == 0
            // before layout.
            return email->isVisible() && email->height() > 0
                && email->visibleRegion().boundingRect().height() == email->height()
                && dialog->surface()->height() > 360;
        }));
        EXPECT_TRUE(console->window()->grab().save(screenshotPath(root.path(), picture)));
        click(dialog->findChild<QPushButton *>(QStringLiteral("viewer-account-admin-submit")));
        // Not being busy is not enough, as a failed change ends that way too; only a result
        // counts, and the message explains a failure.
        ASSERT_TRUE(waitUntil([&] { return !dialog->state().isBusy() && dialog->state().result(); }))
            << dialog->state().message().value_or(QString()).toStdString();
        click(dialog->findChild<QPushButton *>(QStringLiteral("viewer-account-admin-close")));
        ASSERT_TRUE(waitUntil([&] { return !dialog; }));
        // The console reloads its page.
        ASSERT_TRUE(waitUntil([&] { return !console->state().isLoading() && console->state().shownPage(); }));
    }

    QStringList badgesOf(ViewerAdminConsole *console, const QString &userId)
    {
        // A user without a row gives the same empty list as a row without badges.
        QStringList badges;
        if (QWidget *row = console->findChild<QWidget *>(QStringLiteral("viewer-admin-console-user-") + userId))
            for (QLabel *badge : row->findChildren<QLabel *>(QStringLiteral("viewer-admin-console-badge")))
                badges << badge->text();
        return badges;
    }
};

TEST_F(ViewerPageAdminEndToEndTest, TheAdministratorBlocksAUserWhoseSignInIsRefusedAndUnblocksThem)
{
    // Seeding comes before the sign-in, which needs the accounts. The order matters: index 0 is
    // the administrator, 1 the user to be blocked, 2 one who is blocked from the start.
    const QList<DevCloudDemoAccount> accounts = seedDevCloudAdministration(*server);
    const DevCloudDemoAccount &admin = accounts[0];
    const DevCloudDemoAccount &ana = accounts[1];
    startSignedIn(admin.email, admin.password);
    ZorvelViewerPage::Values values;
    values.cloudService = service;
    ZorvelViewerPage page(std::move(values), nullptr, std::make_shared<QuickPageEnvironment>());
    page.resize(1400, 950);
    page.show();

    click(page.findChild<QWidget *>(QStringLiteral("viewer-settings-button")));
    QDialog *settings = shownPageDialog(page, QStringLiteral("viewer-settings-dialog"));
    ASSERT_NE(settings, nullptr);
    click(settings->findChild<QWidget *>(QStringLiteral("viewer-settings-section-account")));
    // The entry can be found while still hidden, so finding it says nothing yet about access; the
    // wait below does.
    QWidget *entry = settings->findChild<QWidget *>(QStringLiteral("viewer-admin-console-open"));
    ASSERT_NE(entry, nullptr);
    // Shown once the check answers, in the opened section.
    ASSERT_TRUE(waitUntil([&] {
        return entry->isVisible() && entry->height() > 0
            && entry->visibleRegion().boundingRect().height() == entry->height();
    }));
    EXPECT_TRUE(page.grab().save(screenshotPath(root.path(), QStringLiteral("admin-settings-entry.png"))));
    click(entry);

    auto *console = qobject_cast<ViewerAdminConsole *>(shownPageDialog(page, QStringLiteral("viewer-admin-console")));
    ASSERT_NE(console, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !console->state().isLoading(); }));
    ASSERT_TRUE(console->state().shownPage()) << console->state().message().value_or(QString()).toStdString();
    // Counts all seeded accounts, so adding one to the seed changes this number.
    EXPECT_EQ(console->state().shownPage()->total, 4);
    EXPECT_EQ(badgesOf(console, admin.userId), QStringList { QStringLiteral("Skrbnik") });
    EXPECT_EQ(badgesOf(console, accounts[2].userId), QStringList { QStringLiteral("Račun blokiran") });
    EXPECT_TRUE(badgesOf(console, ana.userId).isEmpty());
    EXPECT_TRUE(page.grab().save(screenshotPath(root.path(), QStringLiteral("admin-console.png"))));

    // Blocked: the user can no longer sign in.
    confirmChange(console, QStringLiteral("viewer-account-block-"), ana.userId, QStringLiteral("admin-block-dialog.png"));
    EXPECT_EQ(badgesOf(console, ana.userId), QStringList { QStringLiteral("Račun blokiran") });
    // A separate service keeps the administrator signed in on the page while another user tries to
    // sign in.
    ViewerCloudService &other = startService();
    // Any exception passes here, so the next line also checks that no account was left behind by
    // the refused attempt.
    EXPECT_ANY_THROW(awaitBlocking(other.signIn(ana.email, ana.password)));
    EXPECT_FALSE(other.account());

    // Unblocked: the same user signs in again.
    confirmChange(
        console, QStringLiteral("viewer-account-unblock-"), ana.userId, QStringLiteral("admin-unblock-dialog.png"));
    EXPECT_TRUE(badgesOf(console, ana.userId).isEmpty());
    signIn(other, ana.email, ana.password);
    EXPECT_EQ(other.account()->id, ana.userId);

    console->closeButton()->click();
    // Waits for the console to be gone from the page's children, not merely hidden.
    ASSERT_TRUE(waitUntil([&] { return !page.findChild<ViewerAdminConsole *>(); }));
    EXPECT_TRUE(waitUntil([&] { return entry->isVisible(); }));
}

} // namespace
