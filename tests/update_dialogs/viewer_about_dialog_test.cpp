/*
 * Drives the about dialog with a real update controller whose checks the test answers. A check
 * starts from the dialog's button or directly on the controller, waits at the gate in
 * AnsweredChecks until the test supplies a result, and ends once the event loop has run. The tests
 * then read the labels by object name, or the clipboard after the diagnostics are copied. They
 * cover the status texts, the check time, the busy state and the closing of the dialog when an
 * update is found.
 */
#include "src/update_dialogs/viewer_about_dialog.h"

#include "contract/viewer_source_identity.h"
#include "tests/support/event_loop_wait.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/screen_capture.h"
#include "tests/support/screenshot_path.h"
#include "tests/update_dialogs/update_dialog_test_support.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSysInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

namespace {

// Given to the controller and expected again, unchanged, in the copied diagnostics.
const QUrl kAboutManifest(QStringLiteral("https://updates.example/updates/viewer/work/latest.json"));

// The dialog is a child of window and gets the controller as a raw pointer, and the controller's
// check function points back into checks. So checks has to outlive the controller, and the
// controller has to outlive the dialog.
class ViewerAboutDialogTest : public ::testing::Test
{
protected:
    // Runs once for the suite, before the first window exists; the theme belongs to the
    // application and so holds for each test.
    static void SetUpTestSuite() { applyLightUpdateTheme(); }

    void SetUp() override
    {
        window = std::make_unique<QWidget>();
        window->resize(1000, 760);
        window->show();
        controller = std::make_unique<ViewerUpdateController>(checks.function(), kAboutManifest);
        about = new ViewerAboutDialog(controller.get(), [this](const QString &text) { infos.append(text); }, window.get());
        // open() shows the dialog and returns at once, without an event loop of its own, so the
        // test body runs while the dialog is visible.
        about->open();
    }

    void TearDown() override
    {
        // Deletes the dialog together with its parent while the controller still exists. Left to
        // the fixture's destructor the order would be the reverse, because controller is declared
        // after window and members are destroyed last to first.
        window.reset();
        controller.reset();
    }

    // The key has to be the object name of a label in the dialog, as findChild returns null for an
    // unknown name.
    QString text(const char *key) const { return about->findChild<QLabel *>(QString::fromLatin1(key))->text(); }
    QPushButton *checkButton() const
    {
        return about->findChild<QPushButton *>(QStringLiteral("check-viewer-updates"));
    }

    void answerCheck(ViewerUpdateCheckResult result)
    {
        // The check is started first because the gate's signal is not remembered: a check that
        // began to wait after the emission would stay suspended. answer stores the result and
        // queues the emission for a later turn of the event loop, which comes during the wait
        // below.
        QCoro::Task<std::optional<ViewerUpdate>> running = controller->checkForUpdate();
        checks.answer(std::move(result));
        // A failed ASSERT leaves only this helper; the calling test goes on with its next
        // statement.
        ASSERT_TRUE(waitUntil([&] { return !controller->isChecking(); }));
    }

    void save(const QString &name)
    {
        // The frame lays itself out again once its sections have (a queued step).
        for (int round = 0; round < 5; ++round)
            QCoreApplication::processEvents();
        window->grab().save(screenshotPath(screenshots.path(), name));
        captureScreenIfAsked(name);
    }

    QTemporaryDir screenshots;
    AnsweredChecks checks;
    std::unique_ptr<QWidget> window;
    std::unique_ptr<ViewerUpdateController> controller;
    // Turns null when the dialog is deleted, so a test can ask whether it still exists.
    QPointer<ViewerAboutDialog> about;
    QStringList infos;
};

TEST_F(ViewerAboutDialogTest, ShowsTheBuildAndTheStateBeforeAnyCheck)
{
    EXPECT_EQ(about->objectName(), QStringLiteral("viewer-about-dialog"));
    ASSERT_NE(about->findChild<QWidget *>(QStringLiteral("viewer-about-brand-mark")), nullptr);
    EXPECT_EQ(text("viewer-about-version"), QStringLiteral("0.9.31+66"));
    EXPECT_EQ(text("viewer-about-channel"), QStringLiteral("WORK"));
    EXPECT_EQ(text("viewer-about-commit"), QString::fromLatin1(viewer_build_info::sourceCommit()).left(12));
    // left(12) returns a shorter string whole, so the comparison above would hold even for an
    // empty commit. The length rules that out.
    EXPECT_EQ(text("viewer-about-commit").size(), 12);
    EXPECT_EQ(text("viewer-update-status"), QStringLiteral("Posodobitve še niso preverjene"));
    EXPECT_EQ(text("viewer-update-check-time"), QStringLiteral("Še ni preverjeno"));
    EXPECT_EQ(checkButton()->text(), QStringLiteral("Preveri posodobitve"));
    EXPECT_TRUE(checkButton()->isEnabled());
    ASSERT_NE(about->closeButton(), nullptr);
    EXPECT_TRUE(about->closeButton()->isEnabled());
    save(QStringLiteral("about-idle.png"));
}

TEST_F(ViewerAboutDialogTest, EveryStatusHasItsTitleDetailAndIcon)
{
    struct Case
    {
        ViewerUpdateCheckStatus status;
        bool withUpdate;
        QString title;
        QString detail;
        char32_t glyph;
    };
    const std::vector<Case> cases{
        { ViewerUpdateCheckStatus::idle, false, QStringLiteral("Posodobitve še niso preverjene"),
            QStringLiteral("S spodnjim gumbom preveri posodobitve kanala WORK."), 0xE8B5 },
        { ViewerUpdateCheckStatus::checking, false, QStringLiteral("Preverjam posodobitve …"),
            QStringLiteral("Preverjam najnovejšo različico kanala WORK."), 0xE627 },
        { ViewerUpdateCheckStatus::upToDate, false, QStringLiteral("Viewer je posodobljen"),
            QStringLiteral("Nameščena različica 0.9.31+66 je najnovejša."), 0xEF76 },
        { ViewerUpdateCheckStatus::updateAvailable, true, QStringLiteral("Na voljo je posodobitev 0.9.32+67"),
            QStringLiteral("Odprlo se bo okno za varno namestitev posodobitve."), 0xE62A },
        { ViewerUpdateCheckStatus::unavailable, false, QStringLiteral("Preverjanje posodobitev ni na voljo"),
            QStringLiteral("Viewer lahko še naprej uporabljaš brez povezave. Poskusi pozneje."), 0xE2C1 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        // The title of an available update is built from the update itself, version 0.9.32 and
        // build 67 giving 0.9.32+67, so that row needs one. The detail depends on the status
        // alone.
        ViewerUpdateCheckResult state{ c.status, {}, std::nullopt };
        if (c.withUpdate)
            state.update = fakeUpdate();
        EXPECT_EQ(ViewerAboutDialog::statusTitle(state), c.title);
        EXPECT_EQ(ViewerAboutDialog::statusDetail(c.status), c.detail);
        // These two describe the time before and during a check and are not outcomes of one, so
        // only the static texts are compared.
        if (c.status == ViewerUpdateCheckStatus::idle || c.status == ViewerUpdateCheckStatus::checking)
            continue;
        // Started on the controller and not by the button: an update found through the button
        // closes the dialog, and the row after updateAvailable still reads its labels.
        answerCheck({ c.status, QDateTime::currentDateTimeUtc(), state.update });
        EXPECT_EQ(text("viewer-update-status"), c.title);
        EXPECT_EQ(text("viewer-update-status-detail"), c.detail);
        // toUInt gives 0 for a missing property, which matches none of the glyphs in the table.
        EXPECT_EQ(about->findChild<QLabel *>(QStringLiteral("viewer-update-status-icon"))->property("glyph").toUInt(),
            uint(c.glyph));
        if (c.status == ViewerUpdateCheckStatus::upToDate)
            save(QStringLiteral("about-up-to-date.png"));
        if (c.status == ViewerUpdateCheckStatus::unavailable)
            save(QStringLiteral("about-unavailable.png"));
    }
}

TEST_F(ViewerAboutDialogTest, TheCheckTimeIsLocal)
{
    ScopedTimeZone zone("Europe/Ljubljana");
    EXPECT_EQ(ViewerAboutDialog::formatCheckTime(QDateTime()), QStringLiteral("Še ni preverjeno"));
    // Ljubljana is one hour ahead of UTC in March and two in July. 08:07:30 becomes 09:07 with the
    // seconds cut off, and 22:05 on 31 July becomes 00:05 on 1 August, so the date has to be
    // converted along with the time.
    EXPECT_EQ(ViewerAboutDialog::formatCheckTime(QDateTime(QDate(2026, 3, 5), QTime(8, 7, 30), Qt::UTC)),
        QStringLiteral("05.03.2026 09:07"));
    EXPECT_EQ(ViewerAboutDialog::formatCheckTime(QDateTime(QDate(2026, 7, 31), QTime(22, 5), Qt::UTC)),
        QStringLiteral("01.08.2026 00:05"));
}

TEST_F(ViewerAboutDialogTest, WhileCheckingTheButtonIsBusyAndThePreviousTimeStays)
{
    ScopedTimeZone zone("Europe/Ljubljana");
    // Leaves a finished check behind, so that there is an earlier time to keep during the next
    // one.
    answerCheck({ ViewerUpdateCheckStatus::upToDate, QDateTime(QDate(2026, 3, 5), QTime(8, 7), Qt::UTC), std::nullopt });
    EXPECT_EQ(text("viewer-update-check-time"), QStringLiteral("05.03.2026 09:07"));

    checkButton()->click();
    ASSERT_TRUE(controller->isChecking());
    EXPECT_EQ(checkButton()->text(), QStringLiteral("Preverjam"));
    EXPECT_FALSE(checkButton()->isEnabled());
    EXPECT_TRUE(about->findChild<QWidget *>(QStringLiteral("check-viewer-updates-indicator"))->isVisible());
    EXPECT_EQ(text("viewer-update-status"), QStringLiteral("Preverjam posodobitve …"));
    // The time changes only with a result, so the earlier one stays beside the new status text.
    EXPECT_EQ(text("viewer-update-check-time"), QStringLiteral("05.03.2026 09:07"));
    // A second caller shares the running check.
    QCoro::Task<std::optional<ViewerUpdate>> other = controller->checkForUpdate();
    // One call comes from answerCheck and one from the click. The second caller adds none; a check
    // of its own would make 3.
    EXPECT_EQ(checks.calls, 2);

    // A single answer ends the shared check, and 10:00 UTC is then shown as 11:00.
    checks.answer({ ViewerUpdateCheckStatus::upToDate, QDateTime(QDate(2026, 3, 6), QTime(10, 0), Qt::UTC), std::nullopt });
    ASSERT_TRUE(waitUntil([&] { return !controller->isChecking(); }));
    EXPECT_EQ(checkButton()->text(), QStringLiteral("Preveri posodobitve"));
    EXPECT_TRUE(checkButton()->isEnabled());
    EXPECT_EQ(text("viewer-update-check-time"), QStringLiteral("06.03.2026 11:00"));
    // Up to date: the dialog stays.
    EXPECT_TRUE(about->isVisible());
}

TEST_F(ViewerAboutDialogTest, CopiesTheTenLinesBeforeAnyCheck)
{
    about->findChild<QPushButton *>(QStringLiteral("copy-viewer-diagnostics"))->click();
    const QStringList lines = QGuiApplication::clipboard()->text().split(u'\n');
    // ASSERT, because the indexes up to 9 below would run past a shorter list. A line break at the
    // end of the text would give an empty eleventh part.
    ASSERT_EQ(lines.size(), 10);
    EXPECT_EQ(lines[0], QStringLiteral("Diagnostika Zorvel Viewer"));
    EXPECT_EQ(lines[1], QStringLiteral("Ime aplikacije: Zorvel Viewer"));
    EXPECT_EQ(lines[2], QStringLiteral("Različica: 0.9.31+66"));
    EXPECT_EQ(lines[3], QStringLiteral("Kanal: WORK"));
    EXPECT_EQ(lines[4], QStringLiteral("Izvorna revizija: ") + QString::fromLatin1(viewer_build_info::sourceCommit()));
    // The label takes 18 characters and the full commit 40, where the dialog itself shows only the
    // first 12.
    EXPECT_EQ(lines[4].size(), 18 + 40);
    EXPECT_EQ(lines[5], QStringLiteral("Identiteta izdaje: true"));
    EXPECT_EQ(lines[6], QStringLiteral("Stanje posodobitev: Posodobitve še niso preverjene"));
    EXPECT_EQ(lines[7], QStringLiteral("Zadnje preverjanje: še ni preverjeno"));
    EXPECT_EQ(lines[8], QStringLiteral("Vir posodobitev: https://updates.example/updates/viewer/work/latest.json"));
    EXPECT_EQ(lines[9], QStringLiteral("Operacijski sistem: ") + QSysInfo::prettyProductName());
    EXPECT_FALSE(QGuiApplication::clipboard()->text().endsWith(u'\n'));
    // Comparing the whole list shows that one click sends exactly one message.
    EXPECT_EQ(infos, QStringList{ QStringLiteral("Diagnostika je kopirana.") });
}

TEST_F(ViewerAboutDialogTest, CopiedLinesAfterACheckCarryItsStateAndUtcTime)
{
    answerCheck({ ViewerUpdateCheckStatus::unavailable, QDateTime(QDate(2026, 3, 5), QTime(8, 7, 1, 250), Qt::UTC),
        std::nullopt });
    about->copyDiagnostics();
    const QStringList lines = QGuiApplication::clipboard()->text().split(u'\n');
    ASSERT_EQ(lines.size(), 10);
    EXPECT_EQ(lines[6], QStringLiteral("Stanje posodobitev: Preverjanje posodobitev ni na voljo"));
    // The copied time is UTC in ISO form with milliseconds, here 250, unlike the local time on the
    // dialog. That is why this test sets no time zone.
    EXPECT_EQ(lines[7], QStringLiteral("Zadnje preverjanje: 2026-03-05T08:07:01.250Z"));
}

TEST_F(ViewerAboutDialogTest, ACheckThatFindsNoUpdateKeepsTheDialogAndOneThatDoesClosesIt)
{
    checkButton()->click();
    checks.offer(fakeUpdate());
    // The pointer is tested first because closing may also delete the dialog, and isVisible may be
    // called only while it exists. Either outcome counts as closed.
    ASSERT_TRUE(waitUntil([&] { return !about || !about->isVisible(); }));
}

} // namespace
