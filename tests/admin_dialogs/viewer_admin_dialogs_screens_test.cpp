// Pictures of the administration dialogs for a person to look at, with what they drew read back: the
// console with every badge, the delete dialog with its four counts, and both blocked frames.

#include "src/admin_dialogs/viewer_account_admin_dialog.h"
#include "src/admin_dialogs/viewer_admin_console.h"
#include "tests/admin_dialogs/admin_dialog_test_support.h"
#include "tests/support/drawn_pixels.h"
#include "tests/support/screenshot_path.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_ovrik_surface.h"
#include "theme/viewer_ovrik_theme.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace admin_dialog_tests;

namespace {

// Renders the administration console and the delete dialog inside a real window, grabs that window
// as an image and checks both widget state and painted colours. Each test scripts the fake
// administration first, opens the dialog on it, waits until loading and layout have settled, and
// only then takes a picture. Switching the fake to another account afterwards drives the same
// dialog into its blocked frame, which is pictured and read back too. The colour checks compare
// against the light theme that is applied once for the suite.
class AdminDialogScreensTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { applyViewerOvrikTheme(*qApp, buildViewerOvrikTheme(PelvarBrightness::light)); }

    void SetUp() override
    {
        window = std::make_unique<QWidget>();
        window->resize(1280, 900);
        window->show();
    }

    // The window's picture once `ready` holds; saved under `name`.
    QImage picture(const QString &name)
    {
        // The grab is immediate and paints the window with its embedded children, so callers must
        // first wait for the state they want to see. A failed save is reported, but the image is
        // still returned for the pixel checks.
        QImage image = window->grab().toImage();
        EXPECT_TRUE(image.save(screenshotPath(folder.path(), name)));
        return image;
    }

    static const PelvarColorScheme &scheme() { return viewerOvrikTheme().colorScheme; }

    QTemporaryDir folder;
    FakeAdministration fake;
    // Declared after fake so that it is destroyed first: the dialogs below this window were given
    // a pointer to fake.
    std::unique_ptr<QWidget> window;
    QCoro::Task<> running;
};

TEST_F(AdminDialogScreensTest, TheConsoleShowsEveryBadgeAndItsBlockedFrame)
{
    // The answer ignores its arguments, so whatever the console asks for, it receives the same
    // four users.
    fake.listAnswer = [](int, QString) {
        ViewerAdminUsers page;
        ViewerAdminUser admin = adminUser(FakeAdministration::kOwner, QStringLiteral("skrbnik@zorvel.test"));
        admin.isAdmin = true;
        ViewerAdminUser blocked
            = adminUser(userIdOf(1), QStringLiteral("blaz.horvat@zorvel.test"), ViewerAccountStatus::blocked);
        ViewerAdminUser deleting
            = adminUser(userIdOf(2), QStringLiteral("dusan.mlakar@zorvel.test"), ViewerAccountStatus::deleting);
        deleting.pendingAction = ViewerAccountAdminAction::delete_;
        deleting.pendingRequestId = newViewerAccountAdminRequestId();
        ViewerAdminUser owner = adminUser(userIdOf(3), QStringLiteral("cvetka.zupan@zorvel.test"));
        // This user cannot be deleted but has no badge of its own, which is why four rows give
        // three badges below.
        owner.canDelete = false;
        owner.deleteBlockReason = QStringLiteral("team_ownership");
        page.items = { admin, blocked, deleting, owner };
        page.total = 4;
        return page;
    };
    running = showViewerAdminConsole(window.get(), &fake);
    auto *console = window->findChild<ViewerAdminConsole *>();
    ASSERT_NE(console, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !console->state().isLoading(); }));
    QList<QLabel *> badges;
    // The labels are looked up again on every poll, because the rows may not exist or be shown yet
    // when loading ends.
    ASSERT_TRUE(waitUntil([&] {
        badges = console->findChildren<QLabel *>(QStringLiteral("viewer-admin-console-badge"));
        return badges.size() == 3 && std::all_of(badges.cbegin(), badges.cend(), [](QLabel *b) { return b->isVisible(); });
    }));
    const QImage image = picture(QStringLiteral("admin-console-badges.png"));
    QStringList texts;
    for (QLabel *badge : badges) {
        texts << badge->text();
        const QRect drawn = drawnRect(image, *window, *badge);
        ASSERT_FALSE(drawn.isEmpty()) << badge->text().toStdString();
        EXPECT_GT(pixelsNear(image, drawn, scheme().primary, 48), 0) << badge->text().toStdString();
    }
    // The texts are compared in order, so the badges must be found in the order of the users on
    // the page.
    EXPECT_EQ(texts, (QStringList { QStringLiteral("Skrbnik"), QStringLiteral("Račun blokiran"),
                          QStringLiteral("Izbris v teku") }));
    // The delete action is drawn in the error colour.
    auto *remove = console->findChild<QPushButton *>(QStringLiteral("viewer-account-delete-") + userIdOf(1));
    ASSERT_NE(remove, nullptr);
    EXPECT_GT(pixelsNear(image, drawnRect(image, *window, *remove), scheme().error, 60), 0);

    fake.switchTo(userIdOf(90));
    auto *blocked = console->findChild<QLabel *>(QStringLiteral("viewer-admin-console-blocked"));
    // Visibility alone is not enough for a picture: the surface must also have shrunk to at most
    // 620 wide and under 300 high.
    ASSERT_TRUE(waitUntil([&] {
        return blocked->isVisible() && blocked->height() > 0 && console->surface()->width() <= 620
            && console->surface()->height() < 300;
    }));
    const QImage frozen = picture(QStringLiteral("admin-console-blocked.png"));
    EXPECT_GT(pixelsNear(frozen, drawnRect(frozen, *window, *blocked), scheme().onSurface, 60), 0);
    // The search field still exists as a child in the blocked frame; it is hidden, not removed.
    EXPECT_FALSE(console->findChild<QWidget *>(QStringLiteral("viewer-admin-console-search"))->isVisible());
}

TEST_F(AdminDialogScreensTest, TheDeleteDialogShowsItsFourCountsAndItsBlockedFrame)
{
    const ViewerAdminUser target = adminUser(kUserId, kUserEmail);
    fake.reviewAnswer = [&](QString) { return reviewOf(target); };
    auto *dialog = new ViewerAccountAdminDialog(&fake, target, ViewerAccountAdminAction::delete_, window.get());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    ASSERT_TRUE(waitUntil([&] { return !dialog->state().isBusy(); }));
    QList<QLabel *> counts;
    const QStringList expected { QStringLiteral("Osebni projekti v Cloud: 3"), QStringLiteral("Datoteke v Cloud: 12"),
        QStringLiteral("Deljeni projekti, ki bodo odstranjeni iz ekip: 2"), QStringLiteral("Ekipe v lasti uporabnika: 1") };
    ASSERT_TRUE(waitUntil([&] {
        // The predicate runs repeatedly, so without this reset labels from earlier polls would
        // pile up and the count could step past 4.
        counts.clear();
        for (QLabel *label : dialog->findChildren<QLabel *>())
            if (expected.contains(label->text()) && label->isVisible() && label->height() > 0
                && label->visibleRegion().boundingRect().height() == label->height())
                counts << label;
        // A label counts only if its full height is visible, so a line clipped by its container
        // keeps the wait going.
        return counts.size() == 4;
    }));
    const QImage image = picture(QStringLiteral("admin-delete-dialog.png"));
    for (QLabel *count : counts)
        EXPECT_GT(pixelsNear(image, drawnRect(image, *window, *count), scheme().onSurface, 60), 0)
            << count->text().toStdString();
    auto *submit = dialog->findChild<QPushButton *>(QStringLiteral("viewer-account-admin-submit"));
    ASSERT_NE(submit, nullptr);
    EXPECT_FALSE(submit->isEnabled());
    // Disabled, the delete button is not drawn in the error colour; enabled, it is.
    EXPECT_EQ(pixelsNear(image, drawnRect(image, *window, *submit), scheme().error, 30), 0);
    auto *field = dialog->findChild<QLineEdit *>(QStringLiteral("viewer-account-delete-email"));
    ASSERT_NE(field, nullptr);
    field->setText(kUserEmail);
    // QLineEdit emits textEdited for typing but not for setText, so the signal is sent by hand to
    // act as user input.
    Q_EMIT field->textEdited(kUserEmail);
    ASSERT_TRUE(submit->isEnabled());
    const QImage armed = window->grab().toImage();
    // Asking for more than 100 matching pixels means a few stray edge pixels cannot pass for a
    // button drawn in the error colour.
    EXPECT_GT(pixelsNear(armed, drawnRect(armed, *window, *submit), scheme().error, 30), 100);

    fake.switchTo(userIdOf(91));
    auto *blocked = dialog->findChild<QLabel *>(QStringLiteral("viewer-account-admin-blocked"));
    ASSERT_NE(blocked, nullptr);
    ASSERT_TRUE(waitUntil([&] {
        return blocked->isVisible() && blocked->height() > 0
            && blocked->visibleRegion().boundingRect().height() == blocked->height();
    }));
    // The frame shrinks to the blocked text.
    ASSERT_TRUE(waitUntil([&] { return dialog->surface()->height() < 300; }));
    const QImage frozen = picture(QStringLiteral("admin-account-blocked.png"));
    EXPECT_GT(pixelsNear(frozen, drawnRect(frozen, *window, *blocked), scheme().onSurface, 60), 0);
    // The submit button was enabled just before the switch, so this shows that blocking takes away
    // an action that was ready to use.
    EXPECT_FALSE(submit->isVisible());
}

} // namespace
