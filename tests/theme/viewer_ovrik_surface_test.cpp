/*
 * Checks how surfaces of four elevations look, in three ways. The first tests compare decorations
 * computed from a plain look value, with no widget involved. The fixture tests then place a
 * surface on a clay host, grab the host and probe pixels beside and inside the surface. The
 * remaining ones cover animation, repainting of content, tall surfaces and the shared cache of
 * blurred shadows and edges. The application's theme is shared by the widget tests, so a test that
 * needs a certain brightness has to set it, or rely on the fixture putting the light one back.
 */
#include "theme/viewer_ovrik_surface.h"

#include "tests/support/color_assertions.h"
#include "tests/support/event_count.h"
#include "tests/support/reduced_motion_scope.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_ovrik_theme.h"

#include <QApplication>

#include <functional>

#include <gtest/gtest.h>

namespace {

using C = ViewerOvrikColors;
using E = ViewerOvrikElevation;

// Leaves depth, opacity and the state flags at their defaults, so a test that changes one field
// afterwards sees the effect of that field alone.
ViewerOvrikSurfaceLook look(E elevation)
{
    return { .radius = 20, .elevation = elevation };
}

// The rows of the table stack states on purpose: a relief surface has a paper border at 0.72,
// highlighting turns it into indigo at 0.44, and adding focus to the same look gives full indigo.
// The width stays 1 throughout, so a state change never shifts the outline.
TEST(ViewerOvrikNeumorphism, BordersFollowFocusThenHighlightThenElevation)
{
    struct Case
    {
        ViewerOvrikSurfaceLook look;
        QColor border;
    };
    const Case cases[] = {
        { { .elevation = E::inset }, withOpacity(C::paper, 0.48) },
        { { .elevation = E::basePlate }, withOpacity(C::paper, 0.54) },
        { { .elevation = E::relief }, withOpacity(C::paper, 0.72) },
        { { .elevation = E::raised }, withOpacity(C::paper, 0.7) },
        { { .elevation = E::raised, .lifted = true }, withOpacity(C::paper, 0.86) },
        { { .elevation = E::relief, .highlighted = true }, withOpacity(C::indigo, 0.44) },
        { { .elevation = E::relief, .highlighted = true, .focused = true }, C::indigo },
    };
    for (const Case &c : cases) {
        const ViewerOvrikDecoration decoration = ViewerOvrikNeumorphism::decoration(c.look);
        EXPECT_EQ(decoration.border.color, c.border) << toString(c.look.elevation).toStdString();
        EXPECT_EQ(decoration.border.width, 1);
    }
}

// Depth multiplies offset and blur but leaves the spread and the colours alone. At 1.2 the light
// shadow moves from -7 to -8.4 and its blur grows from 18 to 21.6, while its spread remains -5.
// The order matters too, as lists are compared: paper first, then stone.
TEST(ViewerOvrikNeumorphism, RaisedSurfacesCastALightAndADarkShadowScaledByTheDepth)
{
    ViewerOvrikSurfaceLook raised = look(E::raised);
    raised.depth = 1.2;
    const QList<ViewerOvrikBoxShadow> expected {
        { withOpacity(C::paper, 0.84), { -7 * 1.2, -7 * 1.2 }, 18 * 1.2, -5 },
        { withOpacity(C::stone, 0.18), { 8 * 1.2, 9 * 1.2 }, 22 * 1.2, -6 },
    };
    EXPECT_EQ(ViewerOvrikNeumorphism::decoration(raised).shadows, expected);

    // Lifting swaps in a larger and stronger pair instead of adding shadows, and the depth of 1.2
    // still applies: the light offset becomes -12 and its blur 33.6.
    raised.lifted = true;
    const QList<ViewerOvrikBoxShadow> lifted {
        { withOpacity(C::paper, 0.96), { -10 * 1.2, -10 * 1.2 }, 28 * 1.2, -6 },
        { withOpacity(C::stone, 0.28), { 13 * 1.2, 14 * 1.2 }, 32 * 1.2, -7 },
    };
    EXPECT_EQ(ViewerOvrikNeumorphism::decoration(raised).shadows, lifted);
}

// The range is 0.55 to 1.4, so 0.2 gives the same decoration as 0.55, and 3 the same as 1.4. Whole
// decorations are compared, which keeps an unclamped depth from slipping into any part of them.
TEST(ViewerOvrikNeumorphism, DepthIsClampedToItsRange)
{
    for (E elevation : enumValues<E>()) {
        ViewerOvrikSurfaceLook shallow = look(elevation);
        shallow.depth = 0.2;
        ViewerOvrikSurfaceLook floor = look(elevation);
        floor.depth = 0.55;
        EXPECT_EQ(ViewerOvrikNeumorphism::decoration(shallow), ViewerOvrikNeumorphism::decoration(floor));
        ViewerOvrikSurfaceLook deep = look(elevation);
        deep.depth = 3;
        ViewerOvrikSurfaceLook ceiling = look(elevation);
        ceiling.depth = 1.4;
        EXPECT_EQ(ViewerOvrikNeumorphism::decoration(deep), ViewerOvrikNeumorphism::decoration(ceiling));
    }
}

// A change in these counts also affects the focus and lerp tests below, which index into the
// shadow lists or expect a fixed size.
TEST(ViewerOvrikNeumorphism, ShadowCountsByElevationAndTheme)
{
    struct Case
    {
        E elevation;
        qsizetype light;
        qsizetype dark;
    };
    for (const Case &c :
        { Case { E::raised, 2, 1 }, Case { E::inset, 1, 1 }, Case { E::basePlate, 0, 0 }, Case { E::relief, 2, 1 } }) {
        EXPECT_EQ(ViewerOvrikNeumorphism::decoration(look(c.elevation)).shadows.size(), c.light);
        EXPECT_EQ(ViewerOvrikNeumorphism::darkDecoration(look(c.elevation)).shadows.size(), c.dark);
    }
}

// An inset surface has one shadow of its own in the light theme, so with the ring there are two.
// Highlight is set as well, to show that focus still decides the border in both themes.
TEST(ViewerOvrikNeumorphism, FocusAddsAnAccentRingAfterTheOtherShadows)
{
    ViewerOvrikSurfaceLook focused = look(E::inset);
    focused.focused = true;
    focused.highlighted = true;
    const ViewerOvrikDecoration light = ViewerOvrikNeumorphism::decoration(focused);
    // Stops the test here on a wrong count, since last() must not be called on an empty list.
    ASSERT_EQ(light.shadows.size(), 2);
    // The ring is a shadow without offset or blur that spreads by 1, so it follows the outline
    // evenly on all sides.
    EXPECT_EQ(light.shadows.last(), (ViewerOvrikBoxShadow { withOpacity(C::indigo, 0.3), { 0, 0 }, 0, 1 }));
    EXPECT_EQ(light.border.color, C::indigo);

    const ViewerOvrikDecoration dark = ViewerOvrikNeumorphism::darkDecoration(focused);
    EXPECT_EQ(dark.border.color, C::indigoMist);
    EXPECT_EQ(dark.shadows.last(), (ViewerOvrikBoxShadow { withOpacity(C::indigoMist, 0.3), { 0, 0 }, 0, 1 }));
}

// An opacity of 1.5 counts as 1 and gives plain sand. At 0 the fill alone vanishes: both shadows
// and the border remain, so a clear surface still shows its shape.
TEST(ViewerOvrikNeumorphism, FillOpacityIsClamped)
{
    ViewerOvrikSurfaceLook surface = look(E::raised);
    surface.opacity = 1.5;
    EXPECT_EQ(ViewerOvrikNeumorphism::decoration(surface).fill, C::sand);
    surface.opacity = 0;
    const ViewerOvrikDecoration clear = ViewerOvrikNeumorphism::decoration(surface);
    EXPECT_EQ(clear.fill.alpha(), 0);
    EXPECT_EQ(clear.shadows.size(), 2);
    EXPECT_GT(clear.border.color.alpha(), 0);
}

// Focus is left out of the busy look because it does change the dark decoration, as the ring test
// shows.
TEST(ViewerOvrikNeumorphism, DarkSurfacesIgnoreHighlightLiftAndDepth)
{
    ViewerOvrikSurfaceLook plain = look(E::raised);
    ViewerOvrikSurfaceLook busy = plain;
    busy.highlighted = true;
    busy.lifted = true;
    busy.depth = 1.4;
    EXPECT_EQ(ViewerOvrikNeumorphism::darkDecoration(plain), ViewerOvrikNeumorphism::darkDecoration(busy));
    EXPECT_EQ(ViewerOvrikNeumorphism::darkDecoration(plain).fill, C::slate);
    EXPECT_EQ(ViewerOvrikNeumorphism::darkDecoration(plain).border.color, withOpacity(C::paper, 0.12));
}

// A base plate has no shadows and a raised surface has two, so the shorter list has to be filled
// up for the blend: halfway, a shadow without a partner is the raised one scaled by 0.5. At 0 the
// result must equal the plate, whose list is empty, so no shadows scaled to nothing may be left in
// it.
TEST(ViewerOvrikDecoration, LerpScalesShadowsThatOnlyOneEndHas)
{
    const ViewerOvrikDecoration plate = ViewerOvrikNeumorphism::decoration(look(E::basePlate));
    const ViewerOvrikDecoration raised = ViewerOvrikNeumorphism::decoration(look(E::raised));
    const ViewerOvrikDecoration half = ViewerOvrikDecoration::lerp(plate, raised, 0.5);
    ASSERT_EQ(half.shadows.size(), 2);
    EXPECT_EQ(half.shadows[1], raised.shadows[1].scaled(0.5));
    EXPECT_EQ(ViewerOvrikDecoration::lerp(plate, raised, 0), plate);
    EXPECT_EQ(ViewerOvrikDecoration::lerp(plate, raised, 1), raised);
}

TEST(ViewerOvrikElevation, HasItsToolkitTextForm)
{
    EXPECT_EQ(toString(E::basePlate), QStringLiteral("ViewerOvrikElevation.basePlate"));
    // The depth test loops over the same enumValues(), so a missing value there would go untested
    // without notice.
    EXPECT_EQ(enumValues<E>().size(), 4u);
}

// A surface of 200 × 120 at (60, 60) on a plain clay host.
class SurfaceOnHost : public testing::Test
{
protected:
    // The brightness checks measure against this colour, so it has to leave room for both a
    // lighter and a darker shadow.
    static constexpr QColor background = C::clay;

    static void SetUpTestSuite() { applyViewerOvrikTheme(*qApp, buildViewerOvrikTheme(PelvarBrightness::light)); }
    // Runs after each test, while the host and its surface still exist, and undoes a switch to the
    // dark theme so that the next test starts light.
    void TearDown() override { applyViewerOvrikTheme(*qApp, buildViewerOvrikTheme(PelvarBrightness::light)); }

    // Hands the surface to the host, which deletes it with its other children. Meant to be called
    // once per test, before the host is visible: a child added to a visible parent stays hidden
    // until it is shown itself.
    ViewerOvrikSurface *place(ViewerOvrikSurface *surface)
    {
        host.setAutoFillBackground(true);
        QPalette palette = host.palette();
        palette.setColor(QPalette::Window, background);
        host.setPalette(palette);
        host.resize(320, 240);
        surface->setParent(&host);
        // Has to follow setParent(), which moves the widget to (0, 0). The surface now covers
        // columns 60 to 259 and rows 60 to 179, the basis of the probe points in the tests.
        surface->setGeometry(60, 60, 200, 120);
        host.show();
        return surface;
    }

    // Grabs the host rather than the surface, because shadows fall outside the surface's own
    // rectangle. Probe points are host coordinates, which match image pixels at a device pixel
    // ratio of 1.
    QImage render() { return host.grab().toImage(); }

    QWidget host;
};

TEST_F(SurfaceOnHost, RaisedSurfaceIsSandLitFromTheUpperLeftAndShadedTowardsTheLowerRight)
{
    place(new ViewerOvrikSurface(20, E::raised));
    const QImage image = render();
    EXPECT_TRUE(colorNear(image.pixelColor(160, 120), C::sand, 0));
    // Row 190 lies 11 rows below the surface's last row, 179, and row 52 in the next check lies 8
    // above its first, so both points see shadow and no fill.
    EXPECT_LT(brightness(image.pixelColor(200, 190)), brightness(background) - 3);
    EXPECT_GT(brightness(image.pixelColor(120, 52)), brightness(background) + 3);
    // Each side has only its own shadow.
    EXPECT_GT(brightness(image.pixelColor(120, 52)), brightness(image.pixelColor(200, 190)) + 10);
    // Far away from the surface the host is untouched.
    EXPECT_TRUE(colorNear(image.pixelColor(5, 235), background, 0));
}

TEST_F(SurfaceOnHost, BasePlateCastsNoShadow)
{
    place(new ViewerOvrikSurface(20, E::basePlate));
    const QImage image = render();
    EXPECT_TRUE(colorNear(image.pixelColor(160, 120), C::sand, 0));
    // Both points lie within 5 pixels of a corner, diagonally outside it, where a raised surface's
    // shadows would be expected to show.
    EXPECT_TRUE(colorNear(image.pixelColor(264, 184), background, 0));
    EXPECT_TRUE(colorNear(image.pixelColor(56, 56), background, 0));
}

TEST_F(SurfaceOnHost, DarkSurfaceIsSlateWithOneDropShadowBelow)
{
    // Set before the surface is placed, so it is dark from its first paint and no theme change can
    // start an animation. The host stays clay, as place() gives it a palette of its own.
    applyViewerOvrikTheme(*qApp, buildViewerOvrikTheme(PelvarBrightness::dark));
    place(new ViewerOvrikSurface(20, E::raised));
    const QImage image = render();
    EXPECT_TRUE(colorNear(image.pixelColor(160, 120), C::slate, 0));
    const double below = brightness(image.pixelColor(160, 186));
    const double above = brightness(image.pixelColor(160, 54));
    EXPECT_LT(below, brightness(background) - 10);
    EXPECT_LT(below, above - 10);
}

TEST_F(SurfaceOnHost, ContentIsClippedToTheRoundedCorners)
{
    // A base plate, because a shadow would tint the corner pixel that is compared exactly with the
    // background.
    auto *surface = place(new ViewerOvrikSurface(20, E::basePlate));
    auto *content = new QWidget;
    content->setAutoFillBackground(true);
    QPalette palette = content->palette();
    palette.setColor(QPalette::Window, Qt::red);
    content->setPalette(palette);
    surface->setChild(content);
    // Delivers pending events, such as layout requests for the new content, before the picture is
    // taken.
    QApplication::processEvents();

    QImage image = render();
    EXPECT_TRUE(colorNear(image.pixelColor(160, 120), Qt::red, 0));
    // The corner's arc is centred on (80, 80) with a radius of 20. The middle of this pixel is
    // about 26 away from there, so it lies inside the rectangle but outside the rounded shape.
    EXPECT_TRUE(colorNear(image.pixelColor(61, 61), background, 0));

    surface->setClipBehavior(ViewerOvrikClip::none);
    image = render();
    EXPECT_TRUE(colorNear(image.pixelColor(61, 61), Qt::red, 0));
}

// The edges are child widgets found by object name. No events are processed between a change and
// the lookup, so the old edge must be gone as soon as the setter returns, not at some later turn
// of the event loop.
TEST_F(SurfaceOnHost, InsetAndReliefSurfacesGetAnInnerEdgeInTheLightThemeOnly)
{
    auto *surface = place(new ViewerOvrikSurface(20, E::inset));
    EXPECT_NE(surface->findChild<QWidget *>(QStringLiteral("viewer-ovrik-inset-edge")), nullptr);
    surface->setElevation(E::relief);
    EXPECT_EQ(surface->findChild<QWidget *>(QStringLiteral("viewer-ovrik-inset-edge")), nullptr);
    EXPECT_NE(surface->findChild<QWidget *>(QStringLiteral("viewer-ovrik-relief-edge")), nullptr);
    surface->setElevation(E::raised);
    EXPECT_EQ(surface->findChild<QWidget *>(QStringLiteral("viewer-ovrik-relief-edge")), nullptr);

    surface->setElevation(E::inset);
    // The theme changes under an existing inset surface, which has to drop its edge without any
    // call on the surface itself.
    applyViewerOvrikTheme(*qApp, buildViewerOvrikTheme(PelvarBrightness::dark));
    EXPECT_EQ(surface->findChild<QWidget *>(QStringLiteral("viewer-ovrik-inset-edge")), nullptr);
}

TEST_F(SurfaceOnHost, InsetEdgeShadesTheUpperLeftRimAndLightsTheLowerRightOne)
{
    place(new ViewerOvrikSurface(20, E::inset));
    const QImage image = render();
    const double middle = brightness(image.pixelColor(160, 120));
    // The point is 2 rows below the top and just inside the corner's arc, about 19.9 from its
    // centre with a radius of 20. Moving it further left or up would probe the host instead.
    EXPECT_LT(brightness(image.pixelColor(70, 62)), middle - 2);
    EXPECT_GT(brightness(image.pixelColor(230, 178)), middle + 2);
}

// A surface taller than a screen (a long list's section) draws its edge in bands: the same rims as a
// short one, no seam where two bands meet, and a part drawn alone as it is in the whole.
TEST(ViewerOvrikSurface, ATallInsetSurfaceDrawsItsEdgeInBandsWithoutASeam)
{
    // This test has no fixture to set the theme, and the inner edge exists in the light one alone.
    applyViewerOvrikTheme(*qApp, buildViewerOvrikTheme(PelvarBrightness::light));
    ViewerOvrikSurface surface(20, E::inset);
    surface.resize(200, 3000);
    // Lets the surface count as shown, and so be laid out and painted, without a window appearing.
    surface.setAttribute(Qt::WA_DontShowOnScreen);
    surface.show();
    const QImage whole = surface.grab().toImage();
    ASSERT_EQ(whole.height(), 3000);
    const double middle = brightness(whole.pixelColor(100, 1500));
    // The same spots as in the short surface's test, relative to the surface: (70, 62) on the host
    // is (10, 2) here, and the lower point is again one row above the last.
    EXPECT_LT(brightness(whole.pixelColor(10, 2)), middle - 2);
    EXPECT_GT(brightness(whole.pixelColor(170, 2998)), middle + 2);
    // Along a straight side the rim changes too slowly to show from row to row: the rows around the
    // meeting of the first two bands (1,024 device rows each) are alike.
    for (const int x : { 0, 1, 2, 3, 4, 195, 196, 197, 198, 199 }) {
        // Rows 1016 to 1031 take in 8 rows on either side of row 1024, where the second band
        // starts.
        for (int y = 1016; y < 1032; ++y)
            EXPECT_EQ(whole.pixel(x, y), whole.pixel(x, 1016)) << "column " << x << ", row " << y;
    }
    // Starts at row 2000, inside the second band, so drawing must begin partway through a band and
    // still give the same pixels as the whole.
    const QImage part = surface.grab(QRect(0, 2000, 200, 1000)).toImage();
    EXPECT_EQ(part, whole.copy(0, 2000, 200, 1000));
}

TEST_F(SurfaceOnHost, ReliefEdgeWidthStopsAtTheDeepestDepth)
{
    auto *surface = place(new ViewerOvrikSurface(20, E::relief));
    surface->setDepth(1.4);
    const QImage deepest = render();
    surface->setDepth(3);
    EXPECT_EQ(render(), deepest);
    surface->setDepth(1);
    // Proves that depth does change the picture; without this, the equality above would also hold
    // for an edge that ignored depth.
    EXPECT_NE(render(), deepest);
}

// With motion allowed, the new look becomes the target at once while the drawn decoration still
// starts from the old one. With motion reduced, the second change ends the running animation and
// lands directly on its target.
TEST_F(SurfaceOnHost, ChangesOfAShownSurfaceAnimateUnlessMotionIsReduced)
{
    auto *surface = place(new ViewerOvrikSurface(20, E::raised));
    const ViewerOvrikDecoration before = surface->decoration();
    {
        ReducedMotionScope motion(false);
        surface->setFocused(true);
        EXPECT_TRUE(surface->isAnimating());
        EXPECT_EQ(surface->decoration(), before);
        EXPECT_EQ(surface->targetDecoration().border.color, C::indigo);
    }
    {
        ReducedMotionScope motion(true);
        surface->setFocused(false);
        EXPECT_FALSE(surface->isAnimating());
        EXPECT_EQ(surface->decoration(), before);
    }
}

// Gives a widget an opaque fill and returns it for use in an expression. Called again on a shown
// widget, it changes the colour and so triggers a repaint, which is how the next test makes its
// changes.
QWidget *filled(QWidget *widget, const QColor &color)
{
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, color);
    widget->setPalette(palette);
    return widget;
}

// A grab of the host normally paints every visible child, so a paint count of zero means that the
// surface drew its content from a picture it had kept. The pixel checks guard the other side: a
// kept picture must not outlive a change inside it.
TEST_F(SurfaceOnHost, ContentIsDrawnAgainOnlyWhenTheSurfaceOrAWidgetInsideItChanges)
{
    // A band below the surface's upper half, then the surface with red content holding a blue square
    // at (80, 80) .. (110, 110) of the host.
    QWidget *below = filled(new QWidget(&host), Qt::darkGreen);
    // Made a child of the host before the surface is, so it is stacked beneath it. It ends at row
    // 99 and the surface starts at row 60, so they overlap.
    below->setGeometry(0, 0, 320, 100);
    auto *surface = place(new ViewerOvrikSurface(20, E::raised));
    QWidget *content = filled(new QWidget, Qt::red);
    QWidget *inner = filled(new QWidget(content), Qt::blue);
    inner->setGeometry(20, 20, 30, 30);
    surface->setChild(content);
    // Settled: laid out, shown and painted.
    for (int round = 0; round < 2; ++round) {
        QApplication::processEvents();
        render();
    }
    // Counting begins after the settling rounds, so the first paints are left out.
    EventCount contentPaints(content, QEvent::Paint);

    struct Change
    {
        const char *name;
        std::function<void()> apply;
        bool contentDrawn;
        QPoint probe;
        QColor expected;
        QColor content; // at the surface's centre
    };
    // The rows run in order and build on each other: the square is still blue when the content
    // turns magenta, and hidden by the time the surface moves. The point (265, 150) is outside the
    // surface at first, whose last column is 259, and inside it after the move, when the last
    // column is 269.
    const Change changes[] = {
        { "a widget below changes", [&] { filled(below, Qt::yellow); }, false, QPoint(5, 5), Qt::yellow, Qt::red },
        { "the content changes", [&] { filled(content, Qt::magenta); }, true, QPoint(95, 95), Qt::blue, Qt::magenta },
        { "a widget inside it changes", [&] { filled(inner, Qt::cyan); }, true, QPoint(95, 95), Qt::cyan, Qt::magenta },
        { "a widget inside it hides", [&] { inner->hide(); }, true, QPoint(95, 95), Qt::magenta, Qt::magenta },
        { "the surface moves", [&] { surface->move(70, 70); }, true, QPoint(265, 150), Qt::magenta, Qt::magenta },
        { "a widget below changes again", [&] { filled(below, Qt::darkBlue); }, false, QPoint(5, 5), Qt::darkBlue,
            Qt::magenta },
    };
    for (const Change &change : changes) {
        SCOPED_TRACE(change.name);
        contentPaints.value = 0;
        change.apply();
        QApplication::processEvents();
        const QImage image = render();
        EXPECT_EQ(contentPaints.value > 0, change.contentDrawn);
        EXPECT_TRUE(colorNear(image.pixelColor(change.probe), change.expected, 0));
        // Taken from the current geometry, so the point follows the move, from (159, 119) to (169,
        // 129). The inner square never reaches it.
        EXPECT_TRUE(colorNear(image.pixelColor(surface->geometry().center()), change.content, 0));
    }
}

TEST_F(SurfaceOnHost, AnEmptyShadowedSurfaceDrawsNothingAndWarnsOfNothing)
{
    auto *surface = place(new ViewerOvrikSurface(20, E::raised));
    surface->setGeometry(60, 60, 0, 0);
    QStringList warnings;
    // A message handler is a plain function pointer, so the lambda cannot capture the list. It
    // reaches it through this static pointer instead.
    static QStringList *shown = nullptr;
    shown = &warnings;
    // Installed just around the grab, so messages from placing or resizing the surface don't
    // count. Any message type is recorded, not warnings alone.
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &text) { shown->append(text); });
    const QImage image = render();
    // Put back before the checks, and the pointer is cleared, because the list it points to ends
    // with this test.
    qInstallMessageHandler(previous);
    shown = nullptr;
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(colorNear(image.pixelColor(60, 60), background, 0));
}

// Motion is allowed here, so it is the surface being hidden that makes the change apply without an
// animation.
TEST(ViewerOvrikSurface, ChangesBeforeItIsShownApplyAtOnce)
{
    ReducedMotionScope motion(false);
    ViewerOvrikSurface surface(20, E::raised);
    surface.setLifted(true);
    EXPECT_FALSE(surface.isAnimating());
    EXPECT_EQ(surface.decoration(), surface.targetDecoration());
}

// Compares the look as a whole, so a panel that came lifted, highlighted or focused would not pass
// either.
TEST(ViewerOvrikPanel, IsARoundedBasePlate)
{
    auto *child = new QWidget;
    ViewerOvrikPanel panel(child, QMargins(8, 8, 8, 8));
    EXPECT_EQ(panel.look(), (ViewerOvrikSurfaceLook { .radius = 20, .elevation = E::basePlate }));
    EXPECT_EQ(panel.child(), child);
    EXPECT_EQ(panel.padding(), QMargins(8, 8, 8, 8));
    EXPECT_EQ(panel.clipBehavior(), ViewerOvrikClip::antiAlias);
}

} // namespace

TEST(ViewerOvrikSurface, SharedShadowsAndEdgesStayWithinTheirBudgetWhateverSizesComeAndGo)
{
    applyViewerOvrikTheme(*qApp, buildViewerOvrikTheme(PelvarBrightness::light));
    // Dialogs, snack bars and cards come in ever new sizes over a day (a status text's width): each
    // size is blurred once and kept for the next surface of that size, but never more than the budget.
    const struct
    {
        const char *name;
        E elevation;
    } cases[] = { { "raised (shadows)", E::raised }, { "inset (inner edge)", E::inset } };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ViewerOvrikSurface first(20, c.elevation);
        first.resize(300, 200);
        first.setAttribute(Qt::WA_DontShowOnScreen);
        first.show();
        const QImage before = first.grab().toImage();
        // Goes through 40 new sizes, from 301 × 201 to 340 × 240. Each surface is destroyed at the
        // end of its step, so what remains of its size is what the shared cache keeps.
        for (int step = 1; step <= 40; ++step) {
            ViewerOvrikSurface other(20, c.elevation);
            other.resize(300 + step, 200 + step);
            other.setAttribute(Qt::WA_DontShowOnScreen);
            other.show();
            (void)other.grab();
            // Checked after each size rather than at the end, so that a passing overshoot is
            // caught as well.
            EXPECT_LE(viewerOvrikSharedSurfaceBytes(), viewerOvrikSharedSurfaceBudget()) << "after size " << step;
        }
        // Without this, a cache that never stored anything would meet the budget check too.
        EXPECT_GT(viewerOvrikSharedSurfaceBytes(), 0);
        // The first surface's look went out of the shared cache; the surface still draws it.
        first.update();
        EXPECT_EQ(first.grab().toImage(), before);
    }
}
