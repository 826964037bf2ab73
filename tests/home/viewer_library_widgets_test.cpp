/*
 * Drives the library's widgets with synthetic mouse, enter, leave and focus events and reads back
 * their state and look. Section headers and panels are tested for which clicks count as a toggle
 * or a tap. Project cards start without a tap action and ignore the pointer; setOnTap turns hover,
 * press and focus on, and an empty action turns them off again. Further tests paint a card to an
 * image to measure its shadow and ask an elided label for its height. The hand-made events go
 * straight to the card with sendEvent, so their effect can be read on the next line.
 */
#include "src/home/viewer_library_widgets.h"

#include "theme/viewer_ovrik_surface.h"

#include <QCoreApplication>
#include <QDialog>
#include <QEnterEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

// The header counts its toggles through the pointer given, so the counter must outlive it; the
// tests declare the counter before the host that owns the header. The button's address comes back
// through action when asked for.
ViewerLibrarySectionHeader *makeHeader(QWidget *parent, int *toggles, QPushButton **action = nullptr)
{
    auto *button = new QPushButton(QStringLiteral("Akcija"));
    if (action)
        *action = button;
    auto *header = new ViewerLibrarySectionHeader(QIcon(), new QLabel(QStringLiteral("Naslov")), { button }, false,
        QStringLiteral("home-section-cloud-toggle"), parent);
    QObject::connect(header, &ViewerLibrarySectionHeader::onToggle, [toggles] { ++*toggles; });
    return header;
}

TEST(LibrarySectionHeader, PutsItsActionsUnderTheTitleBelow720Pixels)
{
    int toggles = 0;
    QWidget host;
    ViewerLibrarySectionHeader *header = makeHeader(&host, &toggles);
    host.show();

    header->resize(720, 120);
    QCoreApplication::processEvents();
    EXPECT_TRUE(header->actionsInTitleRow());
    // One pixel less than 720 is enough to move the actions, so 720 itself still counts as wide.
    header->resize(719, 120);
    QCoreApplication::processEvents();
    EXPECT_FALSE(header->actionsInTitleRow());
    const QWidget *toggle = header->toggleButton();
    EXPECT_GT(toggle->mapTo(header, QPoint(0, 0)).y(), 20);
    // Right-aligned: the toggle ends near the header's right edge.
    EXPECT_GT(toggle->mapTo(header, QPoint(toggle->width(), 0)).x(), 719 - 30);
    header->resize(900, 120);
    QCoreApplication::processEvents();
    EXPECT_TRUE(header->actionsInTitleRow());
}

TEST(LibrarySectionHeader, TogglesFromItsBodyAndToggleButtonButNotFromAnAction)
{
    int toggles = 0;
    QWidget host;
    QPushButton *action = nullptr;
    ViewerLibrarySectionHeader *header = makeHeader(&host, &toggles, &action);
    header->resize(800, 60);
    host.show();
    QCoreApplication::processEvents();

    // A click on the header's free space and one on the toggle button count once each, so the
    // button's click does not reach the body a second time.
    QTest::mouseClick(header, Qt::LeftButton, {}, QPoint(300, 5));
    QTest::mouseClick(header->toggleButton(), Qt::LeftButton, {}, header->toggleButton()->rect().center());
    EXPECT_EQ(toggles, 2);
    // The button is outside the action's own area but inside its catcher.
    QWidget *catcher = action->parentWidget();
    // The corner of the catcher is beside the action, yet the count stays at 2: a near miss around
    // an action must not fold the section.
    QTest::mouseClick(catcher, Qt::LeftButton, {}, QPoint(0, 0));
    QTest::mouseClick(action, Qt::LeftButton, {}, action->rect().center());
    EXPECT_EQ(toggles, 2);

    EXPECT_EQ(header->toggleButton()->objectName(), QStringLiteral("home-section-cloud-toggle"));
    EXPECT_EQ(header->toggleButton()->toolTip(), QStringLiteral("Razširi razdelek"));
    // setExpanded sets the tick and the tooltip together; the tooltip names what a click would do
    // next, not the present state.
    header->setExpanded(true);
    EXPECT_EQ(header->toggleButton()->toolTip(), QStringLiteral("Skrči razdelek"));
    EXPECT_TRUE(header->toggleButton()->isChecked());
}

TEST(LibrarySectionPanel, EmitsATapForFreeSpaceOnly)
{
    auto *inside = new QPushButton(QStringLiteral("Gumb"));
    auto *column = new QWidget;
    auto *layout = new QVBoxLayout(column);
    layout->addWidget(inside);
    ViewerLibrarySectionPanel panel(column);
    int taps = 0;
    QObject::connect(&panel, &ViewerLibrarySectionPanel::onTap, [&] { ++taps; });
    panel.resize(300, 200);
    panel.show();
    QCoreApplication::processEvents();

    QTest::mouseClick(inside, Qt::LeftButton, {}, inside->rect().center());
    EXPECT_EQ(taps, 0);
    // The point (1, 1) falls in the layout's margin, where no child widget lies.
    QTest::mouseClick(column, Qt::LeftButton, {}, QPoint(1, 1));
    EXPECT_EQ(taps, 1);
}

// Host owns the card and is declared before it, so it exists when the card is built and deletes it
// at the end.
class ProjectCardTest : public ::testing::Test
{
protected:
    QWidget host;
    ViewerLibraryProjectCard *card = new ViewerLibraryProjectCard(QStringLiteral("cloud-project-p1"),
        new QLabel(QStringLiteral("značka")), new QWidget, QStringLiteral("Projekt"), nullptr, &host);
    int taps = 0;

    ProjectCardTest()
    {
        card->resize(260, 300);
        host.show();
    }

    void sendEnter()
    {
        // Only the event is delivered; the real pointer stays where it is, and the three positions
        // are the local, window and global ones.
        QEnterEvent event(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QCoreApplication::sendEvent(card, &event);
    }
    void sendLeave()
    {
        QEvent event(QEvent::Leave);
        QCoreApplication::sendEvent(card, &event);
    }
};

TEST_F(ProjectCardTest, AnInertCardNeverLooksHoveredOrPressedAndTakesNoFocus)
{
    EXPECT_EQ(card->surface()->objectName(), QStringLiteral("cloud-project-p1"));
    EXPECT_EQ(card->focusPolicy(), Qt::NoFocus);
    EXPECT_FALSE(card->testAttribute(Qt::WA_SetCursor));

    sendEnter();
    QTest::mousePress(card, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_FALSE(card->hovered());
    EXPECT_FALSE(card->pressed());
    EXPECT_EQ(card->surface()->look().depth, 1.0);
    QTest::mouseRelease(card, Qt::LeftButton, {}, QPoint(10, 10));
}

TEST_F(ProjectCardTest, AnEnabledCardFollowsThePointerAndTapsOnRelease)
{
    card->setOnTap([this] { ++taps; });
    EXPECT_EQ(card->focusPolicy(), Qt::StrongFocus);
    EXPECT_EQ(card->cursor().shape(), Qt::PointingHandCursor);

    sendEnter();
    EXPECT_TRUE(card->hovered());
    EXPECT_TRUE(card->surface()->look().highlighted);
    EXPECT_TRUE(card->surface()->look().lifted);
    // Depth tells the states apart: 1.0 at rest, 1.12 under the pointer, 0.72 while pressed, and
    // pressed wins although the pointer is still over the card.
    EXPECT_EQ(card->surface()->look().depth, 1.12);

    QTest::mousePress(card, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(card->pressed());
    EXPECT_EQ(card->surface()->look().depth, 0.72);
    QTest::mouseRelease(card, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(taps, 1);
    EXPECT_FALSE(card->pressed());

    // Leaving a pressed card clears both flags.
    QTest::mousePress(card, Qt::LeftButton, {}, QPoint(10, 10));
    sendLeave();
    EXPECT_FALSE(card->hovered());
    EXPECT_FALSE(card->pressed());
    EXPECT_EQ(card->surface()->look().depth, 1.0);
    // The press was dropped by the leave, so this release is no tap and the count stays at 1.
    QTest::mouseRelease(card, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_EQ(taps, 1);
}

TEST_F(ProjectCardTest, LosingItsTapActionClearsTheCardsState)
{
    card->setOnTap([this] { ++taps; });
    sendEnter();
    // Without a reason given the event carries Qt::OtherFocusReason, which shows the focus just as
    // the keyboard does.
    QFocusEvent focusIn(QEvent::FocusIn);
    QCoreApplication::sendEvent(card, &focusIn);
    EXPECT_TRUE(card->focused());
    EXPECT_TRUE(card->surface()->look().focused);

    card->setOnTap({});
    EXPECT_FALSE(card->hovered());
    EXPECT_FALSE(card->focused());
    EXPECT_FALSE(card->surface()->look().highlighted);
    EXPECT_EQ(card->focusPolicy(), Qt::NoFocus);
}

// The focus ring shows for the keyboard's focus only: a click (the right one that opens the menu
// included) gives focus without it, and a menu closing gives back what was shown before.
TEST_F(ProjectCardTest, OnlyTheKeyboardsFocusShowsAndAClosingMenuKeepsWhatWasShown)
{
    card->setOnTap([this] { ++taps; });
    // The order of the steps matters, for a popup or window reason repeats what was shown before
    // it. Popup focus after the mouse stays hidden, while after Tab it is shown.
    const struct
    {
        Qt::FocusReason reason;
        bool shown;
    } steps[] = {
        { Qt::MouseFocusReason, false },
        { Qt::PopupFocusReason, false },
        { Qt::TabFocusReason, true },
        { Qt::PopupFocusReason, true },
        { Qt::ActiveWindowFocusReason, true },
        { Qt::MouseFocusReason, false },
        { Qt::ActiveWindowFocusReason, false },
        { Qt::BacktabFocusReason, true },
    };
    for (const auto &step : steps) {
        // Losing the focus hides the ring whatever the reason, so the card has to remember the
        // earlier state for the next focus in.
        QFocusEvent out(QEvent::FocusOut, step.reason);
        QCoreApplication::sendEvent(card, &out);
        EXPECT_FALSE(card->surface()->look().focused);
        QFocusEvent in(QEvent::FocusIn, step.reason);
        QCoreApplication::sendEvent(card, &in);
        EXPECT_EQ(card->focused(), step.shown) << int(step.reason);
        EXPECT_EQ(card->surface()->look().focused, step.shown) << int(step.reason);
    }
}

TEST_F(ProjectCardTest, AMenuOrADialogTakingThePointerClearsTheHover)
{
    card->setOnTap([this] { ++taps; });
    sendEnter();
    ASSERT_TRUE(card->hovered());
    QMenu menu;
    menu.addAction(QStringLiteral("Zgodovina"));
    menu.popup(card->mapToGlobal(QPoint(20, 20)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return menu.isVisible(); }, 60000));
    EXPECT_FALSE(card->hovered());
    EXPECT_FALSE(card->surface()->look().lifted);
    menu.close();

    sendEnter();
    ASSERT_TRUE(card->hovered());
    QDialog dialog(&host);
    dialog.show();
    // No events are processed in between, so the hover must end while the dialog is being shown.
    EXPECT_FALSE(card->hovered());
    dialog.close();

    // A tooltip takes nothing from the pointer.
    sendEnter();
    QLabel tip(QStringLiteral("datum"), nullptr, Qt::ToolTip);
    tip.show();
    EXPECT_TRUE(card->hovered());
}

// The relief shadow fades out below and to the right of the surface instead of being cut square by the
// card's own edges.
TEST(LibraryProjectCardShadow, FadesOutInsideTheCardBelowAndToTheRight)
{
    QWidget page;
    page.setAutoFillBackground(true);
    auto *column = new QVBoxLayout(&page);
    column->setContentsMargins(0, 0, 0, 0);
    auto *card = new ViewerLibraryProjectCard(
        QStringLiteral("shared-project-p1"), nullptr, new QWidget, QStringLiteral("Projekt"), nullptr);
    column->addWidget(card, 0, Qt::AlignLeft | Qt::AlignTop);
    column->addStretch(1);
    page.resize(400, 420);
    page.show();
    // Showing the page and laying it out can post further events, so one round may not settle
    // everything.
    for (int round = 0; round < 4; ++round)
        QCoreApplication::processEvents();
    const QImage image = page.grab().toImage();
    // QRect::right is the last pixel inside, so right + 2 is the second pixel outside the surface.
    const QRect box(card->surface()->mapTo(&page, QPoint(0, 0)), card->surface()->size());
    const QRect room(card->mapTo(&page, QPoint(0, 0)), card->size());
    ASSERT_LT(box.right() + 3, page.width());
    ASSERT_LT(box.bottom() + 3, page.height());
    // The page's far corner lies clear of the card and gives the plain background colour to
    // compare with.
    const QColor ground = image.pixelColor(page.width() - 1, page.height() - 1);
    // Shadow beside the right edge and below the bottom edge, near the lower right corner.
    EXPECT_LT(image.pixelColor(box.right() + 2, box.bottom() - 20).lightness(), ground.lightness());
    EXPECT_LT(image.pixelColor(box.right() - 20, box.bottom() + 2).lightness(), ground.lightness());
    const auto faded = [&](QPoint at) {
        const QColor c = image.pixelColor(at);
        return std::abs(c.red() - ground.red()) <= 3 && std::abs(c.green() - ground.green()) <= 3
            && std::abs(c.blue() - ground.blue()) <= 3;
    };
    // Down to the ground where the card's box ends.
    EXPECT_TRUE(faded(QPoint(room.right(), box.bottom() - 20)));
    EXPECT_TRUE(faded(QPoint(box.right() - 20, room.bottom())));
    EXPECT_TRUE(faded(room.bottomRight()));
    EXPECT_LE(room.right() - box.right(), 12);
    EXPECT_LE(room.bottom() - box.bottom(), 12);
}

TEST(LibraryProjectOrigin, CarriesItsTooltip)
{
    ViewerLibraryProjectOrigin origin(QIcon(), QStringLiteral("Projekt v oblaku"));
    EXPECT_EQ(origin.toolTip(), QStringLiteral("Projekt v oblaku"));
}

TEST(ElidedLabel, CutsTheLastAllowedLineWithAnEllipsis)
{
    ViewerElidedLabel label(QStringLiteral("ena dva tri štiri pet šest sedem osem devet deset"), 2);
    const int lineHeight = QFontMetrics(label.font()).height();
    // At 60 pixels the text needs more than two lines and is held at two; at 2000 it fits on one.
    EXPECT_EQ(label.heightForWidth(60), 2 * lineHeight);
    EXPECT_EQ(label.heightForWidth(2000), lineHeight);
}

} // namespace
