/*
 * Drives the audit history view offscreen or on a real display, from a list of entries to the
 * cards, the count line, the date pickers and the exported CSV. A fixture hosts the view in a
 * shown, scrollable window and answers its question whether the user may act, while the tests
 * replace the save and day choosers with coroutines they control. Filters are set through the real
 * fields or setters, and results are read back from labels found by object name, from the view's
 * filter and visible entries, and from files in a temporary folder. Pickers and exports are
 * coroutines, so a test starts one, lets events settle, answers it, and waits for the task before
 * it checks the outcome.
 */
#include "src/team_dialogs/viewer_team_history_view.h"

#include "src/teams/viewer_team_dates.h"
#include "tests/support/drawn_pixels.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/screen_capture.h"
#include "tests/support/screenshot_path.h"
#include "tests/team_dialogs/team_dialog_test_support.h"
#include "tests/teams/team_audit_rows.h"
#include "theme/viewer_file_dialog_answer.h"
#include "theme/viewer_keyboard_focus.h"
#include "theme/viewer_ovrik_surface.h"

#include <QCalendarWidget>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

using namespace team_audit_rows;

namespace {

// A file that cannot be opened reads as empty bytes, just like an empty file, so a missing export
// can match nothing but an empty expectation.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// WriteOnly truncates, so earlier content is replaced. A short write counts as failure, and the
// file is closed when the local QFile goes out of scope, before the caller looks at it.
bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The times are picked for Ljubljana's day edges. 2025-03-29T23:00Z is local midnight at the start
// of 30 March, the day the clocks go forward, and 2025-12-31T22:59:59.999999Z is the last
// microsecond of 31 December there. The third entry has no target, the fourth neither target nor
// project. "ana" occurs in two targets and "admin" in two actors, and the tests rely on those
// counts, so a changed or added entry changes their numbers.
QList<ViewerTeamAuditEntry> sampleHistory()
{
    return {
        auditEntry("invited", "2025-03-05T06:04:09.120Z", utf8("lastnik@zorvel.si"), utf8("Ana.Kos@primer.si"),
            utf8("Hiša Novak")),
        auditEntry("invitation_created", "2025-03-29T23:00:00Z", utf8("lastnik@zorvel.si"), utf8("hana@primer.si")),
        auditEntry("project_granted", "2025-03-30T12:00:00Z", utf8("admin@zorvel.si"), std::nullopt,
            utf8("=SUM(A1)")),
        auditEntry("something_new", "2025-12-31T22:59:59.999999Z", utf8("<b>admin</b>@zorvel.si")),
    };
}

// Many entries, as a full snapshot carries them.
QList<ViewerTeamAuditEntry> manyEntries(int count)
{
    QList<ViewerTeamAuditEntry> entries;
    // Even indexes become project_granted and odd ones invited. The index goes into the names and
    // is added to the time in microseconds, so no two entries are equal: entry 999 lies 999 µs
    // after entry 0.
    for (int index = 0; index < count; ++index) {
        ViewerTeamAuditEntry entry = auditEntry(index % 2 ? "invited" : "project_granted", "2025-03-05T06:04:09.120Z",
            QStringLiteral("clan%1@primer.si").arg(index), QStringLiteral("prejemnik%1@primer.si").arg(index),
            QStringLiteral("Projekt %1").arg(index));
        entry.createdAt = Timestamp::fromMicrosecondsSinceEpoch(entry.createdAt.microsecondsSinceEpoch() + index);
        entries.append(entry);
    }
    return entries;
}

// Hosts one view per test. GoogleTest builds a new fixture for each test, so the window, the
// script of answers and the temporary folder start fresh, which is what lets tests count the files
// in the folder exactly.
class TeamHistoryViewTest : public ::testing::Test
{
protected:
    // Runs once for the suite, not before each test, so a theme that a test applies to the
    // application is not undone by the next SetUp.
    static void SetUpTestSuite() { applyLightTeamTheme(); }

    void SetUp() override
    {
        window = std::make_unique<QWidget>();
        window->resize(900, 700);
        auto *column = new QVBoxLayout(window.get());
        column->setContentsMargins(24, 24, 24, 24);
        scroll = new QScrollArea;
        // Lets the scroll area size the view to its viewport, unless a test fixes the width
        // itself.
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        column->addWidget(scroll);
        // QWidget::isVisible is true only when all the parents are shown too, so without this the
        // visibility checks on labels and buttons would fail whatever the view did.
        window->show();
    }

    void TearDown() override
    {
        // Deleting the window deletes the scroll area and the view with it, so both raw pointers
        // dangle from here on. Events are settled afterwards, while the folder and the answers
        // that the view's callback reads still exist.
        window.reset();
        settleEvents();
    }

    ViewerTeamHistoryView *makeView(const QList<ViewerTeamAuditEntry> &entries)
    {
        // The callback captures the fixture, which outlives the view because TearDown deletes the
        // window first. Scripted answers are used up from the front; once they run out, canAct
        // answers. The counter lets a test prove that the view really asked again.
        view = new ViewerTeamHistoryView(entries, [this] {
            ++canActCalls;
            if (!scriptedCanAct.isEmpty())
                return scriptedCanAct.takeFirst();
            return canAct;
        });
        // Fixes "now", so that the day a picker opens on does not depend on when the test runs:
        // 10:00 UTC is 3 July 2026 in Ljubljana as well.
        view->setClock([] { return at("2026-07-03T10:00:00Z"); });
        // The scroll area takes ownership of the view and would delete one set earlier. Settling
        // the events lets the layout run and the cards be built before the test looks.
        scroll->setWidget(view);
        settleEvents();
        return view;
    }

    // Uses EXPECT because ASSERT macros need a void function. A missing name is therefore reported
    // and null returned, and the helpers below dereference the result at once, so the name must
    // exist. It searches the fixture's view, so makeView has to come first.
    template <typename T> T *find(const QString &name) const
    {
        T *found = view->findChild<T *>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }

    QPushButton *exportButton() const { return find<QPushButton>(QStringLiteral("team-history-export")); }
    QString countText() const { return find<QLabel>(QStringLiteral("team-history-count"))->text(); }
    // A hidden message reads as an empty string, so comparing with QString() means that the user
    // sees nothing, even if the label still holds an old text.
    QString messageText() const
    {
        auto *message = find<QLabel>(QStringLiteral("team-history-export-message"));
        return message->isVisible() ? message->text() : QString();
    }

    // Runs an export whose save dialog answers `path`, and waits until it has ended.
    void exportTo(std::optional<QString> path)
    {
        // Replaces the view's save chooser until another is set. The coroutine finishes without
        // suspending, so the answer is there as soon as the view awaits it; std::nullopt stands
        // for a cancelled dialog.
        view->setSaveChooser([path](ViewerTeamSaveRequest) -> QCoro::Task<std::optional<QString>> { co_return path; });
        QCoro::Task<> running = view->exportShown();
        // A failed ASSERT leaves this helper alone, not the test that called it, so the caller's
        // own checks still run afterwards.
        ASSERT_TRUE(waitUntil([&] { return running.isReady(); }));
        settleEvents();
    }

    std::unique_ptr<QWidget> window;
    QScrollArea *scroll = nullptr;
    ViewerTeamHistoryView *view = nullptr;
    // The view is not told when this changes; it finds out the next time it calls back.
    bool canAct = true;
    QList<bool> scriptedCanAct; // answered first, in order
    int canActCalls = 0;
    QTemporaryDir folder;
};

TEST_F(TeamHistoryViewTest, WithoutEntriesItCountsNothingSaysSoAndCannotExport)
{
    makeView({});
    EXPECT_EQ(countText(), utf8("0 od 0 naloženih zapisov"));
    auto *empty = find<QLabel>(QStringLiteral("team-history-empty"));
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(empty->text(), utf8("Ni sprememb, ki ustrezajo filtrom."));
    EXPECT_FALSE(exportButton()->isEnabled());
    EXPECT_EQ(exportButton()->text(), utf8("Izvozi prikazane (.csv)"));
    EXPECT_EQ(find<QLabel>(QStringLiteral("team-history-intro"))->text(),
        utf8("Pregled zadnjih 100 dogodkov ekipe. Izvoz upošteva spodnje filtre in vsebuje samo prikazane zapise."));
    // Nothing is asked of the user when nothing is shown.
    bool asked = false;
    view->setSaveChooser([&](ViewerTeamSaveRequest) -> QCoro::Task<std::optional<QString>> {
        asked = true;
        co_return std::nullopt;
    });
    // Called directly, since the button is disabled: this checks that exportShown itself ends
    // early with nothing to write, before it reaches the chooser.
    QCoro::Task<> running = view->exportShown();
    settleEvents();
    EXPECT_TRUE(running.isReady());
    EXPECT_FALSE(asked);
}

TEST_F(TeamHistoryViewTest, TypedFiltersAndTheChosenActionNarrowTheCardsAndTheCount)
{
    const ScopedTimeZone zone("Europe/Ljubljana");
    makeView(sampleHistory());
    EXPECT_EQ(countText(), utf8("4 od 4 naloženih zapisov"));
    EXPECT_FALSE(find<QLabel>(QStringLiteral("team-history-empty"))->isVisible());
    EXPECT_EQ(view->list()->builtCount(), 4);

    QTest::keyClicks(find<QLineEdit>(QStringLiteral("team-history-target")), QStringLiteral(" ANA"));
    EXPECT_EQ(view->filter().target, utf8(" ANA"));
    EXPECT_EQ(countText(), utf8("2 od 4 naloženih zapisov"));
    // The count above is checked before events run, so it has to follow the typing at once; the
    // cards are checked after settling, which gives the list time to rebuild.
    settleEvents();
    EXPECT_EQ(view->list()->builtCount(), 2);

    // The drop-down: every code once, in code order, with its label; equal labels stay two entries.
    auto *action = find<QComboBox>(QStringLiteral("team-history-action"));
    QStringList labels;
    for (int index = 0; index < action->count(); ++index)
        labels.append(action->itemText(index));
    EXPECT_EQ(labels,
        (QStringList { utf8("Vsa dejanja"), utf8("Povabilo je izdano"), utf8("Povabilo je izdano"),
            utf8("Ogled projekta je dovoljen"), utf8("Dostopi ekipe so posodobljeni") }));
    action->setCurrentIndex(1); // invitation_created
    EXPECT_EQ(view->filter().action, std::optional(utf8("invitation_created")));
    ASSERT_EQ(view->visibleEntries().size(), 1);
    EXPECT_EQ(view->visibleEntries()[0].action, utf8("invitation_created"));
    action->setCurrentIndex(2); // invited
    ASSERT_EQ(view->visibleEntries().size(), 1);
    EXPECT_EQ(view->visibleEntries()[0].action, utf8("invited"));

    find<QLineEdit>(QStringLiteral("team-history-project"))->setText(utf8("nič takega"));
    EXPECT_EQ(countText(), utf8("0 od 4 naloženih zapisov"));
    EXPECT_TRUE(find<QLabel>(QStringLiteral("team-history-empty"))->isVisible());
    EXPECT_FALSE(exportButton()->isEnabled());

    action->setCurrentIndex(0);
    find<QLineEdit>(QStringLiteral("team-history-project"))->clear();
    find<QLineEdit>(QStringLiteral("team-history-target"))->clear();
    QTest::keyClicks(find<QLineEdit>(QStringLiteral("team-history-actor")), QStringLiteral("ADMIN"));
    EXPECT_EQ(countText(), utf8("2 od 4 naloženih zapisov"));
}

TEST_F(TeamHistoryViewTest, FiltersTakeTwoColumnsFrom580PixelsAndTheFullWidthBelow)
{
    makeView(sampleHistory());
    // The field's parent is measured because the columns are made of the boxes around the fields,
    // not of the fields themselves.
    const auto boxOf = [&](const char *key) { return find<QWidget>(QString::fromLatin1(key))->parentWidget(); };
    // 580 and 579 lie on either side of the switch. With a 12 pixel gap, 580 gives two columns of
    // (580 - 12) / 2 = 284 and 900 gives 444, while 579 and 420 give one column of the full width.
    for (const int width : { 900, 580, 579, 420 }) {
        SCOPED_TRACE(width);
        // The window is 900 wide with 24 pixel margins, which leaves 852 for the viewport, so a
        // width of 900 is reached only by fixing it on the view.
        view->setFixedWidth(width);
        settleEvents();
        const int expected = width >= 580 ? (width - 12) / 2 : width;
        for (const char *key : { "team-history-actor", "team-history-target", "team-history-project",
                 "team-history-action" })
            EXPECT_EQ(boxOf(key)->width(), expected) << key;
        if (width >= 580) {
            EXPECT_EQ(boxOf("team-history-actor")->y(), boxOf("team-history-target")->y());
            EXPECT_EQ(boxOf("team-history-target")->x(), expected + 12);
        } else {
            // QRect::bottom() is y + height - 1. A box at 0 with height 60 has bottom 59, so the
            // next one must start at 71 or lower.
            EXPECT_GE(boxOf("team-history-target")->y(), boxOf("team-history-actor")->geometry().bottom() + 12);
        }
    }
}

TEST_F(TeamHistoryViewTest, CardsShowTheLabelTimeAndPresentFieldsAsPlainText)
{
    const ScopedTimeZone zone("Europe/Ljubljana");
    makeView(sampleHistory());
    QWidget *first = view->list()->builtCard(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->objectName(), QStringLiteral("team-history-entry-0"));
    const auto lineText = [](QWidget *card, const char *key) {
        auto *label = card->findChild<QLabel *>(QString::fromLatin1(key));
        return label ? label->toolTip() : QStringLiteral("<none>");
    };
    // Tool tips hold the whole text of each (possibly cut) line.
    EXPECT_TRUE(lineText(first, "team-history-entry-action").contains(utf8("Povabilo je izdano")));
    // 06:04 UTC is 07:04 in Ljubljana in March before the clock change, so the expected text
    // depends on the time zone set above.
    EXPECT_TRUE(lineText(first, "team-history-entry-time").contains(utf8("5. 3. 2025 07:04")));
    EXPECT_TRUE(lineText(first, "team-history-entry-actor").contains(utf8("Uredil: lastnik@zorvel.si")));
    EXPECT_TRUE(lineText(first, "team-history-entry-target").contains(utf8("Član / prejemnik: Ana.Kos@primer.si")));
    EXPECT_TRUE(lineText(first, "team-history-entry-project").contains(utf8("Projekt: Hiša Novak")));
    QWidget *last = view->list()->builtCard(3);
    ASSERT_NE(last, nullptr);
    EXPECT_TRUE(lineText(last, "team-history-entry-action").contains(utf8("Dostopi ekipe so posodobljeni")));
    EXPECT_EQ(lineText(last, "team-history-entry-target"), QStringLiteral("<none>"));
    EXPECT_EQ(lineText(last, "team-history-entry-project"), QStringLiteral("<none>"));
    auto *actor = last->findChild<QLabel *>(QStringLiteral("team-history-entry-actor"));
    ASSERT_NE(actor, nullptr);
    EXPECT_EQ(actor->textFormat(), Qt::PlainText);
    // Compares just the start, because the visible text may be cut to the card's width. The tags
    // appear as characters, which shows that an actor's name cannot format the label.
    EXPECT_TRUE(actor->text().startsWith(utf8("Uredil: <b>admin")));
    for (QLabel *label : view->findChildren<QLabel *>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
}

TEST_F(TeamHistoryViewTest, BuildsOnlyTheCardsNearTheViewAndMoreAsItScrolls)
{
    makeView(manyEntries(1000));
    EXPECT_EQ(countText(), utf8("1000 od 1000 naloženih zapisov"));
    const int built = view->list()->builtCount();
    // The window is 700 high, less 48 for margins, so with cards over 80 pixels tall about eight
    // fit in view. The limit of 60 leaves room for cards built ahead while still failing if the
    // list builds them all.
    EXPECT_GT(built, 3);
    EXPECT_LT(built, 60);
    EXPECT_NE(view->list()->builtCard(0), nullptr);
    EXPECT_EQ(view->list()->builtCard(999), nullptr);
    // Every card's height is reserved.
    EXPECT_GT(view->list()->height(), 1000 * 80);
    // Jumps straight to the end instead of passing the cards between. The last card must be built
    // from the scroll position alone and the first one released, so the number of built cards
    // stays bounded wherever the user is.
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    settleEvents();
    EXPECT_NE(view->list()->builtCard(999), nullptr);
    EXPECT_EQ(view->list()->builtCard(0), nullptr);
    EXPECT_LT(view->list()->builtCount(), 60);
    QWidget *lastCard = view->list()->builtCard(999);
    // A card built late must sit exactly where its space was reserved, or the list would shift as
    // it scrolls.
    EXPECT_EQ(lastCard->geometry().top(), view->list()->cardTop(999));
}

TEST_F(TeamHistoryViewTest, DateButtonsPickBoundedDaysShowThemAndAllDatesClearsBoth)
{
    const ScopedTimeZone zone("Europe/Ljubljana");
    makeView(sampleHistory());
    auto *from = find<QPushButton>(QStringLiteral("team-history-from"));
    auto *to = find<QPushButton>(QStringLiteral("team-history-to"));
    auto *all = find<QPushButton>(QStringLiteral("team-history-all-dates"));
    EXPECT_EQ(from->text(), utf8("Od datuma"));
    EXPECT_EQ(to->text(), utf8("Do datuma"));
    EXPECT_FALSE(all->isVisible());

    QList<ViewerTeamDayRequest> requests;
    std::optional<QDate> answer = QDate(2025, 3, 30);
    // Both variables are captured by reference: requests records what the view asked for, and
    // assigning to answer later changes what the next picker returns without setting a new
    // chooser.
    view->setDayChooser([&](ViewerTeamDayRequest request) -> QCoro::Task<std::optional<QDate>> {
        requests.append(request);
        co_return answer;
    });
    // The second button is clicked after the first pick has settled, so the two requests arrive in
    // a known order. With no day chosen yet, both open on the fixed clock's day, 3 July 2026.
    from->click();
    settleEvents();
    to->click();
    settleEvents();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0],
        (ViewerTeamDayRequest { QDate(2020, 1, 1), QDate(2027, 12, 31), QDate(2026, 7, 3), utf8("Spremembe od dne") }));
    EXPECT_EQ(requests[1],
        (ViewerTeamDayRequest { QDate(2020, 1, 1), QDate(2027, 12, 31), QDate(2026, 7, 3), utf8("Spremembe do dne") }));
    EXPECT_EQ(from->text(), utf8("Od 30. 3. 2025"));
    EXPECT_EQ(to->text(), utf8("Do 30. 3. 2025"));
    EXPECT_TRUE(all->isVisible());
    // Exactly the 23-hour day of 30 March.
    ASSERT_EQ(view->visibleEntries().size(), 2);
    // In Ljubljana 30 March 2025 runs from 23:00 UTC on the 29th to 22:00 UTC on the 30th.
    // invitation_created falls on its first instant, which must count as inside, and
    // project_granted at 12:00 UTC lies well within.
    EXPECT_EQ(view->visibleEntries()[0].action, utf8("invitation_created"));
    EXPECT_EQ(countText(), utf8("2 od 4 naloženih zapisov"));

    // The picker opens on the chosen day; a cancelled picker changes nothing.
    answer.reset();
    from->click();
    settleEvents();
    ASSERT_EQ(requests.size(), 3);
    EXPECT_EQ(requests[2].initialDay, QDate(2025, 3, 30));
    EXPECT_EQ(view->filter().fromDate, std::optional(QDate(2025, 3, 30)));

    // From 31 December with to still at 30 March is an empty range. The view accepts it and shows
    // no entries; it neither swaps the days nor refuses the pick.
    answer = QDate(2025, 12, 31);
    from->click();
    settleEvents();
    EXPECT_EQ(countText(), utf8("0 od 4 naloženih zapisov")); // from after to
    all->click();
    settleEvents();
    EXPECT_EQ(view->filter().fromDate, std::nullopt);
    EXPECT_EQ(view->filter().toDate, std::nullopt);
    EXPECT_FALSE(all->isVisible());
    EXPECT_EQ(from->text(), utf8("Od datuma"));
    EXPECT_EQ(countText(), utf8("4 od 4 naloženih zapisov"));
}

TEST_F(TeamHistoryViewTest, TheRealDayPickerIsBoundedAndConfirmsTheChosenDay)
{
    const ScopedTimeZone zone("Europe/Ljubljana");
    makeView(sampleHistory());
    view->setToDate(QDate(2025, 3, 30));
    // The argument selects the side: false picks the "to" day, true the "from" day. No chooser was
    // set, so the view opens its own dialog.
    QCoro::Task<> picking = view->pickDate(false);
    settleEvents();
    auto *picker = window->findChild<ViewerTeamDayPickerDialog *>(QStringLiteral("viewer-team-day-picker"));
    ASSERT_NE(picker, nullptr);
    EXPECT_TRUE(picker->isVisible());
    EXPECT_EQ(picker->calendar()->minimumDate(), QDate(2020, 1, 1));
    EXPECT_EQ(picker->calendar()->maximumDate(), QDate(2027, 12, 31));
    EXPECT_EQ(picker->calendar()->selectedDate(), QDate(2025, 3, 30));
    EXPECT_EQ(picker->windowTitle(), utf8("Spremembe do dne"));
    // The calendar's selection is not yet the filter; the view takes the day over when the dialog
    // is confirmed.
    picker->calendar()->setSelectedDate(QDate(2025, 12, 31));
    picker->findChild<QPushButton *>(QStringLiteral("viewer-team-day-confirm"))->click();
    ASSERT_TRUE(waitUntil([&] { return picking.isReady(); }));
    EXPECT_EQ(view->filter().toDate, std::optional(QDate(2025, 12, 31)));
    // The last sample entry is at 23:59:59.999999 local time on 31 December, so the "to" day has
    // to reach its very end for the count to be 4.
    EXPECT_EQ(countText(), utf8("4 od 4 naloženih zapisov")); // 31 December to its last microsecond

    // Cancelled: nothing changes.
    QCoro::Task<> again = view->pickDate(true);
    settleEvents();
    // The first picker may still be among the window's children after it closed, so the visible
    // one is taken instead of the first found.
    picker = nullptr;
    for (auto *shown : window->findChildren<ViewerTeamDayPickerDialog *>()) {
        if (shown->isVisible())
            picker = shown;
    }
    ASSERT_NE(picker, nullptr);
    picker->findChild<QPushButton *>(QStringLiteral("viewer-team-day-cancel"))->click();
    ASSERT_TRUE(waitUntil([&] { return again.isReady(); }));
    EXPECT_EQ(view->filter().fromDate, std::nullopt);
}

TEST_F(TeamHistoryViewTest, InsideADialogThePickerOpensOverThatDialogAndTakesThePointer)
{
    const ScopedTimeZone zone("Europe/Ljubljana");
    ViewerModalDialogContent content;
    content.title = utf8("Ekipa");
    // This view is built by hand, not by makeView, so the fixture's view stays null and find(),
    // countText() and messageText() cannot be used in this test.
    auto *hosted = new ViewerTeamHistoryView(sampleHistory(), [] { return true; });
    content.body = hosted;
    content.maxWidth = 800;
    auto *host = new ViewerModalDialog(content, window.get());
    host->open();
    settleEvents();
    QCoro::Task<> picking = hosted->pickDate(true);
    settleEvents();
    auto *picker = host->findChild<ViewerTeamDayPickerDialog *>(QStringLiteral("viewer-team-day-picker"));
    ASSERT_NE(picker, nullptr);
    // The picker must be a child of the open modal dialog. As a child of the window behind it, it
    // could be blocked by that dialog and never get the click below.
    EXPECT_EQ(picker->parentWidget(), host);
    ASSERT_TRUE(picker->isVisible());
    picker->calendar()->setSelectedDate(QDate(2025, 3, 5));
    auto *confirm = picker->findChild<QPushButton *>(QStringLiteral("viewer-team-day-confirm"));
    // Sends mouse events rather than calling click(), so the test covers the pointer's way to the
    // button too.
    QTest::mouseClick(confirm, Qt::LeftButton, {}, confirm->rect().center());
    ASSERT_TRUE(waitUntil([&] { return picking.isReady(); }));
    EXPECT_EQ(hosted->filter().fromDate, std::optional(QDate(2025, 3, 5)));
    // Deleted after the task has ended, because the picking coroutine works on the hosted view,
    // which goes with the dialog.
    delete host;
}

// The export button is off while its save dialog is open; reached and pressed by keyboard inside the team
// dialog's frame, it has the focus again once the dialog is accepted or cancelled, not "Nazaj" beside it.
TEST_F(TeamHistoryViewTest, InsideADialogTheExportButtonHasTheFocusAgainAfterItsSaveDialog)
{
    installViewerKeyboardFocus(*qApp);
    ViewerModalDialogContent content;
    content.title = utf8("Ekipa");
    auto *hosted = new ViewerTeamHistoryView(sampleHistory(), [] { return true; });
    content.body = hosted;
    auto *back = new QPushButton(utf8("Nazaj"));
    back->setObjectName(QStringLiteral("team-back"));
    content.actions = { back };
    content.maxWidth = 800;
    auto *host = new ViewerModalDialog(content, window.get());
    window->activateWindow();
    QApplication::setActiveWindow(window.get());
    host->open();
    settleEvents();
    // A QPointer becomes null when the file dialog is deleted, so the waits below can test it
    // whether the dialog was merely hidden or already destroyed.
    QPointer<QFileDialog> shown;
    hosted->setSaveChooser([this, &shown](ViewerTeamSaveRequest) -> QCoro::Task<std::optional<QString>> {
        shown = new QFileDialog(window.get());
        // Qt's own dialog is needed here: a native one has no "fileNameEdit" child to type into.
        shown->setOption(QFileDialog::DontUseNativeDialog);
        shown->setAcceptMode(QFileDialog::AcceptSave);
        shown->setDirectory(folder.path());
        return chosenPathOf(shown);
    });
    auto *button = host->findChild<QPushButton *>(QStringLiteral("team-history-export"));
    ASSERT_NE(button, nullptr);
    for (const bool accept : { true, false }) {
        SCOPED_TRACE(accept ? "accepted" : "cancelled");
        button->setFocus(Qt::TabFocusReason);
        QTest::keyClick(button, Qt::Key_Shift);
        QTest::keyClick(button, Qt::Key_Return);
        // In the second round shown may still point to the dialog of the first. That one is
        // closed, so waiting for visibility waits for the new dialog.
        ASSERT_TRUE(waitUntil([&] { return shown && shown->isVisible(); }));
        shown->activateWindow();
        QApplication::setActiveWindow(shown);
        settleEvents();
        auto *name = shown->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        name->setFocus(Qt::TabFocusReason);
        if (accept) {
            // Types the full path, so the file lands in the test's folder whatever directory the
            // dialog shows.
            QTest::keyClicks(name, QDir(folder.path()).filePath(QStringLiteral("zgodovina.csv")));
            QTest::keyClick(name, Qt::Key_Return);
        } else {
            QTest::keyClick(name, Qt::Key_Escape);
        }
        ASSERT_TRUE(waitUntil([&] { return !shown || !shown->isVisible(); }));
        // The dialog disappears before the export has ended, so the button is waited for
        // separately. A disabled widget cannot hold the keyboard focus, which is why the focus has
        // to be given back after the button is enabled again.
        ASSERT_TRUE(waitUntil([&] { return button->isEnabled(); }));
        // On the offscreen platform there is no window manager to make the window active again
        // once the dialog is gone, so the test does it; without an active window no widget counts
        // as focused.
        if (QGuiApplication::platformName() == QStringLiteral("offscreen"))
            QApplication::setActiveWindow(window.get());
        settleEvents();
        EXPECT_EQ(QApplication::focusWidget(), button)
            << (QApplication::focusWidget() ? viewerFocusKey(QApplication::focusWidget()).toStdString() : "(none)");
    }
    EXPECT_TRUE(QFile::exists(QDir(folder.path()).filePath(QStringLiteral("zgodovina.csv"))));
    delete host;
}

TEST_F(TeamHistoryViewTest, ExportWritesExactlyTheShownEntriesAndKeepsOrAddsTheExtension)
{
    const ScopedTimeZone zone("Europe/Ljubljana");
    makeView(sampleHistory());
    QTest::keyClicks(find<QLineEdit>(QStringLiteral("team-history-actor")), QStringLiteral("lastnik"));
    ASSERT_EQ(view->visibleEntries().size(), 2);
    // Built with the same CSV function as the export, so this test pins which entries are written
    // and that the bytes are UTF-8, not the CSV format itself.
    const QByteArray expected = viewerTeamAuditCsv(view->visibleEntries()).toUtf8();
    struct Case
    {
        const char *chosen;
        const char *written;
    };
    // An extension in capitals counts as present and is kept, "Izvoz" gets ".csv" added, and a
    // lower-case one is left alone.
    const Case cases[] = {
        { "Izvoz.CSV", "Izvoz.CSV" },
        { "Izvoz", "Izvoz.csv" },
        { "Zgodovina.csv", "Zgodovina.csv" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.chosen);
        exportTo(QDir(folder.path()).filePath(QString::fromUtf8(c.chosen)));
        EXPECT_EQ(readAll(QDir(folder.path()).filePath(QString::fromUtf8(c.written))), expected);
        EXPECT_EQ(messageText(), utf8("Prikazani zapisi so izvoženi."));
        EXPECT_FALSE(view->isExporting());
        EXPECT_TRUE(exportButton()->isEnabled());
    }
    EXPECT_FALSE(QFile::exists(QDir(folder.path()).filePath(QStringLiteral("Izvoz.CSV.csv"))));
    // Only the files asked for were made (no temporary file is left).
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files).size(), 3);
}

TEST_F(TeamHistoryViewTest, ACancelOrALostRightToActEndsTheExportSilently)
{
    makeView(sampleHistory());
    const QString target = QDir(folder.path()).filePath(QStringLiteral("Izvoz.csv"));

    // A cancel leaves no message and no file.
    exportTo(std::nullopt);
    EXPECT_EQ(messageText(), QString());
    EXPECT_FALSE(view->isExporting());
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files).size(), 0);

    // The dialog stops allowing actions while the save dialog is open: nothing is written or said.
    PendingAnswer<std::optional<QString>> answer;
    view->setSaveChooser([&](ViewerTeamSaveRequest) { return answer.wait(); });
    QCoro::Task<> running = view->exportShown();
    settleEvents();
    EXPECT_TRUE(view->isExporting());
    EXPECT_FALSE(exportButton()->isEnabled());
    // Changed after the export has begun, so the check at its start has passed. The target is a
    // valid path, and so it must be the repeated question after the dialog that stops the write.
    canAct = false;
    answer.give(target);
    ASSERT_TRUE(waitUntil([&] { return running.isReady(); }));
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_EQ(messageText(), QString());
    EXPECT_FALSE(view->isExporting());

    // Not allowed to act: the button is off and an export does nothing.
    view->refreshActions();
    EXPECT_FALSE(exportButton()->isEnabled());
    bool asked = false;
    view->setSaveChooser([&](ViewerTeamSaveRequest) -> QCoro::Task<std::optional<QString>> {
        asked = true;
        co_return target;
    });
    QCoro::Task<> refused = view->exportShown();
    settleEvents();
    EXPECT_FALSE(asked);
}

TEST_F(TeamHistoryViewTest, AFilterChangedWhileChoosingDoesNotChangeWhatIsWrittenAndASecondExportWaits)
{
    makeView(sampleHistory());
    // Taken from the whole history before the filter changes. Had the export read the filter after
    // the dialog, the "admin" filter would leave two entries instead of four and the bytes would
    // differ.
    const QByteArray expected = viewerTeamAuditCsv(sampleHistory()).toUtf8();
    const QString target = QDir(folder.path()).filePath(QStringLiteral("Vse.csv"));
    PendingAnswer<std::optional<QString>> answer;
    int asked = 0;
    view->setSaveChooser([&](ViewerTeamSaveRequest request) {
        ++asked;
        EXPECT_EQ(request, (ViewerTeamSaveRequest { utf8("CSV"), utf8("csv"), utf8("Izvozi"),
                               utf8("Zorvel-zgodovina-dostopov.csv") }));
        return answer.wait();
    });
    QCoro::Task<> running = view->exportShown();
    settleEvents();
    find<QLineEdit>(QStringLiteral("team-history-actor"))->setText(QStringLiteral("admin"));
    // Started while the first is still waiting for its path. It must not open a second dialog,
    // which the count of chooser calls shows.
    QCoro::Task<> second = view->exportShown();
    settleEvents();
    EXPECT_EQ(asked, 1);
    answer.give(target);
    ASSERT_TRUE(waitUntil([&] { return running.isReady(); }));
    EXPECT_EQ(readAll(target), expected);
    EXPECT_EQ(messageText(), utf8("Prikazani zapisi so izvoženi."));

    // Allowed while choosing but no longer after writing: the file is written, nothing is said.
    PendingAnswer<std::optional<QString>> next;
    view->setSaveChooser([&](ViewerTeamSaveRequest) { return next.wait(); });
    QCoro::Task<> third = view->exportShown();
    settleEvents();
    EXPECT_EQ(messageText(), QString()); // the last message is gone when the next export starts
    // The answer after the dialog is yes; the one after writing is no.
    const int callsBefore = canActCalls;
    // Set after the third export has started, so its opening check is answered by canAct and does
    // not use up the script. The two scripted answers then meet the two later questions in order,
    // and an empty list afterwards proves both were asked.
    scriptedCanAct = { true, false };
    next.give(QDir(folder.path()).filePath(QStringLiteral("Admin")));
    ASSERT_TRUE(waitUntil([&] { return third.isReady(); }));
    EXPECT_GE(canActCalls - callsBefore, 2);
    EXPECT_TRUE(scriptedCanAct.isEmpty());
    // The "admin" filter is still on, so this file holds two entries, and the chosen name "Admin"
    // has gained its extension.
    EXPECT_EQ(readAll(QDir(folder.path()).filePath(QStringLiteral("Admin.csv"))),
        viewerTeamAuditCsv(view->visibleEntries()).toUtf8());
    EXPECT_EQ(messageText(), QString());
}

TEST_F(TeamHistoryViewTest, AFailedWriteSaysSoAndLeavesTheOldFileAsItWas)
{
    makeView(sampleHistory());
    // A name so long that no temporary file can be made beside it.
    const QString longName = QString(240, u'z') + QStringLiteral(".csv");
    const QString existing = QDir(folder.path()).filePath(longName);
    ASSERT_TRUE(writeBytes(existing, QByteArrayLiteral("stara vsebina")));
    struct Case
    {
        const char *name;
        QString chosen;
    };
    const Case cases[] = {
        { "existing file", existing },
        { "missing folder", QDir(folder.path()).filePath(QStringLiteral("ni-mape/Izvoz.csv")) },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        exportTo(c.chosen);
        EXPECT_EQ(messageText(), utf8("Izvoza ni mogoče shraniti. Poskusi znova."));
        EXPECT_FALSE(view->isExporting());
        EXPECT_TRUE(exportButton()->isEnabled());
    }
    // Read after both failed exports: the old bytes must survive. Hidden files are counted below
    // as well, so a leftover temporary file with a leading dot would be noticed.
    EXPECT_EQ(readAll(existing), QByteArrayLiteral("stara vsebina"));
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
    EXPECT_FALSE(QDir(folder.path()).exists(QStringLiteral("ni-mape")));

    // A save dialog that fails is reported the same way.
    view->setSaveChooser([](ViewerTeamSaveRequest) -> QCoro::Task<std::optional<QString>> {
        // The unreachable co_return is what makes this lambda a coroutine. The exception is then
        // kept in the task and thrown where the view awaits it; without it the lambda would throw
        // at the call.
        throw std::runtime_error("no dialog");
        co_return std::nullopt;
    });
    QCoro::Task<> running = view->exportShown();
    ASSERT_TRUE(waitUntil([&] { return running.isReady(); }));
    EXPECT_EQ(messageText(), utf8("Izvoza ni mogoče shraniti. Poskusi znova."));
}

TEST_F(TeamHistoryViewTest, ThePlatformSaveDialogOffersCsvWithIzvoziAndTheSuggestedName)
{
    makeView(sampleHistory());
    // No chooser has been set, so the view opens its own file dialog, made as its child and found
    // here by name.
    QCoro::Task<> running = view->exportShown();
    settleEvents();
    auto *dialog = view->findChild<QFileDialog *>(QStringLiteral("viewer-team-history-save-dialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(dialog->nameFilters(), QStringList { utf8("CSV (*.csv)") });
    EXPECT_EQ(dialog->labelText(QFileDialog::Accept), utf8("Izvozi"));
    EXPECT_TRUE(dialog->selectedFiles().value(0).endsWith(utf8("/Zorvel-zgodovina-dostopov.csv")));
    dialog->reject();
    ASSERT_TRUE(waitUntil([&] { return running.isReady(); }));
    EXPECT_EQ(messageText(), QString());

    // Chosen and confirmed: written.
    QCoro::Task<> again = view->exportShown();
    settleEvents();
    // The rejected dialog may still be a child of the view, so the visible one is picked.
    dialog = nullptr;
    for (auto *shown : view->findChildren<QFileDialog *>()) {
        if (shown->isVisible())
            dialog = shown;
    }
    ASSERT_NE(dialog, nullptr);
    // The suggested name, in the test's folder.
    dialog->setDirectory(folder.path());
    // accept() is public in QDialog but protected in QFileDialog, hence the cast. The call is
    // virtual, so the file dialog's own handling still runs.
    static_cast<QDialog *>(dialog)->accept();
    ASSERT_TRUE(waitUntil([&] { return again.isReady(); }));
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList { utf8("Zorvel-zgodovina-dostopov.csv") });
    EXPECT_EQ(readAll(QDir(folder.path()).filePath(QStringLiteral("Zorvel-zgodovina-dostopov.csv"))),
        viewerTeamAuditCsv(sampleHistory()).toUtf8());
    EXPECT_EQ(messageText(), utf8("Prikazani zapisi so izvoženi."));
}

// Pictures of the view, unfiltered and filtered (ZORVEL_TEST_SCREENSHOTS, and the whole screen with
// ZORVEL_TEST_SCREEN_CAPTURES), checked for what they drew.
TEST_F(TeamHistoryViewTest, DrawsItsFiltersAndCardsOnTheThemesSurfaces)
{
    const ScopedTimeZone zone("Europe/Ljubljana");
    // Applies the same theme whose colours are compared below, so expected and drawn colours have
    // one source.
    applyViewerOvrikTheme(*qApp, viewerOvrikTheme());
    window->resize(1000, 860);
    makeView(sampleHistory());
    settleEvents();
    const PelvarColorScheme &scheme = viewerOvrikTheme().colorScheme;

    QImage image = window->grab().toImage();
    image.save(screenshotPath(folder.path(), QStringLiteral("team-history.png")));
    captureScreenIfAsked(QStringLiteral("team-history.png"));
    auto *card = qobject_cast<ViewerOvrikSurface *>(view->list()->builtCard(0));
    ASSERT_NE(card, nullptr);
    const QRect cardRect = drawnRect(image, *window, *card);
    ASSERT_FALSE(cardRect.isEmpty());
    // The card is the raised surface's fill, with the bold label drawn in the text colour on it.
    const QColor fill = card->decoration().fill;
    // More than half of the card must be close to the fill; the rest is left for text and edges.
    EXPECT_GT(pixelsNear(image, cardRect, fill, 6), cardRect.width() * cardRect.height() / 2);
    auto *title = card->findChild<QLabel *>(QStringLiteral("team-history-entry-action"));
    const QRect titleRect = drawnRect(image, *window, *title);
    // Text edges blend into the fill, so the tolerance is much wider than for the surface, and a
    // modest number of pixels is enough to show that the label was drawn.
    EXPECT_GT(pixelsNear(image, titleRect, scheme.onSurface, 60), 40);
    EXPECT_EQ(title->text(), utf8("Povabilo je izdano"));

    QTest::keyClicks(find<QLineEdit>(QStringLiteral("team-history-target")), QStringLiteral("ana"));
    // Both entries found by "ana" fall on 5 and 30 March local time, so the date range leaves them
    // in and the count stays at 2 while the date buttons show their filtered state.
    view->setFromDate(QDate(2025, 3, 1));
    view->setToDate(QDate(2025, 3, 31));
    exportTo(QDir(folder.path()).filePath(QStringLiteral("Izvoz")));
    settleEvents();
    image = window->grab().toImage();
    image.save(screenshotPath(folder.path(), QStringLiteral("team-history-filtered.png")));
    captureScreenIfAsked(QStringLiteral("team-history-filtered.png"));
    EXPECT_EQ(countText(), utf8("2 od 4 naloženih zapisov"));
    EXPECT_EQ(view->list()->builtCount(), 2);
    EXPECT_EQ(view->list()->builtCard(2), nullptr);
    EXPECT_EQ(find<QPushButton>(QStringLiteral("team-history-from"))->text(), utf8("Od 1. 3. 2025"));
    EXPECT_TRUE(find<QPushButton>(QStringLiteral("team-history-all-dates"))->isVisible());
    EXPECT_EQ(messageText(), utf8("Prikazani zapisi so izvoženi."));
    auto *message = find<QLabel>(QStringLiteral("team-history-export-message"));
    EXPECT_GT(pixelsNear(image, drawnRect(image, *window, *message), scheme.onSurface, 60), 40);
    // Below the second card nothing but the page's background is drawn.
    const QRect list = drawnRect(image, *window, *view->list());
    // With two cards, index 2 is one past the last and gives the offset where a third would start.
    // The band begins 4 pixels below it and is clipped to the image, since it may reach past the
    // window.
    const int below = view->list()->cardTop(2);
    const QRect emptyBand(list.left(), list.top() + below + 4, list.width(), 40);
    EXPECT_EQ(pixelsNear(image, emptyBand.intersected(image.rect()), fill, 2), 0);
}

} // namespace
