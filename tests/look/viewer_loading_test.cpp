/*
 * Checks the loading marks from their numbers up to the screen. A progress is made finite and
 * turned into text, the painter turns it, or a time in the cycle, into a drawn fraction and a
 * fade, and the widgets animate that painter while they are shown. The painter tests draw into
 * images and read single pixels; the widget tests watch timers, paint events and accessible text.
 * A known progress or reduced motion gives a still picture, so neither keeps the animation
 * running.
 */
#include "src/look/viewer_loading.h"

#include "tests/support/color_assertions.h"
#include "tests/support/reduced_motion_scope.h"

#include <QAccessible>
#include <QApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

TEST(ViewerLoadingProgress, IsMadeFiniteAndAnnouncedAsARoundedPercentage)
{
    struct Case
    {
        double progress;
        double finite;
        const char *text;
    };
    // 0.426 is 42.6 %, shown as 43, and 0.005 is half a percent, rounded up to 1. Finite values
    // are clamped to the range 0 to 1, whereas positive infinity becomes 0 like NaN, not a full
    // bar.
    const Case cases[] = {
        { 0.426, 0.426, "43 %" },
        { 0.5, 0.5, "50 %" },
        { 0.005, 0.005, "1 %" },
        { 1.7, 1, "100 %" },
        { -0.2, 0, "0 %" },
        { nan, 0, "0 %" },
        { infinity, 0, "0 %" },
        { -infinity, 0, "0 %" },
    };
    for (const Case &c : cases) {
        EXPECT_DOUBLE_EQ(viewerFiniteProgress(c.progress), c.finite) << c.progress;
        EXPECT_EQ(viewerProgressText(c.progress), QString::fromUtf8(c.text)) << c.progress;
    }
}

TEST(ZorvelLoadingPainter, DrawsTheOutlineInTheFirst72PercentAndFadesInTheLast18)
{
    // The outline grows from t = 0 to 0.72, so t = 0.36 gives 0.36 / 0.72 = 0.5. The fade runs
    // from 0.82 to 1, so at 0.91 half is left: (1 - 0.91) / 0.18 = 0.5.
    const ZorvelLoadingPainter at36 { .t = 0.36 };
    EXPECT_NEAR(at36.drawnFraction(), 0.5, 1e-9);
    EXPECT_DOUBLE_EQ(at36.fade(), 1);
    EXPECT_DOUBLE_EQ((ZorvelLoadingPainter { .t = 0.72 }.drawnFraction()), 1);
    EXPECT_DOUBLE_EQ((ZorvelLoadingPainter { .t = 0.82 }.fade()), 1);
    EXPECT_NEAR((ZorvelLoadingPainter { .t = 0.91 }.fade()), 0.5, 1e-9);
    EXPECT_NEAR((ZorvelLoadingPainter { .t = 1 }.fade()), 0, 1e-9);
}

TEST(ZorvelLoadingPainter, StandsStillWithAProgressOrReducedMotion)
{
    // t = 0.95 lies inside the fade, to show that both cases ignore the time: the outline is whole
    // under reduced motion, or equal to the progress, and the fade stays at 1.
    const ZorvelLoadingPainter still { .t = 0.95, .reduceMotion = true };
    EXPECT_DOUBLE_EQ(still.drawnFraction(), 1);
    EXPECT_DOUBLE_EQ(still.fade(), 1);
    const ZorvelLoadingPainter known { .progress = 0.3, .t = 0.95 };
    EXPECT_DOUBLE_EQ(known.drawnFraction(), 0.3);
    EXPECT_DOUBLE_EQ(known.fade(), 1);
}

TEST(ZorvelLoadingPainter, StrokeWidthsFollowTheArea)
{
    // These widths fit 0.043 of the shorter side, held between 1.4 and 3.2: 50 * 0.043 = 2.15,
    // while 18 would give 0.774 and 100 would give 4.3. The bar's stroke is its height, up to 3.
    EXPECT_DOUBLE_EQ(ZorvelLoadingPainter::emblemStrokeWidth({ 18, 18 }), 1.4);
    EXPECT_DOUBLE_EQ(ZorvelLoadingPainter::emblemStrokeWidth({ 100, 100 }), 3.2);
    EXPECT_NEAR(ZorvelLoadingPainter::emblemStrokeWidth({ 50, 60 }), 2.15, 1e-9);
    EXPECT_DOUBLE_EQ(ZorvelLoadingPainter::barStrokeWidth({ 200, 2 }), 2);
    EXPECT_DOUBLE_EQ(ZorvelLoadingPainter::barStrokeWidth({ 200, 10 }), 3);
}

QImage paint(const ZorvelLoadingPainter &painter, QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels; without this the alpha checks could read leftovers.
    image.fill(Qt::transparent);
    QPainter p(&image);
    painter.paint(p, QSizeF(size));
    return image;
}

TEST(ZorvelLoadingPainter, BarDrawsTheFractionOverAFaintTrack)
{
    const QImage half = paint({ .progress = 0.5, .bar = true }, QSize(200, 3));
    // The active line runs from 1.5 to 100 (its round cap to 101.5), the track to the end.
    EXPECT_EQ(half.pixelColor(50, 1).alpha(), 255);
    // Columns 98 and 104 lie close to the end of the active line on either side, so an end that is
    // a few pixels off is caught.
    EXPECT_EQ(half.pixelColor(98, 1).alpha(), 255);
    EXPECT_TRUE(colorNear(half.pixelColor(150, 1), withOpacity(ZorvelLoadingPainter::defaultColor, 0.14), 3));
    EXPECT_TRUE(colorNear(half.pixelColor(104, 1), withOpacity(ZorvelLoadingPainter::defaultColor, 0.14), 3));

    const QImage empty = paint({ .progress = viewerFiniteProgress(nan), .bar = true }, QSize(200, 3));
    EXPECT_TRUE(colorNear(empty.pixelColor(50, 1), withOpacity(ZorvelLoadingPainter::defaultColor, 0.14), 3));
}

TEST(ZorvelLoadingPainter, BarIsCentredInATallArea)
{
    const QImage tall = paint({ .progress = 1, .bar = true }, QSize(100, 10));
    // The stroke is 3 thick and centred on y = 5, so it covers 3.5 to 6.5: row 5 is solid, and
    // rows 1 and 8 stay clear.
    EXPECT_EQ(tall.pixelColor(50, 5).alpha(), 255);
    EXPECT_EQ(tall.pixelColor(50, 1).alpha(), 0);
    EXPECT_EQ(tall.pixelColor(50, 8).alpha(), 0);
}

TEST(ZorvelLoadingPainter, DrawsNothingInAnEmptyArea)
{
    QImage image(10, 10, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    ZorvelLoadingPainter {}.paint(p, QSizeF(0, 10));
    p.end();
    EXPECT_EQ(image.pixelColor(5, 5).alpha(), 0);
}

TEST(ZorvelLoadingPainter, ReducedMotionShowsTheWholeOutlineAndMeasurement)
{
    const QImage still = paint({ .t = 0, .reduceMotion = true, .color = QColor(Qt::black) }, QSize(100, 100));
    // Both images are taken at t = 0, where the moving outline has not begun, so the difference
    // comes from the reduced motion flag alone.
    const QImage start = paint({ .t = 0, .color = QColor(Qt::black) }, QSize(100, 100));
    // The line under the emblem at y = 0.91, halfway along: measured (darker) only when still.
    auto line = [](const QImage &image) { return image.pixelColor(52, 90).alpha() + image.pixelColor(52, 91).alpha(); };
    // Adding up rows 90 and 91 catches the line even when its edge splits it between the two.
    EXPECT_GT(line(still), line(start) + 80);
    // The outline is drawn whole: the middle of the top bar's upper edge.
    EXPECT_GT(still.pixelColor(56, 18).alpha(), start.pixelColor(56, 18).alpha() + 80);
}

class ViewerLoadingWidgets : public testing::Test
{
protected:
    QWidget host;
};

TEST_F(ViewerLoadingWidgets, CarryTheirLabelAndProgressForScreenReaders)
{
    ViewerLoadingBar bar(0.426, 3, QStringLiteral("Nalaganje"));
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(&bar);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Nalaganje"));
    EXPECT_EQ(accessible->text(QAccessible::Value), QStringLiteral("43 %"));
    // The interface fetched earlier is kept, so it has to read the new value from the bar when
    // asked.
    bar.setProgress(infinity);
    EXPECT_EQ(accessible->text(QAccessible::Value), QStringLiteral("0 %"));

    ViewerLoadingIndicator indicator(18, std::nullopt, QStringLiteral("Nalagam podatke"));
    QAccessibleInterface *spinner = QAccessible::queryAccessibleInterface(&indicator);
    EXPECT_EQ(spinner->text(QAccessible::Name), QStringLiteral("Nalagam podatke"));
    EXPECT_EQ(spinner->text(QAccessible::Value), QString());
}

TEST_F(ViewerLoadingWidgets, IndicatorIsASquareAndTheBarFillsTheWidth)
{
    auto *layout = new QVBoxLayout(&host);
    auto *indicator = new ViewerLoadingIndicator(32);
    auto *bar = new ViewerLoadingBar(std::nullopt, 2);
    layout->addWidget(indicator);
    layout->addWidget(bar);
    host.resize(300, 100);
    host.show();
    QApplication::processEvents();
    EXPECT_EQ(indicator->size(), QSize(32, 32));
    EXPECT_EQ(bar->height(), 2);
    EXPECT_EQ(bar->width(), 300 - layout->contentsMargins().left() - layout->contentsMargins().right());
}

TEST_F(ViewerLoadingWidgets, IndeterminateElementsAnimateWhileShownUnlessMotionIsReduced)
{
    ReducedMotionScope motion(false);
    auto *indicator = new ViewerLoadingIndicator(32, std::nullopt, {}, &host);
    auto *determinate = new ViewerLoadingBar(0.4, 3, {}, &host);
    // Construction alone does not start the animation; being shown does, and being hidden stops
    // it. The motion setting may also change while the widget is on screen, and then the drawing
    // turns whole at once.
    EXPECT_FALSE(indicator->isAnimating());
    host.show();
    EXPECT_TRUE(indicator->isAnimating());
    EXPECT_FALSE(determinate->isAnimating());

    MotionPolicy::instance().setReducedMotion(true);
    EXPECT_FALSE(indicator->isAnimating());
    EXPECT_DOUBLE_EQ(indicator->painterValues().drawnFraction(), 1);
    EXPECT_DOUBLE_EQ(indicator->painterValues().fade(), 1);

    MotionPolicy::instance().setReducedMotion(false);
    EXPECT_TRUE(indicator->isAnimating());
    host.hide();
    EXPECT_FALSE(indicator->isAnimating());
}

TEST_F(ViewerLoadingWidgets, UnderReducedMotionTheIndicatorStandsStill)
{
    ReducedMotionScope motion(true);
    auto *indicator = new ViewerLoadingIndicator(32, std::nullopt, {}, &host);
    host.show();
    const QImage first = indicator->grab().toImage();
    QApplication::processEvents();
    EXPECT_FALSE(indicator->isAnimating());
    EXPECT_EQ(indicator->grab().toImage(), first);
}

// What a loading element's wakes and paints were, in order.
struct WakesAndPaints : QObject
{
    explicit WakesAndPaints(ViewerLoadingCanvas *canvas)
        : canvas(canvas)
    {
        canvas->installEventFilter(this);
        canvas->findChild<QTimer *>()->installEventFilter(this);
    }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == canvas && event->type() == QEvent::Paint) {
            // A filter runs before the widget's own handler, so these are the values the frame is
            // about to be drawn with, and the rectangle is the stretch due for repainting. In
            // `order`, P marks a paint and W a timer wake.
            painted.append({ canvas->painterValues(), static_cast<QPaintEvent *>(event)->rect() });
            order.append(u'P');
        } else if (watched != canvas && event->type() == QEvent::Timer) {
            order.append(u'W');
        }
        // False passes the event on, so the canvas still paints and its timer still fires while
        // being watched.
        return false;
    }
    ViewerLoadingCanvas *canvas;
    QList<std::pair<ZorvelLoadingPainter, QRect>> painted;
    QString order;
};

// An indeterminate bar wakes only for a frame that draws something new, on a grid of frames of
// `frameInterval`, and a frame while its end moves repaints only the stretch it moved over.
TEST_F(ViewerLoadingWidgets, AWaitingBarWakesOnlyForANewFrameAndRepaintsWhatMoved)
{
    ReducedMotionScope motion(false);
    auto *layout = new QVBoxLayout(&host);
    auto *bar = new ViewerLoadingBar(std::nullopt, 3);
    layout->addWidget(bar);
    host.resize(800, 40);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    WakesAndPaints seen(bar);
    // A whole cycle and more.
    const int frames = int(ViewerLoadingCanvas::cycle / ViewerLoadingCanvas::frameInterval);
    // Frames that would look the same are not painted, so more paints than the cycle has frame
    // slots means that at least one whole cycle has gone by.
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.painted.size() > frames; }, 60000));
    const double grid = double(ViewerLoadingCanvas::frameInterval.count()) / double(ViewerLoadingCanvas::cycle.count());
    int narrow = 0;
    for (qsizetype i = 1; i < seen.painted.size(); ++i) {
        const auto &[values, rect] = seen.painted[i];
        // `grid` is one frame as a share of the cycle, so t divided by it must be a whole number,
        // give or take floating-point error.
        EXPECT_NEAR(values.t / grid, std::round(values.t / grid), 1e-9) << i;
        EXPECT_FALSE(values.drawsTheSameAs(seen.painted[i - 1].first)) << i;
        // Counts repaints narrower than half the bar. Frames in the fade change the whole line, so
        // the test below asks for more than a quarter of the slots and not for all of them.
        narrow += rect.width() * 2 < bar->width();
    }
    EXPECT_GT(narrow, frames / 4) << "frames that repainted less than half the bar";
    // Every wake but the first was for a frame that painted.
    EXPECT_FALSE(seen.order.mid(seen.order.indexOf(u'P')).contains(QStringLiteral("WW"))) << seen.order.toStdString();
}

// A bar scrolled out of view stops waking at its next frame, and goes on when it is painted again.
TEST_F(ViewerLoadingWidgets, AWaitingBarOutOfViewWaitsUntilItIsPaintedAgain)
{
    ReducedMotionScope motion(false);
    auto *layout = new QVBoxLayout(&host);
    auto *scroll = new QScrollArea;
    layout->addWidget(scroll);
    auto *content = new QWidget;
    // The content is far taller than the 200 pixel window, so scrolling to the end takes the bar
    // at y = 10 out of view.
    content->setFixedSize(300, 3000);
    auto *bar = new ViewerLoadingBar(std::nullopt, 3, {}, content);
    bar->setGeometry(0, 10, 300, 3);
    scroll->setWidget(content);
    host.resize(340, 200);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    auto *timer = bar->findChild<QTimer *>();
    ASSERT_TRUE(timer);
    ASSERT_TRUE(QTest::qWaitFor([&] { return timer->isActive(); }));

    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->isWaitingToBeShown(); }, 10000));
    EXPECT_FALSE(timer->isActive());
    // Waiting differs from stopped: the timer is off, but the bar still counts as animating, so a
    // later paint can set it going again.
    EXPECT_TRUE(bar->isAnimating());

    scroll->verticalScrollBar()->setValue(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bar->isWaitingToBeShown() && timer->isActive(); }, 10000));
}

TEST_F(ViewerLoadingWidgets, AProgressStopsTheAnimation)
{
    ReducedMotionScope motion(false);
    auto *bar = new ViewerLoadingBar(std::nullopt, 3, {}, &host);
    host.show();
    EXPECT_TRUE(bar->isAnimating());
    // A progress turns the waiting bar into a determinate one in place: the animation ends within
    // this call, and the accessible value follows.
    bar->setProgress(0.7);
    EXPECT_FALSE(bar->isAnimating());
    EXPECT_EQ(bar->accessibleValue(), QStringLiteral("70 %"));
}

} // namespace
