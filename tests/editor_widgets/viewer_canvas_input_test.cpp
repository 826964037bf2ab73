/*
 * Drives the canvas widget with simulated presses, drags, wheel steps and hovers, and checks what
 * it reports and how its view or the edited document changes. In view mode the results arrive
 * through callbacks recorded in lists such as lineSelections and hoverReports; in editor mode
 * gestures mostly end in the edit controller, whose document, selection and drafts are read back.
 * Some hover reports wait for the event loop, so those tests call processEvents before expecting
 * them. Gestures use viewport pixels, which viewportOf derives from normalized photo positions, so
 * it has to be called after the view is in place.
 */
#include "tests/editor_widgets/canvas_test_harness.h"

#include <QCoreApplication>
#include <QPointingDevice>

namespace {

using canvas_test::CanvasTest;
using canvas_test::kFit;
using canvas_test::photoLink;

MeasurementDocument documentWithLine()
{
    MeasurementDocument document = fixtures::emptyDocument();
    document.lines = { fixtures::measuredLine(QStringLiteral("line"), { 0.2, 0.5 }, { 0.8, 0.5 }) };
    return document;
}

class ViewerCanvasViewMode : public CanvasTest
{
};

// Six pixels is still a click, 6.01 is not. The second gesture returns to its starting point
// before the release and yet selects nothing, so the furthest movement during the press counts,
// not the distance between press and release.
TEST_F(ViewerCanvasViewMode, AMoveOfSixPixelsStillClicksAndOneOfMoreDoesNot)
{
    show(parameters(documentWithLine()));
    const QPointF onLine = viewportOf({ 0.5, 0.5 });

    press(onLine);
    drag(onLine + QPointF(6, 0));
    release(onLine + QPointF(6, 0));
    ASSERT_EQ(lineSelections.size(), 1);
    EXPECT_EQ(lineSelections[0].first, 0);

    press(onLine);
    drag(onLine + QPointF(6.01, 0));
    drag(onLine);
    release(onLine);
    EXPECT_EQ(lineSelections.size(), 1);
}

// The reach is measured on screen: at the fit scale of 5/12, 14 pixels are 33.6 canvas units. A
// click that hits nothing is reported too, with an empty index, and the Control flag is passed on
// whether or not a line was hit.
TEST_F(ViewerCanvasViewMode, ClicksPickTheLineWithinFourteenScreenPixelsAndTellWhetherControlIsHeld)
{
    show(parameters(documentWithLine()));
    const QPointF onLine = viewportOf({ 0.5, 0.5 });

    click(onLine + QPointF(0, 13.9));
    click(onLine + QPointF(0, 14.1));
    click(onLine, Qt::ControlModifier);
    // Above the canvas, in the band the fit leaves empty.
    click(QPointF(500, 10), Qt::ControlModifier);

    using Selection = std::pair<std::optional<int>, bool>;
    EXPECT_EQ(lineSelections,
        (QList<Selection> { { 0, false }, { std::nullopt, false }, { 0, true }, { std::nullopt, true } }));
}

// The report carries the marker's own centre, not the pointer, which rests 17 pixels beside it.
// Clicking the link opens it and stops there, so no line selection follows. Leaving the marker
// sends one empty report, which tells the listener that the hover is over.
TEST_F(ViewerCanvasViewMode, HoveringAnOpenablePhotoLinkReportsItShowsTheGlowAndAClickOpensIt)
{
    MeasurementDocument document = documentWithLine();
    document.markers = { photoLink(QStringLiteral("link"), { 0.3, 0.3 }, QStringLiteral("capture-2")) };
    ZorvelViewerCanvas params = parameters(document);
    params.existingCaptureIds = QSet<QString> { QStringLiteral("capture-2") };
    ZorvelViewerCanvasState &view = show(params);
    const QPointF marker = viewportOf({ 0.3, 0.3 });
    auto *glow = view.findChild<QWidget *>(QStringLiteral("photo-link-hover-glow"));
    ASSERT_NE(glow, nullptr);

    hover(marker + QPointF(17, 0));

    ASSERT_EQ(hoverReports.size(), 1);
    ASSERT_TRUE(hoverReports[0]);
    const PhotoLinkHoverData &data = *hoverReports[0];
    EXPECT_EQ(data.targetCaptureId, QStringLiteral("capture-2"));
    EXPECT_EQ(data.markerId, QStringLiteral("link"));
    // Worked out: 2 × 5/12 × 17 × 1.16 is about 16.43, and with the 4 added the radius is about
    // 20.43 pixels.
    EXPECT_EQ(data.globalPosition, global(marker));
    // The marker factor at the fit is 2 × 5/12; the ring is 17 × 1.16 of it, plus 4.
    EXPECT_NEAR(data.radius, 2 * kFit * 17 * 1.16 + 4, 1e-9);
    EXPECT_EQ(view.photoLinkForTarget(QStringLiteral("capture-2")), data);
    EXPECT_TRUE(glow->isVisible());
    EXPECT_EQ(view.cursor().shape(), Qt::PointingHandCursor);

    click(marker);
    EXPECT_EQ(openedLinks, QList<QString> { QStringLiteral("capture-2") });
    EXPECT_TRUE(lineSelections.isEmpty());

    hover(QPointF(900, 700));
    EXPECT_EQ(hoverReports.last(), std::nullopt);
    EXPECT_FALSE(glow->isVisible());
    EXPECT_EQ(view.cursor().shape(), Qt::ArrowCursor);
}

// The set of existing captures holds only capture-2, so neither marker's target is in it. Such a
// marker behaves as if it were not a link at all: no cursor change, no glow, and the click goes on
// to the line pick.
TEST_F(ViewerCanvasViewMode, APhotoLinkToAMissingCaptureIsNeitherHoveredNorOpened)
{
    MeasurementDocument document = documentWithLine();
    document.markers = { photoLink(QStringLiteral("missing"), { 0.3, 0.3 }, QStringLiteral("capture-9")),
        photoLink(QStringLiteral("own"), { 0.6, 0.3 }, QStringLiteral("capture-1")) };
    ZorvelViewerCanvas params = parameters(document);
    params.existingCaptureIds = QSet<QString> { QStringLiteral("capture-2") };
    ZorvelViewerCanvasState &view = show(params);

    for (const NormalizedPoint &point : { NormalizedPoint { 0.3, 0.3 }, NormalizedPoint { 0.6, 0.3 } }) {
        hover(viewportOf(point));
        // Lets queued hover reports arrive; without this an empty list could merely mean that they
        // had not been delivered yet.
        QCoreApplication::processEvents();
        EXPECT_EQ(view.cursor().shape(), Qt::ArrowCursor);
        click(viewportOf(point));
    }

    EXPECT_TRUE(hoverReports.isEmpty());
    EXPECT_TRUE(openedLinks.isEmpty());
    EXPECT_FALSE(view.findChild<QWidget *>(QStringLiteral("photo-link-hover-glow"))->isVisible());
    EXPECT_FALSE(view.photoLinkForTarget(QStringLiteral("capture-2")));
    // The clicks fell through to the line pick, which found nothing there.
    EXPECT_EQ(lineSelections.size(), 2);
}

// The reach never falls below 18 screen pixels, however small the marker is drawn. Fitting 600 ×
// 400 into a 250 pixel wide view gives 5/12 again, so the marker's own 17 units shrink to about 7
// pixels, yet 17.9 still hits and 18.1 does not.
TEST_F(ViewerCanvasViewMode, SmallMarkersStillReactWithinEighteenScreenPixels)
{
    MeasurementDocument document = documentWithLine();
    document.markers = { photoLink(QStringLiteral("link"), { 0.3, 0.3 }, QStringLiteral("capture-2")) };
    // 600 × 400: the painter's factor is 1, so 17 × 1 × 5/12 is far below 18.
    ZorvelViewerCanvasState &view = show(parameters(document, 600, 400), QSize(250, 200));
    const QPointF marker = viewportOf({ 0.3, 0.3 });
    // Guards the premise: if the marker itself were drawn larger than 18 pixels, the checks below
    // would no longer show the minimum at work.
    ASSERT_LT(17 * view.viewTransform().scale, 18);

    hover(marker + QPointF(17.9, 0));
    ASSERT_EQ(hoverReports.size(), 1);
    EXPECT_TRUE(hoverReports[0]);
    hover(marker + QPointF(18.1, 0));
    EXPECT_EQ(hoverReports.size(), 2);
    EXPECT_FALSE(hoverReports[1]);
}

// Hover is worked out again when the content moves under a resting mouse, but the callback must
// not run inside setCanvas or a resize, where a listener that rebuilds its page would re-enter the
// update. The counts therefore stay unchanged until the event loop runs.
TEST_F(ViewerCanvasViewMode, AHoverChangeDuringNewParametersOrALayoutIsReportedAfterIt)
{
    ZorvelViewerCanvas params = parameters(documentWithLine());
    ZorvelViewerCanvasState &view = show(params);
    const QPointF pointer = viewportOf({ 0.3, 0.3 });
    hover(pointer);
    ASSERT_TRUE(hoverReports.isEmpty());

    // The page's next rebuild brings a link under the resting mouse.
    MeasurementDocument linked = documentWithLine();
    linked.markers = { photoLink(QStringLiteral("link"), { 0.3, 0.3 }, QStringLiteral("capture-2")) };
    params.capture = canvas_test::captureOf(linked);
    view.setCanvas(params);
    EXPECT_TRUE(hoverReports.isEmpty());
    QCoreApplication::processEvents();
    ASSERT_EQ(hoverReports.size(), 1);
    EXPECT_EQ(hoverReports[0]->markerId, QStringLiteral("link"));

    // A resize fits the view again and moves the marker away from the mouse.
    view.resize(500, 800);
    // The narrower view halves the fit scale, so the marker's x moves from 300 to 150 while the
    // mouse stays at 300.
    EXPECT_EQ(hoverReports.size(), 1);
    QCoreApplication::processEvents();
    ASSERT_EQ(hoverReports.size(), 2);
    EXPECT_EQ(hoverReports[1], std::nullopt);
}

// A press ends the hover at once, inside the call. The release only schedules a new look at what
// lies under the mouse, so the report that brings the hover back arrives with the event loop.
TEST_F(ViewerCanvasViewMode, APressHidesTheHoverUntilAfterTheReleaseAndTheCanvasSaysGoodbye)
{
    MeasurementDocument document = documentWithLine();
    document.markers = { photoLink(QStringLiteral("link"), { 0.3, 0.3 }, QStringLiteral("capture-2")) };
    show(parameters(document));
    const QPointF marker = viewportOf({ 0.3, 0.3 });
    hover(marker);
    ASSERT_EQ(hoverReports.size(), 1);

    press(marker);
    ASSERT_EQ(hoverReports.size(), 2);
    EXPECT_FALSE(hoverReports[1]);
    release(marker);
    EXPECT_EQ(hoverReports.size(), 2);
    QCoreApplication::processEvents();
    ASSERT_EQ(hoverReports.size(), 3);
    EXPECT_TRUE(hoverReports[2]);

    // The closing empty report is delivered after the canvas has been destroyed, so it must not
    // depend on the widget any more. Without it a listener would keep showing a hover for a canvas
    // that is gone.
    canvas.reset();
    EXPECT_EQ(hoverReports.size(), 3);
    QCoreApplication::processEvents();
    ASSERT_EQ(hoverReports.size(), 4);
    EXPECT_FALSE(hoverReports[3]);
}

// Pixel deltas alone do not make a gesture: a mouse wheel that sends them still zooms. A touchpad
// device, an event synthesized by the system or a running scroll phase each suffices for panning,
// and the last two do so even when the device is a mouse. A small step of 15, far below the usual
// 120 per notch, must zoom as well.
TEST_F(ViewerCanvasViewMode, AMouseWheelZoomsWhateverItsStepAndOnlyATrackpadGesturePans)
{
    const QPointingDevice mouse(QStringLiteral("mouse"), 101, QInputDevice::DeviceType::Mouse,
        QPointingDevice::PointerType::Generic, QInputDevice::Capability::Position | QInputDevice::Capability::Scroll, 1,
        3);
    const QPointingDevice touchpad(QStringLiteral("touchpad"), 102, QInputDevice::DeviceType::TouchPad,
        QPointingDevice::PointerType::Finger, QInputDevice::Capability::Position | QInputDevice::Capability::Scroll, 2,
        0);
    struct Case
    {
        const char *name;
        QPoint pixelDelta;
        QPoint angleDelta;
        Qt::ScrollPhase phase;
        Qt::MouseEventSource source;
        const QPointingDevice *device;
        bool zooms;
    };
    const Case cases[] = {
        { "high-resolution wheel step of 15", {}, { 0, 15 }, Qt::NoScrollPhase, Qt::MouseEventNotSynthesized, &mouse,
            true },
        { "high-resolution wheel step of 40", {}, { 0, 40 }, Qt::NoScrollPhase, Qt::MouseEventNotSynthesized, &mouse,
            true },
        { "wheel with pixel deltas", { 0, 8 }, { 0, 15 }, Qt::NoScrollPhase, Qt::MouseEventNotSynthesized, &mouse,
            true },
        { "touchpad pixels", { 0, 8 }, { 0, 15 }, Qt::NoScrollPhase, Qt::MouseEventNotSynthesized, &touchpad, false },
        { "scrolling made up by the system", { 0, 8 }, { 0, 15 }, Qt::NoScrollPhase, Qt::MouseEventSynthesizedBySystem,
            &mouse, false },
        { "scroll phase", { 0, 8 }, { 0, 15 }, Qt::ScrollUpdate, Qt::MouseEventNotSynthesized, &mouse, false },
    };
    ZorvelViewerCanvasState &view = show(parameters(fixtures::emptyDocument()));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        view.fit(false);
        // Zooms in first, because at the fit the photo is no larger than the view and is held
        // centred, so a pan would leave the translation as it was.
        wheel(QPointF(500, 400), 1200);
        const ViewerViewTransform before = view.viewTransform();

        wheel(QPointF(300, 300), c.pixelDelta, c.angleDelta, c.phase, c.source, c.device);

        const ViewerViewTransform after = view.viewTransform();
        if (c.zooms) {
            EXPECT_GT(after.scale, before.scale);
        } else {
            EXPECT_EQ(after.scale, before.scale);
            EXPECT_NE(after.translation, before.translation);
        }
    }
}

// Both halves set the variable and the policy against each other. With the variable set but the
// policy off, zooming animates; with the variable removed and the policy on, it jumps straight to
// the target, 2 × 1.5 = 3 times the fit.
TEST_F(ViewerCanvasViewMode, ReducedMotionComesFromTheMotionPolicyAlone)
{
    // The environment variable is read once, by the policy; the policy's value decides.
    qputenv("ZORVEL_VIEWER_REDUCED_MOTION", "1");
    MotionPolicy::instance().setReducedMotion(false);
    ZorvelViewerCanvasState &view = show(parameters(fixtures::emptyDocument()));
    view.zoomBy(2);
    EXPECT_TRUE(view.isAnimating());
    qunsetenv("ZORVEL_VIEWER_REDUCED_MOTION");
    // The first animation has to finish before the next zoom, so that the expected scale builds on
    // exactly twice the fit.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.isAnimating(); }, 60000));

    MotionPolicy::instance().setReducedMotion(true);
    view.zoomBy(1.5);
    EXPECT_FALSE(view.isAnimating());
    EXPECT_NEAR(view.viewTransform().scale, 3 * kFit, 1e-9);
}

class ViewerCanvasEditorMode : public CanvasTest
{
protected:
    // Creates the controller with a fixed clock and sets its tool before the canvas is shown. The
    // canvas receives only a raw pointer, so the fixture keeps the ownership. The line callback is
    // cleared because selection goes through the controller in this mode.
    ZorvelViewerCanvasState &showEditor(const MeasurementDocument &document, ViewerEditorTool tool)
    {
        controller
            = std::make_unique<ViewerEditController>(document, 2400, 1600, [] { return fixtures::fixedTime(60); });
        controller->setTool(tool);
        ZorvelViewerCanvas params = parameters(document);
        params.onSelectLine = {};
        params.editController = controller.get();
        return show(params);
    }

    // The photo point under a viewport point.
    NormalizedPoint photoPointAt(QPointF viewport) const
    {
        return *canvas->normalizedPointFromGlobal(global(viewport));
    }

    // The base class goes first and the controller last, because the canvas holds a raw pointer to
    // it. Left to the destructors the order would be the opposite: members of a derived class are
    // destroyed before those of its base.
    void TearDown() override
    {
        CanvasTest::TearDown();
        controller.reset();
    }

    std::unique_ptr<ViewerEditController> controller;
};

// The press is 5 pixels from the start, the length of (4, 3), and the dragged end goes to the
// pointer itself without keeping that offset. A drag on the body shifts both ends by the pointer's
// movement instead: 40 pixels over a photo 5/12 × 1600 = 666.7 pixels high is 0.06.
TEST_F(ViewerCanvasEditorMode, APressNearALineEndDragsThatEndAndAPressOnTheBodyDragsTheLine)
{
    showEditor(documentWithLine(), ViewerEditorTool::select);
    const QPointF start = viewportOf({ 0.2, 0.5 });

    press(start + QPointF(4, 3));
    drag(start + QPointF(54, 3));
    release(start + QPointF(54, 3));

    const MeasurementLine &afterHandle = controller->document().lines[0];
    EXPECT_NEAR(afterHandle.start.x, photoPointAt(start + QPointF(54, 3)).x, 1e-9);
    EXPECT_NEAR(afterHandle.end.x, 0.8, 1e-12);
    EXPECT_EQ(controller->selection(), (SketchSelection { SketchElementKind::line, 0 }));
    EXPECT_FALSE(controller->dragOrigin());

    // A copy rather than a reference, since the next drag changes the line in the controller's
    // document and the old position is needed for comparison.
    const MeasurementLine before = controller->document().lines[0];
    const QPointF body = viewportOf({ 0.6, 0.5 });
    press(body);
    drag(body + QPointF(0, 40));
    release(body + QPointF(0, 40));

    const MeasurementLine &afterBody = controller->document().lines[0];
    const double moved = 40 / (kFit * 1600);
    EXPECT_NEAR(afterBody.start.y, before.start.y + moved, 1e-9);
    EXPECT_NEAR(afterBody.end.y, before.end.y + moved, 1e-9);
    EXPECT_NEAR(afterBody.start.x, before.start.x, 1e-12);
}

// The marker lies inside the area and wins within its reach. The second click is 100 pixels to the
// side and about 133 below it, which leaves the area. On an empty spot the press alone clears the
// selection, before any release.
TEST_F(ViewerCanvasEditorMode, AMarkerOverAnAreaIsSelectedAndAnEmptySpotClearsTheSelection)
{
    MeasurementDocument document = fixtures::emptyDocument();
    SketchArea area = fixtures::area(QStringLiteral("room"));
    area.points = { { 0.1, 0.1 }, { 0.7, 0.1 }, { 0.7, 0.7 }, { 0.1, 0.7 } };
    document.areas = { area };
    SketchMarker marker = fixtures::marker(QStringLiteral("marker"));
    marker.position = { 0.4, 0.4 };
    document.markers = { marker };
    showEditor(document, ViewerEditorTool::select);

    click(viewportOf({ 0.4, 0.4 }) + QPointF(10, 0));
    EXPECT_EQ(controller->selection(), (SketchSelection { SketchElementKind::marker, 0 }));

    click(viewportOf({ 0.5, 0.6 }));
    EXPECT_EQ(controller->selection(), (SketchSelection { SketchElementKind::area, 0 }));

    press(viewportOf({ 0.9, 0.9 }));
    EXPECT_EQ(controller->selection(), std::nullopt);
    EXPECT_FALSE(controller->dragOrigin());
    release(viewportOf({ 0.9, 0.9 }));
}

TEST_F(ViewerCanvasEditorMode, HidingTheCanvasMidDragCancelsTheDrag)
{
    MeasurementDocument document = fixtures::emptyDocument();
    SketchMarker marker = fixtures::marker(QStringLiteral("marker"));
    marker.position = {0.4, 0.4};
    document.markers = {marker};
    ZorvelViewerCanvasState &view = showEditor(document, ViewerEditorTool::select);

    press(viewportOf({0.4, 0.4}));
    drag(viewportOf({0.6, 0.6}));
    ASSERT_TRUE(controller->dragOrigin());
    view.hide();

    EXPECT_FALSE(controller->dragOrigin());
    EXPECT_NEAR(controller->document().markers[0].position.x, 0.4, 1e-12);
    EXPECT_FALSE(controller->canUndo());
}

// The draft follows the pointer only while it is on the photo. The point (500, 5) lies in the
// empty band above it, so the line keeps (0.5, 0.3) as its end, and the release clears the draft.
TEST_F(ViewerCanvasEditorMode, TheLineToolDraftsFromPressToRelease)
{
    showEditor(fixtures::emptyDocument(), ViewerEditorTool::line);

    press(viewportOf({ 0.2, 0.2 }));
    drag(viewportOf({ 0.5, 0.3 }));
    EXPECT_TRUE(controller->draftLineEnd());
    // Leaving the photo changes nothing; the release outside commits the last inside point.
    drag(QPointF(500, 5));
    release(QPointF(500, 5));

    ASSERT_EQ(controller->document().lines.size(), 1);
    const MeasurementLine &line = controller->document().lines[0];
    EXPECT_NEAR(line.start.x, 0.2, 1e-9);
    EXPECT_NEAR(line.end.x, 0.5, 1e-9);
    EXPECT_NEAR(line.end.y, 0.3, 1e-9);
    EXPECT_FALSE(controller->draftLineStart());
}

// One pixel of movement is enough to cancel a placement, unlike the six that a click in view mode
// tolerates. The counters read the controller through the fixture when they are called, so in each
// round they see the one created for the current tool.
TEST_F(ViewerCanvasEditorMode, PlacingToolsActOnlyOnAPressAndReleaseWithoutMovement)
{
    const struct
    {
        ViewerEditorTool tool;
        std::function<qsizetype()> placed;
    } cases[] = {
        { ViewerEditorTool::area, [this] { return controller->draftAreaPoints().size(); } },
        { ViewerEditorTool::text, [this] { return placedTexts.size(); } },
        { ViewerEditorTool::marker, [this] { return placedMarkers.size(); } },
    };
    for (const auto &c : cases) {
        showEditor(fixtures::emptyDocument(), c.tool);
        const QPointF point = viewportOf({ 0.4, 0.4 });

        press(point);
        drag(point + QPointF(1, 0));
        release(point + QPointF(1, 0));
        EXPECT_EQ(c.placed(), 0) << enumNameView(c.tool);

        click(point);
        EXPECT_EQ(c.placed(), 1) << enumNameView(c.tool);
        // Outside the photo nothing starts.
        click(QPointF(500, 5));
        EXPECT_EQ(c.placed(), 1) << enumNameView(c.tool);
        // These lists belong to the fixture and outlive the round, so they are emptied to let the
        // next tool start from 0.
        placedTexts.clear();
        placedMarkers.clear();
    }
    ASSERT_EQ(controller->draftAreaPoints().size(), 0);
}

// The same drag is made under both tools. Select leaves the view untouched, while pan moves the
// translation by exactly the pointer's (-100, -50), in viewport pixels and independent of the
// zoom.
TEST_F(ViewerCanvasEditorMode, ThePanToolPansAndOpensPhotoLinksButTheSelectToolDoesNeither)
{
    MeasurementDocument document = fixtures::emptyDocument();
    document.markers = { photoLink(QStringLiteral("link"), { 0.3, 0.3 }, QStringLiteral("capture-2")) };
    ZorvelViewerCanvasState &view = showEditor(document, ViewerEditorTool::select);
    // Without zooming in, the centred photo could not pan on either axis, and the two tools would
    // look the same.
    wheel(QPointF(500, 400), 1200);
    const ViewerViewTransform zoomed = view.viewTransform();
    const QPointF marker = viewportOf({ 0.3, 0.3 });

    hover(marker);
    EXPECT_EQ(view.cursor().shape(), Qt::ArrowCursor);
    press(QPointF(600, 500));
    drag(QPointF(500, 450));
    release(QPointF(500, 450));
    EXPECT_EQ(view.viewTransform(), zoomed);

    controller->setTool(ViewerEditorTool::pan);
    hover(marker);
    // Gives the canvas a chance to handle anything queued by the tool change and the hover before
    // the cursor is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(view.cursor().shape(), Qt::PointingHandCursor);
    click(marker);
    EXPECT_EQ(openedLinks, QList<QString> { QStringLiteral("capture-2") });
    press(QPointF(600, 500));
    drag(QPointF(500, 450));
    release(QPointF(500, 450));
    EXPECT_EQ(view.viewTransform().translation, zoomed.translation + QPointF(-100, -50));
}

} // namespace
