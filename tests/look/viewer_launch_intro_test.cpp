/*
 * Runs the launch intro in real widgets: an animated overlay plays above the application, keeps
 * mouse, focus and screen readers out while it runs, then hands the window back. The fixture
 * builds a small application, wraps it in the intro and shows it; most tests then move the
 * animation's clock by hand instead of waiting. They check several ways to the finished state,
 * such as the end of the timeline, Escape, the skip button and reduced motion. The motion setting
 * is chosen before the intro is built.
 */
#include "src/look/viewer_launch_intro.h"

#include "src/look/viewer_brand_mark.h"
#include "tests/support/reduced_motion_scope.h"
#include "theme/viewer_keyboard_focus.h"

#include <QAbstractAnimation>
#include <QAccessible>
#include <QApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>

namespace {

// An application of our own: a top bar with the destination holding a lockup, and a button below.
class LaunchIntro : public testing::Test
{
protected:
    // Wraps a new application in a new intro without showing it. `size` is that of the whole
    // window, from which the tests work out the centre. Without a destination, `lockup` and
    // `destination` keep their earlier values, null in a fresh fixture. A second call replaces the
    // intro, so pointers found in the first one must not be used afterwards.
    void build(bool enabled, bool withDestination = true, QSize size = { 1000, 640 })
    {
        auto *application = new QWidget;
        auto *column = new QVBoxLayout(application);
        column->setContentsMargins(20, 16, 20, 16);
        if (withDestination) {
            auto *bar = new QHBoxLayout;
            lockup = new ViewerBrandLockup;
            lockup->setObjectName(QStringLiteral("viewer-brand-lockup"));
            destination = new ViewerLaunchDestination(lockup);
            bar->addWidget(destination);
            bar->addStretch();
            column->addLayout(bar);
        }
        button = new QPushButton(QStringLiteral("Odpri projekt"));
        column->addWidget(button);
        column->addStretch();
        intro = std::make_unique<ViewerLaunchIntro>(application, enabled);
        intro->resize(size);
    }

    void show()
    {
        // Showing alone can leave posted events waiting; the tests read geometry and focus right
        // after this call, so the queue is emptied here.
        intro->show();
        QApplication::processEvents();
    }

    QWidget *overlay() const { return intro->findChild<QWidget *>(QStringLiteral("viewer-launch-intro")); }

    std::unique_ptr<ViewerLaunchIntro> intro;
    ViewerLaunchDestination *destination = nullptr;
    ViewerBrandLockup *lockup = nullptr;
    QPushButton *button = nullptr;
};

TEST_F(LaunchIntro, PlaysOverTheApplicationWhileTheTopBarLockupWaits)
{
    ReducedMotionScope motion(false);
    build(true);
    show();
    EXPECT_EQ(intro->state(), ViewerLaunchIntro::State::running);
    EXPECT_TRUE(intro->isCovering());
    ASSERT_NE(overlay(), nullptr);
    EXPECT_TRUE(overlay()->isVisible());
    EXPECT_TRUE(overlay()->hasFocus());
    EXPECT_FALSE(lockup->isVisible());
    // The hidden lockup keeps its place in the top bar.
    EXPECT_GE(destination->width(), 180);
    EXPECT_NE(intro->findChild<ViewerBrandLockup *>(QStringLiteral("viewer-launch-docking-brand")), nullptr);
}

TEST_F(LaunchIntro, ClicksDoNotReachTheApplicationWhileItPlays)
{
    ReducedMotionScope motion(false);
    build(true);
    show();
    // childAt() takes a position in the coordinates of the widget it is called on, and returns the
    // deepest visible child there, so the hit may be something inside the overlay.
    const QPoint onButton = button->mapTo(intro.get(), button->rect().center());
    QWidget *hit = intro->childAt(onButton);
    ASSERT_NE(hit, nullptr);
    EXPECT_NE(hit, button);
    EXPECT_TRUE(hit == overlay() || overlay()->isAncestorOf(hit));
}

// Every object a screen reader reaches by walking down from `root`'s accessible interface.
std::set<QObject *> accessiblyReachable(QWidget *root)
{
    std::set<QObject *> reached;
    const std::function<void(QAccessibleInterface *)> walk = [&](QAccessibleInterface *face) {
        // An insert that adds nothing means the object was met before, which ends this branch and
        // keeps the walk from looping.
        if (!face || !reached.insert(face->object()).second)
            return;
        for (int i = 0; i < face->childCount(); ++i)
            walk(face->child(i));
    };
    walk(QAccessible::queryAccessibleInterface(root));
    return reached;
}

TEST_F(LaunchIntro, ScreenReadersAndTheFocusDoNotReachTheApplicationWhileItPlays)
{
    ReducedMotionScope motion(false);
    build(true);
    show();
    // The holder is the widget directly above the application. Its interface cuts the branch: it
    // reports itself invisible and without children, so a walk from the intro does not get to the
    // button.
    QWidget *holder = intro->child()->parentWidget();
    ASSERT_NE(holder, nullptr);
    QAccessibleInterface *held = QAccessible::queryAccessibleInterface(holder);
    ASSERT_NE(held, nullptr);
    EXPECT_TRUE(held->state().invisible);
    EXPECT_EQ(held->childCount(), 0);
    const std::set<QObject *> whilePlaying = accessiblyReachable(intro.get());
    EXPECT_FALSE(whilePlaying.contains(button));
    EXPECT_FALSE(whilePlaying.contains(intro->child()));
    EXPECT_TRUE(whilePlaying.contains(intro->findChild<QPushButton *>(QStringLiteral("viewer-launch-skip"))));
    // Asked directly, the button's holder does not own it.
    EXPECT_EQ(held->indexOfChild(QAccessible::queryAccessibleInterface(intro->child())), -1);

    button->setFocus(Qt::OtherFocusReason);
    QApplication::processEvents();
    EXPECT_FALSE(button->hasFocus());
    EXPECT_TRUE(overlay()->hasFocus());

    intro->finish();
    // `held` was fetched while the intro played, so the same interface has to answer with the new
    // state.
    EXPECT_FALSE(held->state().invisible);
    EXPECT_TRUE(accessiblyReachable(intro.get()).contains(button));
    button->setFocus(Qt::OtherFocusReason);
    EXPECT_TRUE(button->hasFocus());
}

// As the intro goes, Qt hands its focus on as a Tab press would; with no key pressed, no ring shows
// until the first one.
TEST_F(LaunchIntro, TheFocusHandedOnAtItsEndShowsNoRingUntilAKeyIsPressed)
{
    installViewerKeyboardFocus(*qApp);
    ReducedMotionScope motion(false);
    build(true);
    // A second button gives Tab somewhere to go, whichever of the two is handed the focus first.
    auto *second = new QPushButton(QStringLiteral("Nastavitve"), button->parentWidget());
    button->parentWidget()->layout()->addWidget(second);
    show();
    intro->activateWindow();
    QApplication::setActiveWindow(intro.get());
    // A pointer press ends whatever keyboard use came before.
    QTest::mouseClick(overlay(), Qt::LeftButton, {}, QPoint(4, 4));
    intro->animation()->setCurrentTime(700);
    overlay()->setFocus(Qt::OtherFocusReason);
    // The focus has to be inside the overlay here, or finish() would have none to hand on and the
    // checks below would prove nothing.
    ASSERT_TRUE(overlay()->isAncestorOf(QApplication::focusWidget()) || overlay()->hasFocus());

    intro->finish();
    QApplication::processEvents();
    QWidget *handed = QApplication::focusWidget();
    ASSERT_NE(handed, nullptr);
    EXPECT_FALSE(overlay()->isAncestorOf(handed));
    EXPECT_EQ(viewerFocusRingTarget(), nullptr);

    QTest::keyClick(handed, Qt::Key_Tab);
    QWidget *tabbed = QApplication::focusWidget();
    ASSERT_TRUE(tabbed == button || tabbed == second);
    EXPECT_EQ(viewerFocusRingTarget(), tabbed);
}

TEST_F(LaunchIntro, IsSkippedWhenMotionIsReduced)
{
    ReducedMotionScope motion(true);
    build(true);
    show();
    EXPECT_EQ(intro->state(), ViewerLaunchIntro::State::finished);
    EXPECT_FALSE(overlay()->isVisible());
    EXPECT_TRUE(lockup->isVisible());
    EXPECT_EQ(intro->animation()->state(), QAbstractAnimation::Stopped);
    EXPECT_EQ(intro->childAt(button->mapTo(intro.get(), button->rect().center())), button);
}

TEST_F(LaunchIntro, IsNeverShownWhenDisabled)
{
    // Motion is allowed here, so the flag given to the constructor is what keeps the intro from
    // playing.
    ReducedMotionScope motion(false);
    build(false);
    show();
    EXPECT_EQ(intro->state(), ViewerLaunchIntro::State::finished);
    EXPECT_FALSE(overlay()->isVisible());
    EXPECT_TRUE(lockup->isVisible());
    EXPECT_EQ(intro->animation()->state(), QAbstractAnimation::Stopped);
}

TEST_F(LaunchIntro, EscapeFinishesItAtOnce)
{
    ReducedMotionScope motion(false);
    build(true);
    show();
    intro->animation()->setCurrentTime(700);
    QTest::keyClick(overlay(), Qt::Key_Escape);
    EXPECT_EQ(intro->state(), ViewerLaunchIntro::State::finished);
    EXPECT_FALSE(overlay()->isVisible());
    EXPECT_TRUE(lockup->isVisible());
    EXPECT_EQ(intro->animation()->state(), QAbstractAnimation::Stopped);
}

TEST_F(LaunchIntro, SkipButtonFinishesIt)
{
    ReducedMotionScope motion(false);
    build(true);
    show();
    auto *skip = intro->findChild<QPushButton *>(QStringLiteral("viewer-launch-skip"));
    ASSERT_NE(skip, nullptr);
    EXPECT_EQ(skip->text(), QStringLiteral("Preskoči"));
    skip->click();
    EXPECT_EQ(intro->state(), ViewerLaunchIntro::State::finished);
    EXPECT_TRUE(lockup->isVisible());
}

TEST_F(LaunchIntro, EndsWhenMotionBecomesReducedAndPlaysOnlyOnce)
{
    ReducedMotionScope motion(false);
    build(true);
    show();
    MotionPolicy::instance().setReducedMotion(true);
    EXPECT_EQ(intro->state(), ViewerLaunchIntro::State::finished);
    // Motion is allowed again before the second showing; otherwise the reduced setting, and not
    // the rule of playing once, could explain the finished state.
    MotionPolicy::instance().setReducedMotion(false);
    intro->hide();
    show();
    EXPECT_EQ(intro->state(), ViewerLaunchIntro::State::finished);
    EXPECT_EQ(intro->animation()->state(), QAbstractAnimation::Stopped);
}

TEST_F(LaunchIntro, CompletingTheTimelineUncoversTheApplication)
{
    ReducedMotionScope motion(false);
    build(true);
    show();
    // Setting the clock to the full duration makes Qt stop the animation inside this call, so the
    // finished state can be read at once.
    intro->animation()->setCurrentTime(int(ViewerLaunchIntro::duration.count()));
    EXPECT_EQ(intro->state(), ViewerLaunchIntro::State::finished);
    EXPECT_TRUE(lockup->isVisible());
}

TEST_F(LaunchIntro, LockupFliesFromTheCentreIntoTheDestination)
{
    ReducedMotionScope motion(false);
    build(true);
    show();
    intro->animation()->setCurrentTime(0);
    // The start is centred in the 1000 by 640 window: (1000 - 280) / 2 = 360 and (640 - 70) / 2 =
    // 285.
    EXPECT_EQ(intro->dockingRect(), QRectF(360, 285, 280, 70));
    const QRectF target(QPointF(destination->mapTo(intro.get(), QPoint(0, 0))), QSizeF(destination->size()));
    ASSERT_TRUE(intro->destinationRect());
    EXPECT_EQ(*intro->destinationRect(), target);
    // 0.96 of 3600 ms is 3456 ms; int() cuts off any fraction, so the added 1 puts the clock at or
    // past that point, where the flight has landed.
    intro->animation()->setCurrentTime(int(0.96 * 3600) + 1);
    EXPECT_EQ(intro->dockingRect(), target);
    EXPECT_EQ(intro->dockingLockup()->geometry(), target.toAlignedRect());
    EXPECT_EQ(intro->dockingLockup()->contentAlignment(), -1);
}

TEST_F(LaunchIntro, WithoutADestinationTheLockupStaysInTheCentre)
{
    ReducedMotionScope motion(false);
    build(true, false);
    show();
    intro->animation()->setCurrentTime(3400);
    EXPECT_EQ(intro->dockingRect(), QRectF(360, 285, 280, 70));
}

TEST_F(LaunchIntro, NarrowWindowsStartTheFlightNarrower)
{
    ReducedMotionScope motion(false);
    struct Case
    {
        int width;
        double startWidth;
        bool wordMark;
    };
    // The starting width leaves 48 pixels of the window free: 300 - 48 = 252 and 200 - 48 = 152.
    // In the 1000 pixel window of the other tests it is 280, so it does not grow without limit.
    // The word mark is dropped somewhere between 252 and 152.
    for (const Case &c : { Case { 300, 252, true }, Case { 200, 152, false } }) {
        build(true, true, QSize(c.width, 500));
        show();
        intro->animation()->setCurrentTime(0);
        EXPECT_EQ(intro->dockingRect().width(), c.startWidth) << c.width;
        EXPECT_EQ(intro->dockingLockup()->showsWordMark(), c.wordMark) << c.width;
    }
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject
{
public:
    int paints = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return QObject::eventFilter(watched, event);
    }
};

// While the overlay's background is whole it hides the application, which is then not painted under
// it; once the background fades, or the intro ends, the application is painted again.
TEST_F(LaunchIntro, TheApplicationIsPaintedOnlyWhereTheOverlayLetsItShow)
{
    ReducedMotionScope motion(false);
    build(true);
    intro->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(intro.get()));
    // While paused, the clock stays where the loop puts it, so time passing before the repaint
    // cannot move the fade.
    intro->animation()->pause();
    PaintCounter counter;
    button->installEventFilter(&counter);

    struct Case
    {
        double fraction; // of the timeline
        bool painted;
    };
    // The background is still whole at 0.67 and lets the application through at 0.8, so the fade
    // begins between them.
    for (const Case &c : { Case { 0.0, false }, Case { 0.5, false }, Case { 0.67, false }, Case { 0.8, true } }) {
        SCOPED_TRACE(c.fraction);
        intro->animation()->setCurrentTime(int(c.fraction * double(ViewerLaunchIntro::duration.count())));
        // Zeroed after the seek; repaint() paints before it returns, so the count belongs to this
        // frame.
        counter.paints = 0;
        intro->repaint();
        EXPECT_EQ(counter.paints > 0, c.painted);
    }

    intro->finish();
    counter.paints = 0;
    intro->repaint();
    EXPECT_GT(counter.paints, 0);
}

TEST(LaunchIntroTimeline, PhasesEaseInAndOutBetweenTheirEnds)
{
    // Outside 0.2 to 0.4 the value is held at 0 or 1, and halfway, at 0.3, it is one half. At
    // 0.25, a quarter of the way, easing in keeps it below the linear 0.25.
    EXPECT_DOUBLE_EQ(ViewerLaunchIntro::phase(0.1, 0.2, 0.4), 0);
    EXPECT_NEAR(ViewerLaunchIntro::phase(0.3, 0.2, 0.4), 0.5, 1e-9);
    EXPECT_DOUBLE_EQ(ViewerLaunchIntro::phase(0.5, 0.2, 0.4), 1);
    EXPECT_LT(ViewerLaunchIntro::phase(0.25, 0.2, 0.4), 0.25);
}

TEST(LaunchDestination, ShowsItsChildWithoutAnIntro)
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *child = new ViewerBrandLockup;
    // There is no intro here to bring the lockup back, so the destination must leave its child
    // visible by itself.
    layout->addWidget(new ViewerLaunchDestination(child));
    window.show();
    EXPECT_TRUE(child->isVisible());
}

} // namespace
