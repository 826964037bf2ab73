/*
 * Tests the control that sets the end of project access, through its buttons and through
 * `pickDay`. `make` puts a control into a shown window, with a callback that appends to `changes`
 * and a clock that reads `now`; `answerWith` swaps the picker for a chooser that notes its request
 * in `requests`. Tests then click, let the event loop run and compare the two lists and the button
 * text. The last two tests keep the real picker and look at what it draws and how tall it gets.
 */
#include "src/team_dialogs/viewer_team_access_end_date.h"

#include "src/team_dialogs/viewer_team_day_picker.h"
#include "src/teams/viewer_team_dates.h"
#include "tests/support/drawn_pixels.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/screen_capture.h"
#include "tests/support/screenshot_path.h"
#include "tests/team_dialogs/team_dialog_test_support.h"
#include "tests/teams/team_audit_rows.h"
#include "theme/viewer_ovrik_surface.h"

#include <QCalendarWidget>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace team_audit_rows;

namespace {

class TeamAccessEndDateTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { applyLightTeamTheme(); }

    void SetUp() override
    {
        window = std::make_unique<QWidget>();
        window->resize(720, 560);
        new QVBoxLayout(window.get());
        window->show();
    }

    void TearDown() override
    {
        // The window deletes the control with it, and events still queued run here, while
        // `changes`, `requests` and `now`, which the control's callbacks reach through `this`,
        // still exist.
        window.reset();
        settleEvents();
    }

    // The layout makes the window the control's owner. A test may still delete the control itself,
    // since a deleted widget leaves its parent, but must then call `make` again before using
    // `pick` or `clear`.
    ViewerTeamAccessEndDate *make(std::optional<Timestamp> value, bool enabled = true)
    {
        control = new ViewerTeamAccessEndDate(value, enabled, [this](std::optional<Timestamp> end) {
            changes.append(end);
        }, utf8("Konec dostopa do projektov"));
        control->setClock([this] { return now; });
        window->layout()->addWidget(control);
        settleEvents();
        return control;
    }

    QPushButton *pick() const { return control->findChild<QPushButton *>(QStringLiteral("team-access-end-pick")); }
    QPushButton *clear() const { return control->findChild<QPushButton *>(QStringLiteral("team-access-end-clear")); }

    // The chooser answers `answer` and remembers what it was asked.
    void answerWith(std::optional<QDate> answer)
    {
        control->setDayChooser([this, answer](ViewerTeamDayRequest request) -> QCoro::Task<std::optional<QDate>> {
            requests.append(request);
            co_return answer;
        });
    }

    std::unique_ptr<QWidget> window;
    ViewerTeamAccessEndDate *control = nullptr;
    QList<std::optional<Timestamp>> changes;
    QList<ViewerTeamDayRequest> requests;
    // Noon in Ljubljana, where summer time is two hours ahead of UTC, so the local and the UTC day
    // are both 3 July.
    Timestamp now = at("2026-07-03T10:00:00Z");
};

TEST_F(TeamAccessEndDateTest, WithoutAnEndItReadsNoLimitAndOpensThirtyDaysAhead)
{
    const ScopedTimeZone zone("Europe/Ljubljana");
    make(std::nullopt);
    EXPECT_EQ(pick()->text(), utf8("Brez omejitve"));
    EXPECT_FALSE(clear()->isVisible());
    auto *label = control->findChild<QLabel *>(QStringLiteral("team-access-end-label"));
    EXPECT_EQ(label->text(), utf8("Konec dostopa do projektov"));
    EXPECT_GE(label->font().weight(), QFont::DemiBold);
    const QString note = control->findChild<QLabel *>(QStringLiteral("team-access-end-note"))->text();
    EXPECT_TRUE(note.startsWith(utf8("Datum omeji ogled projektov po sprejemu. ")));
    EXPECT_TRUE(note.endsWith(utf8(" Izbrani dan velja do konca dneva po času tega računalnika.")));
    EXPECT_TRUE(note.contains(utf8("sprejem povabila")));

    answerWith(std::nullopt);
    pick()->click();
    settleEvents();
    ASSERT_EQ(requests.size(), 1);
    // The first day is today, the last is 31 December ten years on, and the opening day is 3 July
    // plus 30 days, which is 2 August as July has 31.
    EXPECT_EQ(requests[0],
        (ViewerTeamDayRequest { QDate(2026, 7, 3), QDate(2036, 12, 31), QDate(2026, 8, 2),
            utf8("Konec dostopa do projektov") }));
    // Cancelled: nothing is handed on.
    EXPECT_TRUE(changes.isEmpty());
}

TEST_F(TeamAccessEndDateTest, APickedDayEndsAtItsLastLocalMicrosecond)
{
    const ScopedTimeZone zone("Europe/Ljubljana");
    struct Case
    {
        QDate day;
        const char *end;
    };
    // Ljubljana is one hour ahead of UTC in winter and two in summer, so a day ends at
    // 22:59:59.999999Z or 21:59:59.999999Z. 28 March 2027 starts in winter time and lasts 23
    // hours; counting 24 hours from its start would land an hour into the next day.
    const Case cases[] = {
        { QDate(2026, 12, 31), "2026-12-31T22:59:59.999999Z" },
        { QDate(2028, 2, 28), "2028-02-28T22:59:59.999999Z" }, // a leap year: not 1 March
        { QDate(2026, 7, 3), "2026-07-03T21:59:59.999999Z" }, // today, summer time
        { QDate(2027, 3, 28), "2027-03-28T21:59:59.999999Z" }, // the day summer time begins
    };
    make(std::nullopt);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.day.toString(Qt::ISODate).toStdString());
        changes.clear();
        answerWith(c.day);
        pick()->click();
        settleEvents();
        ASSERT_EQ(changes.size(), 1);
        ASSERT_TRUE(changes[0].has_value());
        EXPECT_EQ(changes[0]->toIso8601Utc(), utf8(c.end));
        EXPECT_GT(*changes[0], now);
        // The owner sets it back; the button shows the day at 23:59.
        control->setValue(changes[0]);
        EXPECT_EQ(pick()->text(), viewerTeamDayText(c.day) + QStringLiteral(" 23:59"));
        EXPECT_TRUE(clear()->isVisible());
    }
}

TEST_F(TeamAccessEndDateTest, OpensOnAFutureEndAndThirtyDaysAheadForAPastOne)
{
    const ScopedTimeZone zone("Europe/Ljubljana");
    struct Case
    {
        const char *name;
        Timestamp value;
        QDate initial;
    };
    // Against 3 July 2026: an end in 2027 is used as it is, one in June 2026 has passed and gives
    // way to 2 August, and one in 2040 is cut to the last selectable day.
    const Case cases[] = {
        { "future", viewerLocalDayEnd(QDate(2027, 5, 1)), QDate(2027, 5, 1) },
        { "past", viewerLocalDayEnd(QDate(2026, 6, 1)), QDate(2026, 8, 2) },
        { "after the last day", viewerLocalDayEnd(QDate(2040, 6, 1)), QDate(2036, 12, 31) },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        requests.clear();
        make(c.value);
        answerWith(std::nullopt);
        pick()->click();
        settleEvents();
        ASSERT_EQ(requests.size(), 1);
        EXPECT_EQ(requests[0].initialDay, c.initial);
        // The button keeps showing the stored end, even where the picker has to open on another
        // day.
        EXPECT_EQ(pick()->text(), viewerTeamDate(c.value));
        delete control;
    }
}

TEST_F(TeamAccessEndDateTest, RemovingTheDateHandsOnNoneAndADisabledControlIsInert)
{
    const ScopedTimeZone zone("Europe/Ljubljana");
    const Timestamp end = viewerLocalDayEnd(QDate(2026, 9, 30));
    make(end);
    EXPECT_EQ(pick()->text(), utf8("30. 9. 2026 23:59"));
    ASSERT_TRUE(clear()->isVisible());
    EXPECT_EQ(clear()->text(), utf8("Odstrani datum"));
    clear()->click();
    // No event loop runs between the click and this check, so the callback has to come within the
    // click. One entry holding none means the end was removed; an empty list would mean that
    // nothing was handed on.
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(changes[0], std::nullopt);
    delete control;

    changes.clear();
    make(end, false);
    // The chooser would give a day if asked, so a pick that slipped through would show up in both
    // lists.
    answerWith(QDate(2026, 10, 1));
    EXPECT_FALSE(pick()->isEnabled());
    EXPECT_FALSE(clear()->isEnabled());
    EXPECT_EQ(pick()->text(), utf8("30. 9. 2026 23:59"));
    pick()->click();
    clear()->click();
    // `click` does nothing on a disabled button, so `pickDay` is called directly to test that the
    // control itself refuses; its task must end without asking the chooser.
    QCoro::Task<> picking = control->pickDay();
    settleEvents();
    EXPECT_TRUE(picking.isReady());
    EXPECT_TRUE(requests.isEmpty());
    EXPECT_TRUE(changes.isEmpty());
}

TEST_F(TeamAccessEndDateTest, DeletedWhilePickingItHandsOnNothing)
{
    make(std::nullopt);
    PendingAnswer<std::optional<QDate>> answer;
    // The chooser stays suspended until `give`, which leaves `pickDay` waiting when the control is
    // deleted.
    control->setDayChooser([&](ViewerTeamDayRequest) { return answer.wait(); });
    QCoro::Task<> picking = control->pickDay();
    settleEvents();
    delete control;
    answer.give(QDate(2026, 12, 31));
    ASSERT_TRUE(waitUntil([&] { return picking.isReady(); }));
    EXPECT_TRUE(changes.isEmpty());
}

// The control and its picker as the user sees them (ZORVEL_TEST_SCREENSHOTS, and the whole screen with
// ZORVEL_TEST_SCREEN_CAPTURES), checked for what they drew.
TEST_F(TeamAccessEndDateTest, TheRealPickerIsBoundedDrawsTheCalendarAndConfirmsADay)
{
    const ScopedTimeZone zone("Europe/Ljubljana");
    QTemporaryDir folder;
    // The pixel checks compare with `viewerOvrikTheme()`, so that theme replaces the one set for
    // the suite.
    applyViewerOvrikTheme(*qApp, viewerOvrikTheme());
    // The real date counts from here on, so the expected days are worked out from `today` instead
    // of being written as fixed dates.
    now = Timestamp::now();
    const QDate today = viewerLocalDay(now);
    make(viewerLocalDayEnd(today.addDays(10)));
    QImage shown = window->grab().toImage();
    shown.save(screenshotPath(folder.path(), QStringLiteral("team-access-end-date.png")));
    captureScreenIfAsked(QStringLiteral("team-access-end-date.png"));
    EXPECT_EQ(pick()->text(), viewerTeamDayText(today.addDays(10)) + QStringLiteral(" 23:59"));
    // The calendar icon is drawn in the primary colour, the label in the text colour.
    EXPECT_GT(pixelsNear(shown, drawnRect(shown, *window, *pick()), viewerOvrikTheme().colorScheme.primary, 40), 20);
    auto *label = control->findChild<QLabel *>(QStringLiteral("team-access-end-label"));
    EXPECT_GT(pixelsNear(shown, drawnRect(shown, *window, *label), viewerOvrikTheme().colorScheme.onSurface, 60), 40);
    // Called directly, not by a click, to have a task to wait for. No chooser was set, so the real
    // dialog opens and the task stays pending until it is answered.
    QCoro::Task<> picking = control->pickDay();
    settleEvents();
    auto *picker = window->findChild<ViewerTeamDayPickerDialog *>(QStringLiteral("viewer-team-day-picker"));
    ASSERT_NE(picker, nullptr);
    ASSERT_TRUE(picker->isVisible());
    EXPECT_EQ(picker->windowTitle(), utf8("Konec dostopa do projektov"));
    EXPECT_EQ(picker->calendar()->minimumDate(), today);
    EXPECT_EQ(picker->calendar()->maximumDate(), QDate(today.year() + 10, 12, 31));
    EXPECT_EQ(picker->calendar()->selectedDate(), today.addDays(10));

    const QImage image = window->grab().toImage();
    image.save(screenshotPath(folder.path(), QStringLiteral("team-access-end-date-picker.png")));
    captureScreenIfAsked(QStringLiteral("team-access-end-date-picker.png"));
    // The calendar is drawn, with the selected day marked in the theme's highlight.
    const QRect calendar = drawnRect(image, *window, *picker->calendar());
    ASSERT_FALSE(calendar.isEmpty());
    const PelvarColorScheme &scheme = viewerOvrikTheme().colorScheme;
    EXPECT_GT(pixelsNear(image, calendar, scheme.primary, 12), 200);
    // The days are drawn on the surface, never on black.
    EXPECT_GT(pixelsNear(image, calendar, scheme.surface, 6), calendar.width() * calendar.height() / 2);
    // For a calendar of 300 by 200 pixels the two checks ask for more than 30000 pixels near the
    // surface colour and fewer than 1200 near black.
    EXPECT_LT(pixelsNear(image, calendar, Qt::black, 20), calendar.width() * calendar.height() / 50);

    // Two days past the day the picker opened on, so a result equal to the old end would show that
    // this selection was lost.
    picker->calendar()->setSelectedDate(today.addDays(12));
    picker->findChild<QPushButton *>(QStringLiteral("viewer-team-day-confirm"))->click();
    ASSERT_TRUE(waitUntil([&] { return picking.isReady(); }));
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(changes[0], std::optional(viewerLocalDayEnd(today.addDays(12))));
}

// In a window as tall as a desktop's, the picker keeps its natural height: the calendar's rows do not
// stretch with the window.
TEST_F(TeamAccessEndDateTest, ThePickerKeepsItsNaturalHeightInATallWindow)
{
    window->resize(1440, 900);
    now = Timestamp::now();
    make(std::nullopt);
    QCoro::Task<> picking = control->pickDay();
    settleEvents();
    auto *picker = window->findChild<ViewerTeamDayPickerDialog *>(QStringLiteral("viewer-team-day-picker"));
    ASSERT_NE(picker, nullptr);
    ASSERT_TRUE(picker->isVisible());
    const int natural = picker->calendar()->sizeHint().height();
    // The minimum height counts when it exceeds the size hint; two pixels of difference are
    // allowed.
    EXPECT_LE(picker->calendar()->height(), std::max(natural, picker->calendar()->minimumHeight()) + 2);
    EXPECT_LT(picker->surface()->height(), 600);
    // Cancelling ends the pending task while the window and the control still exist.
    picker->findChild<QPushButton *>(QStringLiteral("viewer-team-day-cancel"))->click();
    ASSERT_TRUE(waitUntil([&] { return picking.isReady(); }));
}

} // namespace
