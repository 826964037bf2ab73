/*
 * Drives the cloud section inside a home screen and checks what it shows, which cards it builds
 * and which callbacks it runs. A test fills a CloudLibrarySectionValues, passes it to setValues(),
 * lets events run and then looks widgets up by name, while the fixture's callbacks write to a list
 * whose order is compared. Cards are made near the visible rows, so a test scrolls before it looks
 * for one further down. The drawing tests count pixels in a grab, and the last test watches the
 * first paint through an event filter.
 */
#include "src/home/cloud_library_section.h"

#include "src/home/viewer_library_widgets.h"
#include "src/home/viewer_welcome_panel.h"
#include "src/look/viewer_loading.h"
#include "tests/home/cloud_library_fixtures.h"
#include "tests/home/home_test_support.h"
#include "src/home/library_section_header.h"
#include "tests/support/drawn_pixels.h"
#include "tests/support/scoped_temporary_folder.h"
#include "tests/support/screenshot_path.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace cloud_fixtures;

namespace {

using home_test::settle;

// Ids and names are padded to four digits and the times fall by one second per index, so newest
// first, by id and by name all give the same order, with p0000 in front.
QList<ViewerCloudProject> manyProjects(int count)
{
    QList<ViewerCloudProject> projects;
    for (int index = 0; index < count; ++index)
        projects.append(project(QStringLiteral("p%1").arg(index, 4, 10, QLatin1Char('0')),
            QStringLiteral("Projekt %1").arg(index, 4, 10, QLatin1Char('0')), 1'000'000 - index));
    return projects;
}

// The section inside a home screen of 1120 x 900, as the page shows it.
class CloudLibrarySectionTest : public ::testing::Test
{
protected:
    ViewerWelcomePanel panel;
    CloudLibrarySection *section = new CloudLibrarySection;
    // The callbacks append here as they run, so one comparison checks what ran, how often and in
    // what order.
    QStringList calls;

    CloudLibrarySectionTest()
    {
        CloudLibrarySectionActions actions;
        actions.signIn = [this] { calls << QStringLiteral("sign in"); };
        actions.refresh = [this] { calls << QStringLiteral("refresh"); };
        actions.archive = [this](const ViewerCloudProject &project) { calls << QStringLiteral("archive ") + project.projectId; };
        actions.history = [this](const ViewerCloudProject &project) { calls << QStringLiteral("history ") + project.projectId; };
        section->setActions(std::move(actions));
        panel.setCloudSection(section);
        // The second value decides whether a card's menu entries may act; the menu test switches
        // it off and on again.
        panel.setCardDates(ViewerCardDates { nullptr, true });
        // 28 pixels on each side leave 1120 for the content, wide enough for the three columns
        // that the grid tests count on.
        panel.resize(1120 + 2 * 28, 900);
        panel.show();
        settle();
    }

    template <typename T> T *find(const QString &key) const { return panel.findChild<T *>(key); }
    bool shown(const QString &key) const
    {
        QWidget *widget = find<QWidget>(key);
        return widget && widget->isVisibleTo(&panel);
    }
};

TEST_F(CloudLibrarySectionTest, SignedOutShowsOnlyTheSignInCardWhoseButtonSignsIn)
{
    section->setValues({});
    settle();
    EXPECT_TRUE(shown(QStringLiteral("viewer-ovrik-cloud-sign-in")));
    EXPECT_FALSE(shown(QStringLiteral("viewer-ovrik-cloud-panel")));
    EXPECT_FALSE(shown(QStringLiteral("home-cloud-refresh")));
    EXPECT_FALSE(shown(QStringLiteral("home-section-cloud-sort")));
    QTest::mouseClick(find<QPushButton>(QStringLiteral("home-cloud-sign-in")), Qt::LeftButton);
    EXPECT_EQ(calls, QStringList { QStringLiteral("sign in") });

    section->setValues(signedIn());
    settle();
    EXPECT_FALSE(shown(QStringLiteral("viewer-ovrik-cloud-sign-in")));
    EXPECT_TRUE(shown(QStringLiteral("viewer-ovrik-cloud-panel")));
    EXPECT_TRUE(shown(QStringLiteral("home-cloud-empty")));
}

TEST_F(CloudLibrarySectionTest, ShowsServerTextsAsPlainTextAndTheIssueButtonForTheIssue)
{
    CloudLibrarySectionValues values = signedIn();
    // QLabel guesses the format by default and would render such tags as markup, so the labels
    // have to be set to plain text. The arrow needs an account to be present, which signedIn()
    // provides.
    values.account->email = QStringLiteral("<b>ana</b>@primer.si");
    values.loadIssue = ViewerCloudLoadIssue::signInRequired;
    values.libraryMessage = QStringLiteral("<i>Napaka</i>");
    section->setValues(values);
    settle();
    EXPECT_EQ(find<QLabel>(QStringLiteral("home-cloud-account-email"))->textFormat(), Qt::PlainText);
    EXPECT_EQ(find<QLabel>(QStringLiteral("home-cloud-library-message-message"))->textFormat(), Qt::PlainText);
    EXPECT_EQ(find<QLabel>(QStringLiteral("home-cloud-load-issue-message"))->text(),
        QStringLiteral("Prijava ni več veljavna. Za osvežitev projektov se znova prijavi v Zorvel Cloud."));
    auto *issueButton = find<QPushButton>(QStringLiteral("home-cloud-load-issue-action"));
    EXPECT_EQ(issueButton->text(), QStringLiteral("Ponovna prijava"));
    QTest::mouseClick(issueButton, Qt::LeftButton);
    auto *messageButton = find<QPushButton>(QStringLiteral("home-cloud-library-message-action"));
    EXPECT_EQ(messageButton->text(), QStringLiteral("Poskusi znova"));
    QTest::mouseClick(messageButton, Qt::LeftButton);
    EXPECT_EQ(calls, (QStringList { QStringLiteral("sign in"), QStringLiteral("refresh") }));
}

TEST_F(CloudLibrarySectionTest, BuildsOnlyTheCardsNearTheVisibleRowsAndMoreAsItScrolls)
{
    CloudLibrarySectionValues values = signedIn();
    values.activeProjects = manyProjects(1000);
    section->setValues(values);
    settle();
    CloudProjectGrid *grid = section->activeGrid();
    // The height below depends on this: 1000 cards in three columns give 333 full rows and one
    // card in row 334, with 333 gaps between the rows.
    ASSERT_EQ(grid->columns().count, 3);
    // 334 rows are reserved; what is built is a few rows around the 900 pixels shown.
    EXPECT_EQ(grid->height(), 334 * CloudHomeProjectCard::kHeight + 333 * kCloudCardSpacing);
    EXPECT_GT(grid->builtCount(), 0);
    EXPECT_LE(grid->builtCount(), 5 * 3);
    EXPECT_TRUE(grid->builtCard(QStringLiteral("p0000")));
    EXPECT_FALSE(grid->builtCard(QStringLiteral("p0999")));

    auto *scroller = panel.findChild<QScrollArea *>(QStringLiteral("home-scroller"));
    scroller->verticalScrollBar()->setValue(scroller->verticalScrollBar()->maximum());
    settle();
    EXPECT_TRUE(grid->builtCard(QStringLiteral("p0999")));
    // The cards left behind are given up as new ones are built, so the count stays bounded after
    // scrolling to the end.
    EXPECT_FALSE(grid->builtCard(QStringLiteral("p0000")));
    EXPECT_LE(grid->builtCount(), 5 * 3);
}

TEST_F(CloudLibrarySectionTest, ARefreshWithTheSameLibraryTouchesNoCardAndAChangedOneOnlyItsCard)
{
    CloudLibrarySectionValues values = signedIn();
    values.activeProjects = manyProjects(4);
    section->setValues(values);
    settle();
    CloudProjectGrid *grid = section->activeGrid();
    // QPointer turns null when its card is destroyed. A plain pointer compared with the new card
    // could match by chance if the memory were reused.
    QPointer<CloudHomeProjectCard> first = grid->builtCard(QStringLiteral("p0000"));
    QPointer<CloudHomeProjectCard> second = grid->builtCard(QStringLiteral("p0001"));
    ASSERT_TRUE(first && second);

    CloudLibrarySectionValues again = signedIn();
    again.activeProjects = manyProjects(4); // equal, but other list objects
    section->setValues(again);
    settle();
    EXPECT_EQ(grid->builtCard(QStringLiteral("p0000")), first.data());
    EXPECT_EQ(grid->builtCard(QStringLiteral("p0001")), second.data());

    // One preview is added, so p0001 alone differs from the last values. Its card is replaced, not
    // updated in place, and code that keeps a pointer to a card across setValues() has to expect
    // that.
    again.previews.insert(QStringLiteral("p0001"), { QStringLiteral("k"), 3, previewJpeg(Qt::red) });
    section->setValues(again);
    settle();
    EXPECT_EQ(grid->builtCard(QStringLiteral("p0000")), first.data());
    EXPECT_TRUE(second.isNull());
    EXPECT_NE(grid->builtCard(QStringLiteral("p0001")), nullptr);
}

TEST_F(CloudLibrarySectionTest, DrawsThePreviewWithItsPhotoCountAndTheBusyOverlayOnlyOnTheBusyCard)
{
    CloudLibrarySectionValues values = signedIn();
    values.activeProjects = manyProjects(2);
    values.previews.insert(QStringLiteral("p0000"), { QStringLiteral("k"), 12, previewJpeg(QColor(20, 160, 40)) });
    values.busyProjectId = QStringLiteral("p0001");
    section->setValues(values);
    settle();
    auto *strip = find<QWidget>(QStringLiteral("cloud-preview-p0000"));
    ASSERT_TRUE(strip);
    const QImage image = panel.grab().toImage();
    const QRect area = drawnRect(image, panel, *strip);
    // JPEG shifts the colour a little and anything drawn over the picture takes pixels away, hence
    // a tolerance of 24 and half of the area rather than all of it.
    EXPECT_GT(pixelsNear(image, area, QColor(20, 160, 40), 24), area.width() * area.height() / 2);
    auto *semantics = find<QWidget>(QStringLiteral("cloud-preview-count-semantics-p0000"));
    ASSERT_TRUE(semantics);
    EXPECT_EQ(semantics->accessibleName(), QStringLiteral("12 fotografij"));
    EXPECT_FALSE(find<QWidget>(QStringLiteral("home-cloud-loading-p0000")));
    ASSERT_TRUE(find<QWidget>(QStringLiteral("home-cloud-loading-p0001")));
    EXPECT_EQ(find<QWidget>(QStringLiteral("home-cloud-loading-p0001"))->accessibleName(),
        QStringLiteral("Izvajam dejanje"));
    // The idle card is disabled as well: while one project is busy, the other shows no overlay but
    // cannot be used either.
    EXPECT_FALSE(find<ViewerLibraryProjectCard>(QStringLiteral("home-cloud-project-semantics-p0000"))->enabled());
}

TEST_F(CloudLibrarySectionTest, TheBusyCardShowsTheShareOfItsDownloadOnceKnown)
{
    CloudLibrarySectionValues values = signedIn();
    values.activeProjects = manyProjects(2);
    // Opening and busy are separate states with separate progress, so both can be set at once, and
    // each must reach its own card.
    values.openingProjectId = QStringLiteral("p0000");
    values.busyProjectId = QStringLiteral("p0001");
    section->setValues(values);
    settle();
    // Not known yet: only the indicator.
    ASSERT_TRUE(find<QWidget>(QStringLiteral("home-cloud-loading-p0000")));
    EXPECT_FALSE(find<ViewerLoadingBar>(QStringLiteral("home-cloud-progress-p0000")));
    EXPECT_FALSE(find<ViewerLoadingBar>(QStringLiteral("home-cloud-progress-p0001")));

    values.openingProgress = 0.25;
    values.busyProgress = 0.75;
    section->setValues(values);
    settle();
    auto *opening = find<ViewerLoadingBar>(QStringLiteral("home-cloud-progress-p0000"));
    auto *busy = find<ViewerLoadingBar>(QStringLiteral("home-cloud-progress-p0001"));
    ASSERT_TRUE(opening);
    ASSERT_TRUE(busy);
    EXPECT_EQ(opening->progress(), 0.25);
    EXPECT_EQ(busy->progress(), 0.75);
}

TEST_F(CloudLibrarySectionTest, TheMenuRunsItsEntryOnlyWhileTheAccountMayStillAct)
{
    CloudLibrarySectionValues values = signedIn();
    values.activeProjects = manyProjects(1);
    section->setValues(values);
    settle();
    auto *card = find<CloudHomeProjectCard>(QStringLiteral("home-cloud-project-p0000"));
    ASSERT_TRUE(card);

    // Opens the card's menu with a context menu event, triggers the entry by name and closes the
    // menu. False means that no menu opened or that it lacks the entry, so a true result proves
    // that the entry was there and was triggered.
    const auto choose = [&](const QString &key) {
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(20, 20), card->mapToGlobal(QPoint(20, 20)));
        QCoreApplication::sendEvent(card, &event);
        QMenu *menu = card->openMenu();
        if (!menu)
            return false;
        QAction *action = menu->findChild<QAction *>(key);
        if (!action)
            return false;
        action->trigger();
        menu->close();
        settle();
        return true;
    };
    ASSERT_TRUE(choose(QStringLiteral("cloud-history-p0000")));
    // The account loses its verified session while the menu is open: the archive entry does nothing.
    panel.setCardDates(ViewerCardDates { nullptr, false });
    // The flag is off when this menu opens, and the entry is still found, since choose() returns
    // true. What counts is the effect of the trigger: no archive call is recorded for it.
    ASSERT_TRUE(choose(QStringLiteral("cloud-archive-p0000")));
    panel.setCardDates(ViewerCardDates { nullptr, true });
    ASSERT_TRUE(choose(QStringLiteral("cloud-archive-p0000")));
    // Three triggers give two calls, as the middle one leaves no trace.
    EXPECT_EQ(calls, (QStringList { QStringLiteral("history p0000"), QStringLiteral("archive p0000") }));
}

TEST_F(CloudLibrarySectionTest, TheDateTooltipNeverOpensOverTheCardsMenu)
{
    CloudLibrarySectionValues values = signedIn();
    values.activeProjects = manyProjects(1);
    section->setValues(values);
    settle();
    auto *card = find<CloudHomeProjectCard>(QStringLiteral("home-cloud-project-p0000"));
    ASSERT_TRUE(card);
    QTimer *timer = nullptr;
    // The timer is recognised by its interval among the card's direct children. This has to come
    // before the test restarts it with 0, which changes the interval.
    for (QTimer *candidate : card->findChildren<QTimer *>(Qt::FindDirectChildrenOnly)) {
        if (candidate->interval() == CloudHomeProjectCard::kTooltipDelayMs)
            timer = candidate;
    }
    ASSERT_TRUE(timer);
    // The pointer rests on the card and the date's wait begins; a right click opens the menu.
    card->setAttribute(Qt::WA_UnderMouse, true);
    // No real pointer is over the card, so the under-mouse attribute is set by hand and the enter
    // event is sent directly.
    QEnterEvent enter(QPointF(20, 20), QPointF(20, 20), card->mapToGlobal(QPointF(20, 20)));
    QCoreApplication::sendEvent(card, &enter);
    EXPECT_TRUE(timer->isActive());
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(20, 20), card->mapToGlobal(QPoint(20, 20)));
    QCoreApplication::sendEvent(card, &event);
    // If the menu is deleted once it closes, the QPointer reads null, which the later wait also
    // accepts as closed.
    QPointer<QMenu> menu = card->openMenu();
    ASSERT_TRUE(menu);
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu && menu->isVisible(); }, 60000));
    EXPECT_FALSE(timer->isActive()) << "the menu ends the wait";

    // Even a wait that ends while the menu is open shows nothing over it.
    QSignalSpy ended(timer, &QTimer::timeout);
    // Restarting with 0 makes the timeout fire at the next turn of the event loop, in place of the
    // real delay. The spy shows that it did fire, so the absent tooltip is not just a wait that
    // never ended.
    timer->start(0);
    ASSERT_TRUE(ended.wait(60000));
    EXPECT_FALSE(QToolTip::isVisible());

    // Once the menu is gone the date shows again.
    menu->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !menu || !menu->isVisible(); }, 60000));
    timer->start(0);
    ASSERT_TRUE(ended.wait(60000));
    EXPECT_TRUE(QToolTip::isVisible());
    // The tooltip belongs to the application and not to the card, so it could stay up into the
    // next test.
    QToolTip::hideText();
    card->setAttribute(Qt::WA_UnderMouse, false);
}

// Pictures for a person to look at (ZORVEL_TEST_SCREENSHOTS): the offline library with previews,
// the inbox chip and the archive open, then the signed-out card; each checked for what it drew.
TEST_F(CloudLibrarySectionTest, DrawsTheLibraryWithTheInboxChipAndTheArchiveOpenThenSignedOut)
{
    ScopedTemporaryFolder pictures;
    CloudLibrarySectionValues values = signedIn();
    // Cached values with nothing loaded from the server stand for the offline state. canCreate is
    // still true from signedIn(), yet the create button below has to be disabled.
    values.fromCache = true;
    values.loaded = false;
    values.activeProjects = manyProjects(4);
    values.activeProjects.append(project(QStringLiteral("inbox"), QStringLiteral("Neurejeno"), 10));
    values.archivedProjects = { project(QStringLiteral("old"), QStringLiteral("Stara hiša"), 5) };
    const QList<QColor> colors { QColor(200, 60, 40), QColor(40, 140, 200), QColor(60, 170, 80), QColor(220, 180, 40) };
    for (int index = 0; index < 4; ++index)
        values.previews.insert(values.activeProjects[index].projectId,
            { QStringLiteral("k"), index * 3 + 1, previewJpeg(colors[index]) });
    values.previews.insert(QStringLiteral("old"), { QStringLiteral("k"), 2, previewJpeg(Qt::darkGray) });
    section->setValues(values);
    settle();

    auto *chip = find<LibraryOriginChip>(QStringLiteral("home-cloud-inbox-inbox"));
    ASSERT_TRUE(chip);
    EXPECT_EQ(chip->label(), QStringLiteral("NEUREJENO"));
    EXPECT_TRUE(find<ViewerLibraryProjectCard>(QStringLiteral("home-cloud-project-semantics-inbox"))->highlighted());
    EXPECT_TRUE(shown(QStringLiteral("home-cloud-offline-cache")));
    EXPECT_FALSE(find<QToolButton>(QStringLiteral("home-cloud-create-project"))->isEnabled());

    bool reported = false;
    // Replaces the fixture's callbacks, so nothing more is added to calls here. The lambda refers
    // to a local, so the archive must not be toggled once the test body has ended.
    CloudLibrarySectionActions actions;
    actions.archiveExpanded = [&](bool expanded) { reported = expanded; };
    section->setActions(std::move(actions));
    QTest::mouseClick(find<QToolButton>(QStringLiteral("home-cloud-archive")), Qt::LeftButton);
    settle();
    EXPECT_TRUE(reported);
    auto *scroller = panel.findChild<QScrollArea *>(QStringLiteral("home-scroller"));
    // The archive lies below the active cards, and cards are built near the visible part, so the
    // archived card may not exist before this scroll.
    scroller->verticalScrollBar()->setValue(scroller->verticalScrollBar()->maximum());
    settle();
    ASSERT_TRUE(section->archiveSection()->grid()->builtCard(QStringLiteral("old")));
    auto *archivedStrip = find<QWidget>(QStringLiteral("cloud-preview-old"));
    ASSERT_TRUE(archivedStrip);
    QImage image = panel.grab().toImage();
    const QRect archived = drawnRect(image, panel, *archivedStrip);
    EXPECT_GT(pixelsNear(image, archived, QColor(Qt::darkGray), 24), archived.width() * archived.height() / 2);
    image.save(screenshotPath(pictures.path(), QStringLiteral("cloud-library-offline-archive.png")));
    // Back to the top, so that the first active card is on screen again when its strip is looked
    // up and measured.
    scroller->verticalScrollBar()->setValue(0);
    settle();
    image = panel.grab().toImage();
    const QRect first = drawnRect(image, panel, *find<QWidget>(QStringLiteral("cloud-preview-") + values.activeProjects[0].projectId));
    EXPECT_GT(pixelsNear(image, first, colors[0], 24), first.width() * first.height() / 2);
    image.save(screenshotPath(pictures.path(), QStringLiteral("cloud-library-previews.png")));

    section->setValues({});
    settle();
    image = panel.grab().toImage();
    auto *button = find<QPushButton>(QStringLiteral("home-cloud-sign-in"));
    ASSERT_TRUE(button);
    EXPECT_EQ(button->text(), QStringLiteral("Prijava v Zorvel"));
    EXPECT_FALSE(drawnRect(image, panel, *button).isEmpty());
    image.save(screenshotPath(pictures.path(), QStringLiteral("cloud-library-signed-out.png")));
}

} // namespace

namespace {

// Records, at the archive box's first paint, where it and the card grid above it are on the panel.
class FirstPaintProbe : public QObject
{
public:
    // Keeps both widgets by plain pointer without owning them, so they have to outlive the probe.
    FirstPaintProbe(QWidget *panel, QWidget *grid)
        : m_panel(panel)
        , m_grid(grid)
    {
    }
    // Also serves as the mark that the first paint has been seen; later paints leave the numbers
    // alone.
    std::optional<int> archiveTop;
    int gridBottom = 0;
    int gridHeight = 0;
    int gridWidth = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !archiveTop) {
            // The cast is unchecked, so the filter may be installed on widgets only.
            auto *widget = static_cast<QWidget *>(watched);
            archiveTop = widget->mapTo(m_panel, QPoint(0, 0)).y();
            gridBottom = m_grid->mapTo(m_panel, QPoint(0, m_grid->height())).y();
            gridHeight = m_grid->height();
            gridWidth = m_grid->width();
        }
        return false;
    }

private:
    QWidget *m_panel;
    QWidget *m_grid;
};

} // namespace

TEST_F(CloudLibrarySectionTest, TheArchiveBoxIsFirstDrawnBelowEveryRowOfCards)
{
    // Signed out first, as at start; signing in builds the panel with four cards in two rows.
    section->setValues({});
    settle();
    CloudLibrarySectionValues values = signedIn();
    values.activeProjects = manyProjects(4);
    values.archivedProjects = { project(QStringLiteral("old"), QStringLiteral("Stara hiša"), 5) };
    // No settle() after this: events would run and the first paint could pass before the filter is
    // in place.
    section->setValues(values);
    auto *archive = find<QWidget>(QStringLiteral("home-cloud-archive-surface"));
    ASSERT_TRUE(archive);
    CloudProjectGrid *grid = section->activeGrid();
    FirstPaintProbe probe(&panel, grid);
    archive->installEventFilter(&probe);
    ASSERT_TRUE(QTest::qWaitFor([&] { return probe.archiveTop.has_value(); }, 60'000));
    archive->removeEventFilter(&probe);
    EXPECT_EQ(grid->columns().count, 3);
    // Four cards in three columns make two rows with one gap. A smaller height at the first paint
    // would mean that the grid had not yet grown to hold its rows.
    EXPECT_EQ(probe.gridHeight, 2 * CloudHomeProjectCard::kHeight + kCloudCardSpacing) << probe.gridWidth;
    EXPECT_GE(*probe.archiveTop, probe.gridBottom);
}
