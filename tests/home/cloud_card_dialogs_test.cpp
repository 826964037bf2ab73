/*
 * Exercises the size and date texts, the input rules for a new project, and the three cloud
 * dialogs. The plain functions are checked with tables of input and expected text; the dialogs are
 * driven with keys and clicks and then asked for their outcome. A dialog test constructs the
 * dialog on the shared window, calls open() and settle(), acts, settles again, reads the draft or
 * choice and deletes the dialog. The last test draws the dialogs into grabs of the window and
 * counts pixels of the expected colours.
 */
#include "src/home/cloud_bulk_download_result_dialog.h"
#include "src/home/cloud_dialog_parts.h"
#include "src/home/cloud_project_history_dialog.h"
#include "src/home/cloud_revision_texts.h"
#include "src/home/create_cloud_project_dialog.h"

#include "tests/home/cloud_library_fixtures.h"
#include "tests/home/home_test_support.h"
#include "tests/support/drawn_pixels.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/scoped_temporary_folder.h"
#include "tests/support/screen_capture.h"
#include "tests/support/screenshot_path.h"
#include "theme/viewer_ovrik_style.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>
#include <QToolButton>
#include <gtest/gtest.h>

#include <ctime>

using namespace cloud_fixtures;

namespace {

using home_test::settle;

TEST(CloudRevisionTexts, FormatSizesWithACommaAndOneDecimal)
{
    // The unit is picked before the number is rounded: 1024 * 1024 - 1 bytes is 1023.999 KB, stays
    // in KB and reads "1024,0 KB", while one byte more becomes "1,0 MB". The last product starts
    // with 5LL because 5 * 1024 * 1024 * 1024 does not fit in a 32-bit int.
    const QList<std::pair<qint64, const char *>> cases {
        { 0, "0 B" },
        { 512, "512 B" },
        { 1023, "1023 B" },
        { 1024, "1,0 KB" },
        { 1536, "1,5 KB" },
        { 1024 * 1024 - 1, "1024,0 KB" },
        { 1048576, "1,0 MB" },
        { 5LL * 1024 * 1024 * 1024, "5,0 GB" },
    };
    for (const auto &[bytes, text] : cases)
        EXPECT_EQ(formatCloudBytes(bytes), QString::fromUtf8(text)) << bytes;
}

TEST(CloudRevisionTexts, FormatDatesInLocalTimeWithTwoDigitParts)
{
    const ScopedEnvironmentVariable zone("TZ", "Europe/Ljubljana");
    // The C library keeps the zone it last read, so the changed TZ is picked up here, before the
    // first local-time conversion.
    tzset();
    // 06:05 UTC is 07:05 in Ljubljana before the clocks change in spring; after it, 08:05.
    const auto at = [](int month, int day, int hour, int minute) {
        return Timestamp::fromDateTime(QDateTime(QDate(2026, month, day), QTime(hour, minute), QTimeZone::utc()));
    };
    EXPECT_EQ(formatCloudDate(at(3, 9, 6, 5)), QStringLiteral("09.03.2026 ob 07:05"));
    EXPECT_EQ(formatCloudDate(at(7, 1, 6, 5)), QStringLiteral("01.07.2026 ob 08:05"));
    // One hour ahead of UTC, 23:59 becomes 00:59 on the next day, so the day, month and year have
    // to come from the converted time as well as the hour.
    EXPECT_EQ(formatCloudDate(at(12, 31, 23, 59)), QStringLiteral("01.01.2027 ob 00:59"));
    tzset();
}

TEST(CloudRevisionTexts, NameTheNewestAsTheProjectAndOthersByTheirNumber)
{
    const ViewerCloudProject house = project(QStringLiteral("hisa"), QStringLiteral("Hiša"), 0, 3);
    // A copy of the newest revision under an id that the list does not hold. It is still titled as
    // the project and counts as the latest, so a revision that cannot be found in the list gets no
    // number.
    ViewerCloudBackup unlisted = house.latest;
    unlisted.id = QStringLiteral("elsewhere");
    EXPECT_EQ(cloudRevisionTitle(house, house.revisions[0]), QStringLiteral("projekt Hiša"));
    // Numbers run from the oldest up: with three revisions, index 1 is 3 - 1 = 2 and index 2 is 3
    // - 2 = 1.
    EXPECT_EQ(cloudRevisionTitle(house, house.revisions[1]), QStringLiteral("različico 2 projekta Hiša"));
    EXPECT_EQ(cloudRevisionTitle(house, house.revisions[2]), QStringLiteral("različico 1 projekta Hiša"));
    EXPECT_EQ(cloudRevisionTitle(house, unlisted), QStringLiteral("projekt Hiša"));
    EXPECT_TRUE(isLatestCloudRevision(house, unlisted));
    EXPECT_FALSE(isLatestCloudRevision(house, house.revisions[2]));
}

TEST(CreateCloudProjectValidation, NamesTheFirstRuleThatFails)
{
    const QString space81(81, u'p');
    QStringList lines101;
    // The 101 names differ from each other, so the list breaks the count rule without also
    // breaking the rule on duplicates.
    for (int index = 1; index <= 101; ++index)
        lines101 << QStringLiteral("Prostor %1").arg(index);
    struct Case
    {
        const char *name;
        QString value;
        std::optional<QString> error;
    };
    // Length is measured after trimming: the fourth value has 84 characters as typed and 80 once
    // trimmed, so it passes. It is counted in UTF-16 units, so 80 times Š passes although it takes
    // 160 bytes in UTF-8.
    const QList<Case> names {
        { "empty", QString(), QStringLiteral("Vnesi ime projekta.") },
        { "blank", QStringLiteral(" \t "), QStringLiteral("Vnesi ime projekta.") },
        { "81 characters", QString(81, u'a'), QStringLiteral("Največ 80 znakov.") },
        { "80 after trimming", QStringLiteral("  ") + QString(80, u'a') + QStringLiteral("  "), std::nullopt },
        { "80 UTF-16 units of Š", QString(80, u'Š'), std::nullopt },
    };
    for (const Case &c : names)
        EXPECT_EQ(validateCloudProjectName(c.value), c.error) << c.name;

    // Blank lines are dropped and letter case is ignored, also for Č, when duplicates are looked
    // for. The last value breaks two rules at once, with 102 lines and an 81-character name, and
    // the count is the one reported.
    const QList<Case> spaces {
        { "nothing", QStringLiteral(" \n \r\n "), QStringLiteral("Dodaj vsaj en prostor.") },
        { "duplicate across a blank line", QStringLiteral("Kuhinja\n\nkuhinja"),
            QStringLiteral("Imena prostorov se ne smejo podvajati.") },
        { "duplicate with a caron", QStringLiteral("Čistilnica\nČISTILNICA"),
            QStringLiteral("Imena prostorov se ne smejo podvajati.") },
        { "101 lines", lines101.join(u'\n'), QStringLiteral("Največ 100 prostorov.") },
        { "100 lines", lines101.mid(0, 100).join(u'\n'), std::nullopt },
        { "an 81-character space", QStringLiteral("Kuhinja\n") + space81,
            QStringLiteral("Ime posameznega prostora ima lahko največ 80 znakov.") },
        { "101 lines beat a long name", lines101.join(u'\n') + u'\n' + space81,
            QStringLiteral("Največ 100 prostorov.") },
    };
    for (const Case &c : spaces)
        EXPECT_EQ(validateCloudSpaces(c.value), c.error) << c.name;
}

TEST(CreateCloudProjectValidation, SplitsSpacesAtCrLfAndCrLfAlike)
{
    const QStringList expected { QStringLiteral("Kuhinja"), QStringLiteral("Dnevna soba"),
        QStringLiteral("Kopalnica") };
    // The double separators leave an empty line between names, and the separator at the end leaves
    // one after the last name. Both have to vanish, as the result is the same three names for each
    // separator.
    for (const char *separator : { "\n", "\r", "\r\n", "\n\r\n", "\r\r" }) {
        const QString sep = QString::fromLatin1(separator);
        EXPECT_EQ(cloudSpaceNames(QStringLiteral("  Kuhinja ") + sep + QStringLiteral("\tDnevna soba") + sep
                      + QStringLiteral("Kopalnica  ") + sep),
            expected)
            << separator;
    }
}

// Gives each dialog test a shown window to open over. GoogleTest builds a new fixture for each
// test, so a size or state set by one test does not reach the next.
class CloudCardDialogsTest : public ::testing::Test
{
protected:
    QWidget window;
    ScopedTemporaryFolder folder;

    CloudCardDialogsTest()
    {
        window.resize(1200, 860);
        window.show();
        settle();
    }

    template <typename T> static T *find(QWidget *dialog, const QString &key) { return dialog->findChild<T *>(key); }
    // isVisibleTo() asks whether the widget would show if the dialog did, so the answer does not
    // depend on the dialog being on screen. A widget that does not exist counts as not shown, so
    // EXPECT_FALSE accepts both a hidden one and one that was not created.
    static bool shown(QWidget *dialog, const QString &key)
    {
        QWidget *widget = dialog->findChild<QWidget *>(key);
        return widget && widget->isVisibleTo(dialog);
    }
};

TEST_F(CloudCardDialogsTest, TheCreateDialogShowsErrorsOnlyOnSubmitAndGivesATrimmedDraft)
{
    auto *dialog = new CreateCloudProjectDialog(&window);
    // Connected before open() so that no close goes unnoticed. Unlike exec(), open() returns at
    // once and the test goes on driving the dialog.
    QSignalSpy finished(dialog, &QDialog::finished);
    dialog->open();
    settle();
    auto *name = find<QLineEdit>(dialog, QStringLiteral("cloud-project-name"));
    auto *client = find<QLineEdit>(dialog, QStringLiteral("cloud-project-client"));
    auto *address = find<QLineEdit>(dialog, QStringLiteral("cloud-project-address"));
    auto *spaces = find<QPlainTextEdit>(dialog, QStringLiteral("cloud-project-spaces"));
    ASSERT_TRUE(name && client && address && spaces);
    EXPECT_TRUE(name->hasFocus());
    EXPECT_EQ(spaces->toPlainText(), QStringLiteral("Prostor 1"));
    EXPECT_EQ(name->placeholderText(), QStringLiteral("npr. Novak - kuhinja"));

    // The limits hold for typed input; the counter follows the name.
    QTest::keyClicks(client, QString(130, u'c'));
    QTest::keyClicks(address, QString(250, u'a'));
    EXPECT_EQ(client->text().size(), 120);
    EXPECT_EQ(address->text().size(), 240);
    name->insert(QStringLiteral("  Hiša  "));
    // The counter takes the raw text, two spaces, four letters and two spaces, although the name
    // rule trims before it measures.
    EXPECT_EQ(find<QLabel>(dialog, QStringLiteral("cloud-project-name-counter"))->text(), QStringLiteral("8/80"));
    // Enter moves on to the client.
    QTest::keyClick(name, Qt::Key_Return);
    EXPECT_TRUE(client->hasFocus());

    spaces->setPlainText(QStringLiteral("Kuhinja\r\n\r\nkuhinja"));
    EXPECT_FALSE(shown(dialog, QStringLiteral("cloud-project-spaces-error")));
    name->clear();
    QTest::mouseClick(find<QPushButton>(dialog, QStringLiteral("cloud-project-create-submit")), Qt::LeftButton);
    settle();
    // A refused submit leaves the dialog open with the client and address intact, which the draft
    // at the end relies on.
    EXPECT_EQ(finished.count(), 0);
    EXPECT_TRUE(shown(dialog, QStringLiteral("cloud-project-name-error")));
    EXPECT_EQ(find<QLabel>(dialog, QStringLiteral("cloud-project-name-error"))->text(),
        QStringLiteral("Vnesi ime projekta."));
    EXPECT_EQ(find<QLabel>(dialog, QStringLiteral("cloud-project-spaces-error"))->text(),
        QStringLiteral("Imena prostorov se ne smejo podvajati."));
    EXPECT_TRUE(name->property(viewerInputErrorProperty).toBool());

    name->insert(QStringLiteral("  Hiša Novak "));
    spaces->setPlainText(QStringLiteral(" Kuhinja \r\n\r\n Dnevna soba\n"));
    QTest::mouseClick(find<QPushButton>(dialog, QStringLiteral("cloud-project-create-submit")), Qt::LeftButton);
    settle();
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.at(0).at(0).toInt(), int(QDialog::Accepted));
    ASSERT_TRUE(dialog->draft());
    // Name and spaces come back trimmed and without the blank line; the client and address are
    // those typed before the refused submit, cut to their limits.
    EXPECT_EQ(*dialog->draft(),
        (CloudProjectDraft { QStringLiteral("Hiša Novak"), QString(120, u'c'), QString(240, u'a'),
            { QStringLiteral("Kuhinja"), QStringLiteral("Dnevna soba") } }));
    delete dialog;
}

TEST_F(CloudCardDialogsTest, TheCreateDialogClosedWithoutSubmittingGivesNoDraft)
{
    for (const char *way : { "cancel", "escape" }) {
        auto *dialog = new CreateCloudProjectDialog(&window);
        dialog->open();
        settle();
        // With a name here and the "Prostor 1" that the spaces field starts with, the form would
        // pass. The empty draft then comes from the way the dialog was closed, not from bad input.
        find<QLineEdit>(dialog, QStringLiteral("cloud-project-name"))->insert(QStringLiteral("Hiša"));
        // Wrapped in QByteArray to compare characters; two bare char pointers would compare
        // addresses.
        if (QByteArray(way) == "cancel")
            QTest::mouseClick(find<QPushButton>(dialog, QStringLiteral("cloud-project-create-cancel")), Qt::LeftButton);
        else
            QTest::keyClick(dialog, Qt::Key_Escape);
        settle();
        EXPECT_FALSE(dialog->isVisible()) << way;
        EXPECT_FALSE(dialog->draft().has_value()) << way;
        delete dialog;
    }
}

TEST_F(CloudCardDialogsTest, TheHistoryListsRevisionsNewestFirstAndClosesWithTheChosenAction)
{
    const ScopedEnvironmentVariable zone("TZ", "UTC");
    tzset();
    ViewerCloudProject house = project(QStringLiteral("hisa"), QStringLiteral("Hiša"), 0, 3);
    // Index 2 gets 1536 * 3 = 4608 bytes, which is 4,5 KB, and the day 9 - 2 = 7, as the subtitle
    // check expects. In UTC the time shown equals the 07:05 set here.
    for (int index = 0; index < 3; ++index) {
        house.revisions[index].byteLength = 1536 * (index + 1);
        house.revisions[index].createdAt
            = Timestamp::fromDateTime(QDateTime(QDate(2026, 3, 9 - index), QTime(7, 5), QTimeZone::utc()));
    }
    // latest is a copy made by project(), so it keeps its old size and date until it is assigned
    // again.
    house.latest = house.revisions[0];

    struct Case
    {
        QString button;
        std::optional<CloudRevisionChoice> choice;
    };
    const QList<Case> cases {
        { QStringLiteral("cloud-revision-open-hisa-r2"),
            CloudRevisionChoice { house.revisions[2], CloudRevisionAction::open } },
        { QStringLiteral("cloud-revision-download-hisa-r1"),
            CloudRevisionChoice { house.revisions[1], CloudRevisionAction::download } },
        { QStringLiteral("cloud-history-close"), std::nullopt },
    };
    for (const Case &c : cases) {
        auto *dialog = new CloudProjectHistoryDialog(house, &window);
        dialog->open();
        settle();
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Zgodovina: Hiša"));
        EXPECT_EQ(find<QLabel>(dialog, QStringLiteral("cloud-revision-title-hisa-r0"))->text(),
            QStringLiteral("Najnovejša različica"));
        // Widget names count from the newest and titles from the oldest, so r1 of three revisions
        // is number 2.
        EXPECT_EQ(find<QLabel>(dialog, QStringLiteral("cloud-revision-title-hisa-r1"))->text(),
            QStringLiteral("Različica 2"));
        EXPECT_EQ(find<QLabel>(dialog, QStringLiteral("cloud-revision-subtitle-hisa-r2"))->text(),
            QStringLiteral("07.03.2026 ob 07:05 · 4,5 KB"));
        EXPECT_EQ(find<QToolButton>(dialog, QStringLiteral("cloud-revision-download-hisa-r0"))->toolTip(),
            QStringLiteral("Prenesi v lokalno"));
        // Rows in order, newest first.
        const QWidget *first = find<QWidget>(dialog, QStringLiteral("cloud-revision-hisa-r0"));
        const QWidget *last = find<QWidget>(dialog, QStringLiteral("cloud-revision-hisa-r2"));
        // Positions are mapped into the dialog because y() alone is relative to each row's own
        // parent.
        EXPECT_LT(first->mapTo(dialog, QPoint()).y(), last->mapTo(dialog, QPoint()).y());

        QTest::mouseClick(find<QAbstractButton>(dialog, c.button), Qt::LeftButton);
        settle();
        EXPECT_FALSE(dialog->isVisible()) << c.button.toStdString();
        // Stops the test on a mismatch, so the choice below is read when both sides have one.
        ASSERT_EQ(dialog->choice().has_value(), c.choice.has_value()) << c.button.toStdString();
        if (c.choice) {
            EXPECT_EQ(dialog->choice()->revision, c.choice->revision);
            EXPECT_EQ(dialog->choice()->action, c.choice->action);
        }
        delete dialog;
    }
    tzset();
}

// Builds a result of three projects: one new, one already there, and a third that fails or
// succeeds by the flag. The figures are 1, 1 and 1 with a failure and 2, 1 and 0 without. A failed
// item has no file path.
ViewerCloudBulkDownloadResult bulkResult(bool withFailure)
{
    ViewerCloudBulkDownloadResult result;
    result.folder = QStringLiteral("/home/ana/Projekti");
    result.items = {
        { project(QStringLiteral("a"), QStringLiteral("Hiša")), ViewerCloudBulkDownloadDisposition::downloaded,
            QStringLiteral("/home/ana/Projekti/Hiša.zorvel") },
        { project(QStringLiteral("b"), QStringLiteral("Garaža")), ViewerCloudBulkDownloadDisposition::alreadyPresent,
            QStringLiteral("/home/ana/Projekti/Garaža.zorvel") },
        { project(QStringLiteral("c"), QStringLiteral("Vikend")),
            withFailure ? ViewerCloudBulkDownloadDisposition::failed : ViewerCloudBulkDownloadDisposition::downloaded,
            withFailure ? std::nullopt : std::optional(QStringLiteral("/home/ana/Projekti/Vikend.zorvel")) },
    };
    return result;
}

TEST_F(CloudCardDialogsTest, TheBulkResultNamesFailuresAndDrawsOnlyTheirFigureInTheErrorColours)
{
    const PelvarColorScheme &scheme = viewerOvrikTheme().colorScheme;
    for (const bool withFailure : { true, false }) {
        SCOPED_TRACE(withFailure);
        auto *dialog = new CloudBulkDownloadResultDialog(bulkResult(withFailure), &window);
        dialog->open();
        settle();
        EXPECT_FALSE(dialog->isBarrierDismissible());
        EXPECT_EQ(dialog->windowTitle(),
            withFailure ? QStringLiteral("Prenos je delno končan") : QStringLiteral("Vsi projekti so varno shranjeni"));
        EXPECT_EQ(find<QLabel>(dialog, QStringLiteral("cloud-download-all-directory"))->text(),
            QStringLiteral("/home/ana/Projekti"));
        EXPECT_EQ(shown(dialog, QStringLiteral("cloud-download-all-retry-heading")), withFailure);
        EXPECT_EQ(shown(dialog, QStringLiteral("cloud-download-all-failed-c")), withFailure);
        EXPECT_FALSE(shown(dialog, QStringLiteral("cloud-download-all-failed-a")));

        QStringList texts;
        for (int index = 0; index < 3; ++index)
            texts << find<CloudPillLabel>(dialog, QStringLiteral("cloud-download-all-metric-%1").arg(index))->text();
        EXPECT_EQ(texts,
            (QStringList { QStringLiteral("Novo preneseno: %1").arg(withFailure ? 1 : 2),
                QStringLiteral("Že varno shranjeno: 1"), QStringLiteral("Ni uspelo: %1").arg(withFailure ? 1 : 0) }));
        // The failure figure's pill, read back at its right end.
        auto *failed = find<CloudPillLabel>(dialog, QStringLiteral("cloud-download-all-metric-2"));
        const QImage image = failed->grab().toImage();
        const QColor fill = withFailure ? scheme.errorContainer : pelvarArgb(0xFFE3F1EA);
        // A patch of two by two pixels, close to the right edge and halfway down, where the pill's
        // fill is expected rather than its text. The count of 4 below means that the whole patch
        // has the colour.
        const QRect end(image.width() - 6, image.height() / 2 - 1, 2, 2);
        EXPECT_EQ(pixelsNear(image, end, fill, 3), 4);

        QTest::mouseClick(find<QPushButton>(dialog, QStringLiteral("cloud-download-all-done")), Qt::LeftButton);
        settle();
        EXPECT_FALSE(dialog->isVisible());
        delete dialog;
    }
}

} // namespace

// Pictures of the three dialogs over a 1440 x 900 window (ZORVEL_TEST_SCREENSHOTS, and the whole
// screen with ZORVEL_TEST_SCREEN_CAPTURES), each checked for what it drew.
TEST_F(CloudCardDialogsTest, DrawsTheCreateHistoryAndBulkResultDialogs)
{
    const ScopedEnvironmentVariable zone("TZ", "UTC");
    tzset();
    const PelvarColorScheme &scheme = viewerOvrikTheme().colorScheme;
    // As the application draws them.
    applyViewerOvrikTheme(*qApp, viewerOvrikTheme());
    window.resize(1440, 900);
    settle();

    auto *create = new CreateCloudProjectDialog(&window);
    create->open();
    settle();
    QTest::keyClicks(
        create->findChild<QLineEdit *>(QStringLiteral("cloud-project-name")), QStringLiteral("Novak - kuhinja"));
    create->findChild<QPlainTextEdit *>(QStringLiteral("cloud-project-spaces"))
        ->setPlainText(QStringLiteral("Kuhinja\nkuhinja"));
    // "Kuhinja" and "kuhinja" are duplicates once case is ignored, so this submit is refused and
    // the dialog stays open with the error to be drawn.
    create->submit();
    settle();
    // The grab is of the window, and the label is looked for inside it, so the dialog has to be
    // drawn within the window and not beside it.
    QImage image = window.grab().toImage();
    image.save(screenshotPath(folder.path(), QStringLiteral("cloud-create-project.png")));
    captureScreenIfAsked(QStringLiteral("cloud-create-project.png"));
    // The spaces' error is drawn in the error colour.
    auto *spacesError = create->findChild<QLabel *>(QStringLiteral("cloud-project-spaces-error"));
    // Letters are thin and their edges blend into the background, so the tolerance is wide and a
    // handful of pixels suffices.
    EXPECT_GT(pixelsNear(image, drawnRect(image, window, *spacesError), scheme.error, 40), 10);
    // Removed before the next dialog opens, or it could be in that picture too.
    delete create;

    ViewerCloudProject house = project(QStringLiteral("hisa"), QStringLiteral("Hiša Novak"), 0, 4);
    for (int index = 0; index < 4; ++index) {
        house.revisions[index].byteLength = 1'400'000 * (4 - index);
        house.revisions[index].createdAt
            = Timestamp::fromDateTime(QDateTime(QDate(2026, 3, 9 - index), QTime(7 + index, 5), QTimeZone::utc()));
    }
    house.latest = house.revisions[0];
    auto *history = new CloudProjectHistoryDialog(house, &window);
    history->open();
    settle();
    image = window.grab().toImage();
    image.save(screenshotPath(folder.path(), QStringLiteral("cloud-history.png")));
    captureScreenIfAsked(QStringLiteral("cloud-history.png"));
    // Each number badge is a filled circle in the primary container colour.
    auto *badge
        = history->findChild<QWidget *>(QStringLiteral("cloud-revision-hisa-r3"))->findChild<CloudRoundBadge *>();
    ASSERT_TRUE(badge);
    // r3 is the oldest of four, so its number is 4 - 3 = 1.
    EXPECT_EQ(badge->text(), QStringLiteral("1"));
    const QRect badgeRect = drawnRect(image, window, *badge);
    // The rectangle is drawn in by 2 pixels to leave out blended edges. A circle fills about 78 %
    // of its square and the number takes some of that, so a third is a bound that a filled badge
    // passes and a mere outline does not.
    EXPECT_GT(pixelsNear(image, badgeRect.adjusted(2, 2, -2, -2), scheme.primaryContainer, 8),
        badgeRect.width() * badgeRect.height() / 3);
    delete history;

    auto *result = new CloudBulkDownloadResultDialog(bulkResult(true), &window);
    result->open();
    settle();
    image = window.grab().toImage();
    image.save(screenshotPath(folder.path(), QStringLiteral("cloud-download-all-result.png")));
    captureScreenIfAsked(QStringLiteral("cloud-download-all-result.png"));
    // The failed project's icon is drawn in the error colour.
    auto *failed = result->findChild<QWidget *>(QStringLiteral("cloud-download-all-failed-c"));
    ASSERT_TRUE(failed);
    EXPECT_GT(pixelsNear(image, drawnRect(image, window, *failed), scheme.error, 30), 20);
    delete result;
    tzset();
}
