// The canvas's cached sketch layer: drawn on a worker while the last finished drawing stands in,
// the selection shown at once above it, and the settled frame equal to a direct paint.
#include "tests/editor_widgets/canvas_test_harness.h"

#include "src/editor/viewer_sketch_overlay.h"
#include "theme/viewer_ovrik_surface.h"

#include <QBackingStore>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QSemaphore>
#include <QThreadPool>

#include <algorithm>
#include <functional>

namespace {

using canvas_test::CanvasTest;
using canvas_test::kPhotoColor;

// 2400 × 1600 in 320 × 240: small enough that no drawing, margins included, is split into bands.
const QSize kViewSize(320, 240);

SketchArea square(QString id, double left, double top)
{
    SketchArea area = fixtures::area(std::move(id));
    area.points = { { left, top }, { left + 0.4, top }, { left + 0.4, top + 0.4 }, { left, top + 0.4 } };
    return area;
}

// The tests address elements by index: area 0 spans x 0.05 to 0.45 and area 1 x 0.55 to 0.95, both
// y 0.05 to 0.45. The gap between them and the line, which starts at y 0.7, let a probed pixel
// belong to one fill only.
MeasurementDocument twoAreas()
{
    MeasurementDocument document = fixtures::emptyDocument();
    document.areas = { square(QStringLiteral("left"), 0.05, 0.05), square(QStringLiteral("right"), 0.55, 0.05) };
    document.lines = { fixtures::measuredLine(QStringLiteral("line"), { 0.1, 0.7 }, { 0.5, 0.75 }) };
    SketchMarker marker = fixtures::marker(QStringLiteral("marker"));
    marker.position = { 0.2, 0.85 };
    document.markers = { marker };
    document.textNotes = { fixtures::textNote(QStringLiteral("note")) };
    return document;
}

// An area's fill is its layer's colour, or the selection's yellow, at alpha 0.18 over the green photo.
bool looksSelected(const QColor &color)
{
    // The fill gives 0.18 of its red and the photo keeps 0.82 of its own, so a fill with red 255
    // adds about 46. The bound therefore depends on the photo's and the layer's colours, and has
    // to be checked again when either changes.
    return color.red() > 65;
}

class ViewerSketchLayer : public CanvasTest
{
protected:
    void SetUp() override
    {
        CanvasTest::SetUp();
        // With one thread, a single waiting task is enough to hold back every drawing queued after
        // it.
        pool.setMaxThreadCount(1);
    }
    void TearDown() override
    {
        // A test may end with the worker still held, by design or through a failed assertion.
        // Without this permit the wait below would never return.
        if (blocked) {
            gate.release();
            blocked = false;
        }
        // The waiting task uses the gate, which is declared after the pool and so destroyed before
        // it. The pool has to be empty here, not only in its own destructor.
        pool.waitForDone();
        CanvasTest::TearDown();
    }

    // Shows the canvas and returns once the photo is shown and the sketch layer is current. The
    // reference is valid only as long as the canvas lives. The waits use EXPECT because fatal
    // assertions need a function returning void, so after a timeout the test goes on.
    ZorvelViewerCanvasState &showSettled(ZorvelViewerCanvas parameters)
    {
        ZorvelViewerCanvasState &view = show(std::move(parameters), kViewSize);
        // Set before the waits, so that the settled layer and all later drawings go through the
        // pool that blockWorker can hold.
        view.setSketchWorkerPool(&pool, true);
        EXPECT_TRUE(QTest::qWaitFor([&] { return view.photoState() == ZorvelViewerCanvasState::PhotoState::shown; }, 60000));
        settle(view);
        return view;
    }

    void settle(ZorvelViewerCanvasState &view)
    {
        // repaint() paints at once instead of waiting for the event loop. Repeating it in each
        // poll, with events handled in between, judges the layer by a fresh frame rather than by
        // the one that asked for the drawing.
        view.repaint();
        EXPECT_TRUE(QTest::qWaitFor([&] {
            view.repaint();
            return view.isSketchLayerCurrent();
        }, 60000));
    }

    // Occupies the pool's only thread until released: drawings queue behind it.
    void blockWorker()
    {
        // The gate starts without permits, so the task waits until one is released. Call this
        // again only after releaseWorker: the flag remembers a single held task, and TearDown
        // releases a single permit.
        blocked = true;
        pool.start([this] { gate.acquire(); });
    }
    void releaseWorker()
    {
        // Clearing the flag keeps TearDown from releasing a second permit. This does not wait for
        // the queued drawings; callers follow it with settle or waitForDone.
        blocked = false;
        gate.release();
    }

    // grab() renders the canvas during the call, so a change just passed to setCanvas is painted
    // without running the event loop. The common format lets frames be compared pixel by pixel.
    QImage frame() { return canvas->grab().toImage().convertToFormat(QImage::Format_RGB32); }
    // The frame without the minimap and its shadow above the sketch.
    QImage sketchFrame()
    {
        // The minimap stays hidden for the rest of this canvas's life, so compare such a frame
        // only with others taken through this method.
        canvas->findChild<QWidget *>(QStringLiteral("viewer-minimap"))->hide();
        return frame();
    }
    // The point is mapped through the view as it is now, so the image must have been taken since
    // the last zoom or pan.
    QColor at(const QImage &image, NormalizedPoint point) { return image.pixelColor(viewportOf(point).toPoint()); }

    // The parameters' document painted directly over a frame of the photo alone in the current view.
    QImage directFrame(const QImage &photoOnly, const ZorvelViewerCanvas &parameters)
    {
        // The reference uses the canvas's current size, zoom and rotation, so the photo frame must
        // show the same view. Take it before the sketch is set and do not zoom in between.
        QImage expected = photoOnly.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        // Each parameter that affects how the sketch looks has to be copied here. One left out
        // makes the reference differ from a correct canvas.
        SketchPaintOptions options;
        options.selection = parameters.selection;
        options.highlightedLineIndices = parameters.highlightedLineIndices;
        options.dimOthers = parameters.dimOthers;
        options.hiddenLineIds = parameters.hiddenLineIds;
        options.zoomScale = canvas->zoomFactor();
        options.showMeasurementUnits = parameters.showMeasurementUnits;
        QPainter painter(&expected);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        // QTransform products apply the left factor first: photo coordinates become canvas
        // coordinates, then the view's zoom and pan are applied.
        painter.setTransform(viewerSourceToCanvas(canvas->displaySize(), canvas->quarterTurns())
            * canvas->viewTransform().toTransform());
        // The sketch is drawn on a transparent layer and blended over the photo once. Painting
        // translucent, overlapping elements straight onto the photo would round colours at other
        // steps, and the comparisons allow no difference at all.
        QImage layer(expected.size(), QImage::Format_ARGB32_Premultiplied);
        layer.fill(Qt::transparent);
        {
            // The inner scope ends this painter before the layer is read below.
            QPainter layerPainter(&layer);
            layerPainter.setRenderHint(QPainter::Antialiasing, true);
            layerPainter.setRenderHint(QPainter::SmoothPixmapTransform, true);
            layerPainter.setTransform(painter.transform());
            SketchDocumentPainter(QRectF(QPointF(0, 0), canvas->displaySize()), parameters.capture->document, options)
                .paint(layerPainter);
        }
        // The layer is already in canvas pixels; with the transform still set it would be scaled
        // and moved a second time.
        painter.resetTransform();
        painter.drawImage(0, 0, layer);
        painter.end();
        return expected.convertToFormat(QImage::Format_RGB32);
    }

    QThreadPool pool;
    QSemaphore gate;
    // True while the pool's thread waits for a permit that nobody has released yet.
    bool blocked = false;
};

TEST_F(ViewerSketchLayer, WhileTheWorkerIsHeldASelectionChangeShowsAtOnceInTheLastDrawing)
{
    // The qualification is needed because the variable hides the fixture's method of the same name
    // already within its own initialiser.
    ZorvelViewerCanvas parameters = this->parameters(twoAreas());
    ZorvelViewerCanvasState &view = showSettled(parameters);
    // Both points lie at y 0.4, inside the areas' 0.05 to 0.45, with x 0.1 in the left area and
    // 0.6 in the right one.
    const NormalizedPoint insideLeft { 0.1, 0.4 };
    const NormalizedPoint insideRight { 0.6, 0.4 };
    const QImage before = frame();
    ASSERT_FALSE(looksSelected(at(before, insideLeft)));
    ASSERT_FALSE(looksSelected(at(before, insideRight)));
    // The unselected fill tints the photo.
    ASSERT_NE(at(before, insideRight), kPhotoColor);

    // Held before the change, so nothing in the next frames can come from a new drawing by the
    // worker.
    blockWorker();
    parameters.selection = SketchSelection { SketchElementKind::area, 0 };
    view.setCanvas(parameters);
    const QImage selectingLeft = frame();
    // Redrawn in place where the selection changed: the whole sketch is not drawn again.
    EXPECT_FALSE(view.isDrawingSketch());
    EXPECT_TRUE(view.isSketchLayerCurrent());
    EXPECT_TRUE(looksSelected(at(selectingLeft, insideLeft)));
    // Everything else comes from the last finished drawing, not from nothing.
    EXPECT_EQ(at(selectingLeft, insideRight), at(before, insideRight));

    // Moving the selection on checks both directions: the new area turns yellow and the earlier
    // one loses it, though no drawing has finished in between.
    parameters.selection = SketchSelection { SketchElementKind::area, 1 };
    view.setCanvas(parameters);
    const QImage selectingRight = frame();
    EXPECT_TRUE(looksSelected(at(selectingRight, insideRight)));
    EXPECT_FALSE(looksSelected(at(selectingRight, insideLeft)));
    EXPECT_TRUE(view.isSketchLayerCurrent());

    // Once the worker runs again, the second selection must remain; a late result carrying an
    // earlier one would show here.
    releaseWorker();
    settle(view);
    const QImage settled = frame();
    EXPECT_TRUE(looksSelected(at(settled, insideRight)));
    EXPECT_FALSE(looksSelected(at(settled, insideLeft)));
}

TEST_F(ViewerSketchLayer, TheSettledFrameEqualsTheDocumentPaintedDirectlyOverThePhoto)
{
    const MeasurementDocument document = twoAreas();
    ZorvelViewerCanvas parameters = this->parameters(document);
    parameters.selection = SketchSelection { SketchElementKind::line, 0 };
    ZorvelViewerCanvasState &view = showSettled(parameters);
    // Panned off the fit by a fraction, so that the layer does not start on the view's origin.
    wheel(QPointF(100.5, 70.25), 360);
    // The wheel changed the scale, so the layer has to be drawn again before the frame can be
    // compared.
    settle(view);
    const QImage settled = sketchFrame();

    // The same view of the photo alone.
    ZorvelViewerCanvas photoOnly = parameters;
    // The capture is copied because the parameters share it: clearing its lists in place would
    // also empty the sketch this test compares with.
    auto empty = std::make_shared<ZorvelCapture>(*parameters.capture);
    empty->document.areas.clear();
    empty->document.lines.clear();
    empty->document.markers.clear();
    empty->document.textNotes.clear();
    photoOnly.capture = empty;
    view.setCanvas(photoOnly);
    settle(view);
    QImage expected = sketchFrame().convertToFormat(QImage::Format_ARGB32_Premultiplied);

    // The remaining options keep their defaults because this test highlights, dims and hides
    // nothing. The layer is built here rather than through directFrame because its own pixels are
    // counted below.
    SketchPaintOptions options;
    options.selection = parameters.selection;
    options.zoomScale = view.zoomFactor();
    options.showMeasurementUnits = parameters.showMeasurementUnits;
    QImage layer(expected.size(), QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    {
        QPainter painter(&layer);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.setTransform(
            viewerSourceToCanvas(view.displaySize(), view.quarterTurns()) * view.viewTransform().toTransform());
        SketchDocumentPainter(QRectF(QPointF(0, 0), view.displaySize()), document, options).paint(painter);
    }
    // The temporary painter ends with this statement, so the image is free to be converted on the
    // next line.
    QPainter(&expected).drawImage(0, 0, layer);
    expected = expected.convertToFormat(QImage::Format_RGB32);

    int differing = 0;
    // Counts the pixels the sketch touches. Without it, a sketch that draws nothing would pass,
    // since both frames would show the bare photo.
    int drawn = 0;
    for (int y = 0; y < settled.height(); ++y) {
        for (int x = 0; x < settled.width(); ++x) {
            differing += settled.pixel(x, y) != expected.pixel(x, y) ? 1 : 0;
            drawn += qAlpha(layer.pixel(x, y)) != 0 ? 1 : 0;
        }
    }
    EXPECT_GT(drawn, 1000);
    EXPECT_EQ(differing, 0);
}

TEST_F(ViewerSketchLayer, OnlyTilesHoldingDrawnPixelsAreKept)
{
    MeasurementDocument document = fixtures::emptyDocument();
    SketchMarker marker = fixtures::marker(QStringLiteral("marker"));
    // Without its text the marker's drawing stays close to its position, which the small number of
    // tiles below relies on.
    marker.label.clear();
    // On the 2400 × 1600 display size this is (240, 160), and the zoom of 0.5 brings it to (120,
    // 80) in the image.
    marker.position = { 0.1, 0.1 };
    document.markers = { marker };
    const ViewerSketchOverlay overlay = renderViewerSketchOverlay(ViewerSketchOverlayRequest {
        .capture = canvas_test::captureOf(document),
        .options = {},
        .displaySize = QSizeF(2400, 1600),
        .quarterTurns = 0,
        .transform = ViewerViewTransform { 0.5, QPointF(0, 0) },
        .area = QRect(0, 0, 1200, 800),
        .devicePixelRatio = 1,
        .contentVersion = 1,
    });

    ASSERT_EQ(overlay.image.size(), QSize(1200, 800));
    // The marker at (120, 80) lies in the first tile; 20 tiles cover the image.
    ASSERT_FALSE(overlay.tiles.isEmpty());
    // Up to three tiles are allowed, as the marker's drawing may reach over a tile's edge.
    EXPECT_LT(overlay.tiles.size(), 4);
    EXPECT_TRUE(overlay.tiles.first().contains(120, 80));
    // The operator gives the rectangle around both tiles. With so few neighbouring tiles the first
    // and the last span them all; for a scattered sketch this shortcut would not hold.
    EXPECT_EQ(overlay.drawnBounds, overlay.tiles.first() | overlay.tiles.last());
    // The opposite check: a drawn pixel outside the kept tiles would be lost when only the tiles
    // are painted. A fully transparent premultiplied pixel is 0.
    int drawnOutside = 0;
    for (int y = 0; y < overlay.image.height(); ++y) {
        for (int x = 0; x < overlay.image.width(); ++x) {
            const bool inTile = std::any_of(
                overlay.tiles.begin(), overlay.tiles.end(), [&](const QRect &tile) { return tile.contains(x, y); });
            drawnOutside += !inTile && overlay.image.pixel(x, y) != 0 ? 1 : 0;
        }
    }
    EXPECT_EQ(drawnOutside, 0);
}

// Two areas, two crossing lines with their value labels, a marker and a note: elements whose
// drawings overlap.
MeasurementDocument overlapping()
{
    MeasurementDocument document = twoAreas();
    document.lines.append(fixtures::measuredLine(QStringLiteral("cross"), { 0.3, 0.55 }, { 0.35, 0.95 }));
    document.lines.append(fixtures::measuredLine(QStringLiteral("right"), { 0.6, 0.6 }, { 0.9, 0.9 }));
    return document;
}

// Works on its own copy, so the caller's document is unchanged. The points are not clamped: area 1
// moved down by 0.4 spans y 0.45 to 0.85, and a larger step could leave the photo.
MeasurementDocument moved(MeasurementDocument document, int areaIndex, double dx, double dy)
{
    for (NormalizedPoint &point : document.areas[areaIndex].points)
        point = { point.x + dx, point.y + dy };
    return document;
}

struct PatchCase
{
    const char *name;
    // Prepares the settled state and may be empty, in which case it is skipped. The change below
    // is called unconditionally and must be set.
    std::function<void(ZorvelViewerCanvas &)> before;
    std::function<void(ZorvelViewerCanvas &)> change;
};

// Makes a new capture instead of editing the current one, so a capture handed to the canvas
// earlier keeps the document it was drawn from.
void setDocument(ZorvelViewerCanvas &parameters, MeasurementDocument document)
{
    parameters.capture = canvas_test::captureOf(std::move(document));
}

TEST_F(ViewerSketchLayer, AChangeRedrawnInPlaceWhileTheWorkerIsHeldEqualsTheDocumentPaintedDirectly)
{
    // The inner lambdas capture by value because they run after the outer call, and with it its
    // arguments, is gone.
    const auto select = [](SketchElementKind kind, int index) {
        return [=](ZorvelViewerCanvas &parameters) { parameters.selection = SketchSelection { kind, index }; };
    };
    const auto moveArea = [](int index, double dx, double dy) {
        return [=](ZorvelViewerCanvas &parameters) {
            setDocument(parameters, moved(parameters.capture->document, index, dx, dy));
        };
    };
    const PatchCase cases[] = {
        { "selection from an area to a line under another line", select(SketchElementKind::area, 0),
            select(SketchElementKind::line, 1) },
        { "selection cleared", select(SketchElementKind::line, 0),
            [](ZorvelViewerCanvas &parameters) { parameters.selection.reset(); } },
        { "highlight moved among dimmed lines",
            [](ZorvelViewerCanvas &parameters) {
                parameters.dimOthers = true;
                parameters.highlightedLineIndices = { 0 };
            },
            [](ZorvelViewerCanvas &parameters) { parameters.highlightedLineIndices = { 2 }; } },
        { "selected area dragged over a line", select(SketchElementKind::area, 1), moveArea(1, -0.2, 0.3) },
        { "marker dragged onto a line's value label", select(SketchElementKind::marker, 0),
            [](ZorvelViewerCanvas &parameters) {
                MeasurementDocument document = parameters.capture->document;
                document.markers[0].position = { 0.3, 0.72 };
                setDocument(parameters, std::move(document));
            } },
        { "line value edited", {},
            [](ZorvelViewerCanvas &parameters) {
                MeasurementDocument document = parameters.capture->document;
                // The line's ends stay where they are; only its value differs between the two
                // documents.
                document.lines[1].valueMm = 123456;
                setDocument(parameters, std::move(document));
            } },
    };
    for (const PatchCase &patchCase : cases) {
        SCOPED_TRACE(patchCase.name);
        // Each case first shows an empty document, which gives the photo alone in the same view
        // for directFrame to paint on.
        ZorvelViewerCanvas empty = this->parameters(fixtures::emptyDocument());
        ZorvelViewerCanvasState &view = showSettled(empty);
        const QImage photoOnly = sketchFrame();

        ZorvelViewerCanvas parameters = this->parameters(overlapping());
        // Keeps the very photo that the frame of the photo alone was taken from.
        parameters.photoBytes = empty.photoBytes;
        if (patchCase.before)
            patchCase.before(parameters);
        view.setCanvas(parameters);
        settle(view);
        // The starting frame must already match, so that a difference found later comes from the
        // redraw in place.
        ASSERT_EQ(sketchFrame(), directFrame(photoOnly, parameters));

        blockWorker();
        patchCase.change(parameters);
        view.setCanvas(parameters);
        const QImage changed = sketchFrame();
        EXPECT_FALSE(view.isDrawingSketch());
        EXPECT_TRUE(view.isSketchLayerCurrent());
        const QImage expected = directFrame(photoOnly, parameters);
        // Counting the pixels tells how large a mismatch is, where comparing whole images would
        // only say that there is one.
        int differing = 0;
        for (int y = 0; y < changed.height(); ++y) {
            for (int x = 0; x < changed.width(); ++x)
                differing += changed.pixel(x, y) != expected.pixel(x, y) ? 1 : 0;
        }
        EXPECT_EQ(differing, 0);
        // The next case settles a new canvas and needs the worker for it, so the thread is freed
        // and the queue emptied before this canvas is destroyed.
        releaseWorker();
        pool.waitForDone();
        canvas.reset();
    }
}

// The overlapping elements on the default layer and, on a second layer, two lines whose value labels
// push each other aside, a marker and a note.
MeasurementDocument twoLayers()
{
    MeasurementDocument document = overlapping();
    document.layers.append(fixtures::layer(QStringLiteral("upper"), QStringLiteral("Zgornja")));
    // The two lines lie 0.05 of the photo's height apart, about 11 pixels when the photo is 320 ×
    // 213 in the view, which leaves their labels too little room.
    MeasurementLine first = fixtures::measuredLine(QStringLiteral("upper-1"), { 0.55, 0.3 }, { 0.95, 0.32 }, 2222);
    MeasurementLine second = fixtures::measuredLine(QStringLiteral("upper-2"), { 0.55, 0.35 }, { 0.95, 0.37 }, 3333);
    first.layerId = second.layerId = QStringLiteral("upper");
    document.lines.append(first);
    document.lines.append(second);
    SketchMarker marker = fixtures::marker(QStringLiteral("upper-marker"));
    marker.position = { 0.7, 0.2 };
    marker.layerId = QStringLiteral("upper");
    document.markers.append(marker);
    SketchTextNote note = fixtures::textNote(QStringLiteral("upper-note"), QStringLiteral("Razdelilec"));
    note.position = { 0.8, 0.5 };
    note.layerId = QStringLiteral("upper");
    document.textNotes.append(note);
    return document;
}

// Edits the working document, the canvas parameters or both. Nothing is undone between steps, so
// each one starts from the result of all those before it.
struct EditStep
{
    const char *name;
    std::function<void(MeasurementDocument &, ZorvelViewerCanvas &)> edit;
};

// Edits one after another, each redrawn in place from the plan of the one before (layers an edit
// leaves alike keep their planned steps): every frame equals the document painted directly.
TEST_F(ViewerSketchLayer, SuccessiveEditsOnSeveralLayersEachEqualTheDocumentPaintedDirectly)
{
    // The order matters: the last line is removed right after one is appended, so it is the
    // appended one that goes, and the line selected in the third step stays selected until the
    // final one.
    const EditStep steps[] = {
        { "upper marker dragged",
            [](MeasurementDocument &d, ZorvelViewerCanvas &) {
                d.markers[1].position = { 0.72, 0.26 };
            } },
        { "upper marker dragged onto the values",
            [](MeasurementDocument &d, ZorvelViewerCanvas &) {
                // The upper lines pass x 0.75 at y 0.31 and 0.36, so the marker comes between
                // their middles.
                d.markers[1].position = { 0.75, 0.33 };
            } },
        { "lower line selected",
            [](MeasurementDocument &, ZorvelViewerCanvas &p) {
                p.selection = SketchSelection { SketchElementKind::line, 1 };
            } },
        { "upper value edited", [](MeasurementDocument &d, ZorvelViewerCanvas &) { d.lines[3].valueMm = 987654; } },
        { "upper note renamed",
            [](MeasurementDocument &d, ZorvelViewerCanvas &) { d.textNotes[1].text = QStringLiteral("Omarica"); } },
        { "lower line moved to the upper layer",
            [](MeasurementDocument &d, ZorvelViewerCanvas &) { d.lines[2].layerId = QStringLiteral("upper"); } },
        { "line appended on the upper layer",
            [](MeasurementDocument &d, ZorvelViewerCanvas &) {
                MeasurementLine line
                    = fixtures::measuredLine(QStringLiteral("upper-3"), { 0.55, 0.4 }, { 0.95, 0.42 }, 4444);
                line.layerId = QStringLiteral("upper");
                d.lines.append(line);
            } },
        { "last line removed", [](MeasurementDocument &d, ZorvelViewerCanvas &) { d.lines.removeLast(); } },
        { "upper marker selected and dragged back",
            [](MeasurementDocument &d, ZorvelViewerCanvas &p) {
                // Selection and position change in one step, so a single redraw has to cover both
                // the old and the new place.
                p.selection = SketchSelection { SketchElementKind::marker, 1 };
                d.markers[1].position = { 0.7, 0.2 };
            } },
    };
    ZorvelViewerCanvas empty = this->parameters(fixtures::emptyDocument());
    ZorvelViewerCanvasState &view = showSettled(empty);
    const QImage photoOnly = sketchFrame();
    ZorvelViewerCanvas parameters = this->parameters(twoLayers());
    parameters.photoBytes = empty.photoBytes;
    view.setCanvas(parameters);
    settle(view);
    ASSERT_EQ(sketchFrame(), directFrame(photoOnly, parameters));

    // Held for all the steps, so no finished drawing can hide an error carried from one redraw to
    // the next. TearDown releases the worker.
    blockWorker();
    // The steps edit this separate copy, and each result goes to the canvas in a new capture.
    MeasurementDocument document = twoLayers();
    for (const EditStep &step : steps) {
        SCOPED_TRACE(step.name);
        step.edit(document, parameters);
        setDocument(parameters, document);
        view.setCanvas(parameters);
        const QImage changed = sketchFrame();
        EXPECT_FALSE(view.isDrawingSketch());
        EXPECT_TRUE(view.isSketchLayerCurrent());
        const QImage expected = directFrame(photoOnly, parameters);
        int differing = 0;
        for (int y = 0; y < changed.height(); ++y) {
            for (int x = 0; x < changed.width(); ++x)
                differing += changed.pixel(x, y) != expected.pixel(x, y) ? 1 : 0;
        }
        EXPECT_EQ(differing, 0);
    }
}

TEST_F(ViewerSketchLayer, ADraggedElementShowsOnlyAtItsNewPlaceWhileTheWorkerIsHeld)
{
    ZorvelViewerCanvas parameters = this->parameters(twoAreas());
    parameters.selection = SketchSelection { SketchElementKind::area, 1 };
    ZorvelViewerCanvasState &view = showSettled(parameters);
    // Area 1 starts at y 0.05 to 0.45 and ends at 0.45 to 0.85, so the first point is covered only
    // before the drag and the second only after it.
    const NormalizedPoint oldPlace { 0.9, 0.1 };
    const NormalizedPoint newPlace { 0.9, 0.55 };
    ASSERT_TRUE(looksSelected(at(sketchFrame(), oldPlace)));
    ASSERT_EQ(at(sketchFrame(), newPlace), kPhotoColor);

    blockWorker();
    // Each offset counts from the original document, so the last one alone decides the final
    // place. No frame is grabbed between the steps.
    for (const double step : { 0.1, 0.2, 0.3, 0.4 }) {
        setDocument(parameters, moved(twoAreas(), 1, 0, step));
        view.setCanvas(parameters);
        EXPECT_FALSE(view.isDrawingSketch());
    }
    const QImage dragged = sketchFrame();
    EXPECT_EQ(at(dragged, oldPlace), kPhotoColor);
    EXPECT_TRUE(looksSelected(at(dragged, newPlace)));
}

// The region a widget's paint events covered, and their count.
class PaintLog : public QObject
{
public:
    // The log only watches the widget and does not own it. Qt drops the filter by itself when the
    // log is destroyed.
    explicit PaintLog(QWidget *widget) { widget->installEventFilter(this); }
    QRegion region;
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            // Regions add up over several paint events, in the widget's own coordinates, until the
            // test clears them.
            region += static_cast<QPaintEvent *>(event)->region();
            ++count;
        }
        // Returning false passes the event on, so the widget still paints.
        return false;
    }
};

// The rectangles of a QRegion do not overlap, so each pixel is counted once.
double areaOf(const QRegion &region)
{
    double area = 0;
    for (const QRect &rect : region)
        area += double(rect.width()) * rect.height();
    return area;
}

TEST_F(ViewerSketchLayer, DragStepsRepaintTheirPartOnlyAndTheWindowShowsWhatAFullPaintDraws)
{
    ZorvelViewerCanvas parameters = this->parameters(twoAreas());
    parameters.selection = SketchSelection { SketchElementKind::area, 1 };
    ZorvelViewerCanvasState &view = showSettled(parameters);
    // The canvas in a window, under a raised panel (a surface with shadows) over the selected area.
    QWidget window;
    window.resize(kViewSize);
    // The window is now the view's parent and would delete it, though the fixture's canvas pointer
    // owns it. The guard is declared after the window, so it is destroyed first and detaches the
    // view in time, also when an assertion ends the test early.
    view.setParent(&window);
    struct Adopted
    {
        QWidget &child;
        ~Adopted() { child.setParent(nullptr); }
    } adopted { view };
    view.move(0, 0);
    // setParent hides a widget, so it has to be shown again explicitly.
    view.show();
    auto *panel = new ViewerOvrikSurface(20, ViewerOvrikElevation::raised, &window);
    auto *label = new QLabel(QStringLiteral("Plošča"));
    panel->setChild(label);
    // With the photo fitted to the width, area 1 spans about x 176 to 304, so the panel from x 200
    // to 300 lies over it.
    panel->setGeometry(200, 30, 100, 60);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    settle(view);
    QApplication::processEvents();
    // Reads what the window really holds, without painting anything. This works only where the
    // backing store is a QImage; otherwise the result is a null image and the assertion below
    // stops the test.
    const auto shown = [&] {
        const auto *image = dynamic_cast<const QImage *>(window.backingStore()->paintDevice());
        return image ? image->convertToFormat(QImage::Format_RGB32) : QImage();
    };
    // Paints the whole window afresh into another image, as the reference for what partial
    // repaints have left in the backing store.
    const auto fullPaint = [&] { return window.grab().toImage().convertToFormat(QImage::Format_RGB32); };
    ASSERT_FALSE(shown().isNull());
    ASSERT_EQ(shown(), fullPaint());
    QApplication::processEvents();

    PaintLog canvasPaints(&view);
    PaintLog labelPaints(label);
    for (const double step : { 0.02, 0.05, 0.1, 0.2 }) {
        SCOPED_TRACE(step);
        // Cleared for every step because the full paint at the end of the previous one also sends
        // paint events to the canvas and the label.
        canvasPaints.region = QRegion();
        labelPaints.count = 0;
        setDocument(parameters, moved(twoAreas(), 1, -step, step));
        view.setCanvas(parameters);
        // Delivers the pending paint events as in normal use. Grabbing a frame instead would
        // repaint everything and hide a part that was not updated.
        QApplication::processEvents();
        // Taken before the full paint, and the logs are checked before it as well, so that they
        // hold this step's own repaints only.
        const QImage frame = shown();
        EXPECT_TRUE(view.isSketchLayerCurrent());
        // The step redrew a part of the canvas below the panel, yet the panel's content was kept.
        EXPECT_TRUE(canvasPaints.region.intersects(panel->geometry()));
        // Half of the 320 × 240 view is 38400 pixels; a step that repaints the whole canvas fails
        // here.
        EXPECT_LT(areaOf(canvasPaints.region), 0.5 * kViewSize.width() * kViewSize.height());
        EXPECT_EQ(labelPaints.count, 0);
        EXPECT_EQ(frame, fullPaint());
        QApplication::processEvents();
    }
    // The panel repainted alone (a hover) over the canvas as the steps left it.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // Only the panel asks for a repaint, so the canvas below it has to be composed correctly
        // from what the drag steps left. Repeating it would reveal shadows or translucent parts
        // that build up.
        panel->update();
        QApplication::processEvents();
        EXPECT_EQ(shown(), fullPaint());
    }
}

TEST_F(ViewerSketchLayer, WhileANewScaleIsDrawnTheStretchedLayerShowsTheNewSelectionOnly)
{
    ZorvelViewerCanvas parameters = this->parameters(twoAreas());
    parameters.selection = SketchSelection { SketchElementKind::area, 0 };
    ZorvelViewerCanvasState &view = showSettled(parameters);
    // Both points lie close to the wheel's position at (0.5, 0.3), on either side of the gap, so
    // they stay in view after zooming in.
    const NormalizedPoint insideLeft { 0.4, 0.4 };
    const NormalizedPoint insideRight { 0.6, 0.4 };

    blockWorker();
    // A new scale, unlike a new selection alone, needs the whole sketch drawn again, and that
    // drawing now waits behind the held worker.
    wheel(viewportOf({ 0.5, 0.3 }), 120);
    parameters.selection = SketchSelection { SketchElementKind::area, 1 };
    view.setCanvas(parameters);
    const QImage zooming = sketchFrame();
    // Here the layer must report that it is out of date, in contrast to the changes redrawn in
    // place, while the stretched drawing already shows the right selection.
    EXPECT_TRUE(view.isDrawingSketch());
    EXPECT_FALSE(view.isSketchLayerCurrent());
    EXPECT_TRUE(looksSelected(at(zooming, insideRight)));
    EXPECT_FALSE(looksSelected(at(zooming, insideLeft)));

    releaseWorker();
    settle(view);
    // The drawing at the new scale replaces the stretched one and must show the same selection.
    const QImage settled = sketchFrame();
    EXPECT_TRUE(looksSelected(at(settled, insideRight)));
    EXPECT_FALSE(looksSelected(at(settled, insideLeft)));
}

} // namespace
