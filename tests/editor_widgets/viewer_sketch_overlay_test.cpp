// The canvas's sketch drawing brought to a moved element in place: only the parts the element
// touches are drawn again, and the drawing then holds exactly the pixels of a whole new drawing.
#include "src/editor/viewer_sketch_overlay.h"

#include "src/editor/viewer_canvas_geometry.h"
#include "tests/editor_widgets/canvas_test_harness.h"

#include <QPainter>

#include <algorithm>
#include <functional>

namespace {

// At the scales used below this canvas becomes a drawing of about 480 × 320 pixels: 2400 × 0.2 =
// 480 at pixel ratio 1, and 2400 × 0.1 × 2 = 480 at pixel ratio 2.
const QSizeF kDisplaySize(2400, 1600);

// A crowded sketch on two layers: a grid of measured lines with their values, areas under them,
// markers with captions and notes; the second layer lies over the first.
MeasurementDocument crowded()
{
    // The tests pick elements by their place in these lists, so the order of appending matters. A
    // line's index is row * 6 + column: index 14 is row 2, column 2, and starts at (0.35, 0.38).
    MeasurementDocument document = fixtures::emptyDocument();
    document.layers.append(fixtures::layer(QStringLiteral("upper"), QStringLiteral("Zgornja")));
    for (int row = 0; row < 6; ++row) {
        for (int column = 0; column < 6; ++column) {
            const double x = 0.05 + column * 0.15;
            const double y = 0.08 + row * 0.15;
            MeasurementLine line = fixtures::measuredLine(QStringLiteral("line-%1-%2").arg(row).arg(column),
                { x, y }, { x + 0.1, y + 0.02 * (column % 3) }, 500 + 37.5 * (row * 6 + column));
            // Locks the lines whose row and column add up to 0 or 7. Index 14 (2 + 2 = 4) stays
            // unlocked, which lets a later test lock it as a real change.
            line.isLocked = (row + column) % 7 == 0;
            // Six columns are a multiple of three, so this picks whole columns: 1 and 4 go to the
            // upper layer. Index 7 therefore lies on the upper layer, while 14 and 15 stay on the
            // first one.
            if ((row * 6 + column) % 3 == 1)
                line.layerId = QStringLiteral("upper");
            document.lines.append(line);
        }
    }
    for (int index = 0; index < 3; ++index) {
        SketchArea area = fixtures::area(QStringLiteral("area-%1").arg(index));
        const double left = 0.05 + index * 0.3;
        // Each area is at most 0.25 wide and the next starts 0.3 further on, so areas don't
        // overlap one another. They span y 0.1 to 0.4 and so lie under the first three rows of
        // lines.
        area.points = { { left, 0.1 }, { left + 0.25, 0.12 }, { left + 0.22, 0.4 }, { left + 0.02, 0.38 } };
        area.label = QStringLiteral("Prostor %1").arg(index + 1);
        document.areas.append(area);
    }
    for (int index = 0; index < 4; ++index) {
        SketchMarker marker = fixtures::marker(QStringLiteral("marker-%1").arg(index));
        // Markers 0 to 3 stand at x 0.15, 0.35, 0.55 and 0.75. The move cases below write the
        // start positions of markers 0 and 1 out again, so a change here must be made there too.
        marker.position = { 0.15 + index * 0.2, 0.55 };
        marker.label = QStringLiteral("Točka %1").arg(index + 1);
        marker.symbol = index % 2 == 0 ? SketchMarkerSymbol::pin : SketchMarkerSymbol::electricalOutlet;
        marker.layerId = index % 2 == 0 ? QString(kDefaultSketchLayerId) : QStringLiteral("upper");
        document.markers.append(marker);
        SketchTextNote note = fixtures::textNote(QStringLiteral("note-%1").arg(index), QStringLiteral("Opomba"));
        note.position = { 0.1 + index * 0.22, 0.72 };
        document.textNotes.append(note);
    }
    return document;
}

// One element dragged while the selection stays the same through all drawings of the case, so that
// the move is the only difference between two requests.
struct MoveCase
{
    const char *name;
    std::optional<SketchSelection> selection;
    // Moves the element by `step` (0 is the first drawing, then 1 and 2).
    std::function<void(MeasurementDocument &, int step)> move;
};

// The scale is in logical units; the pixels drawn per canvas unit are the scale times
// devicePixelRatio.
struct ViewCase
{
    const char *name;
    double scale;
    QPointF translation;
    qreal devicePixelRatio;
};

// Callers number their requests upward from 1, raising the version whenever the sketch or its
// emphasis differs from the request before.
ViewerSketchOverlayRequest requestFor(const MeasurementDocument &document, const MoveCase &moveCase,
    const ViewCase &view, quint64 version)
{
    ViewerSketchOverlayRequest request;
    request.capture = canvas_test::captureOf(document);
    request.options.selection = moveCase.selection;
    request.displaySize = kDisplaySize;
    request.transform = ViewerViewTransform { .scale = view.scale, .translation = view.translation };
    // Rounds outward to whole logical units, so no partly covered edge is lost. For a translation
    // of (3.25, 1.5) at scale 0.2 the rectangle (3.25, 1.5, 480 × 320) becomes (3, 1, 481 × 321),
    // and the sketch keeps its offset of (0.25, 0.5) within it.
    request.area = request.transform.mapRect(QRectF(QPointF(0, 0), kDisplaySize)).toAlignedRect();
    request.devicePixelRatio = view.devicePixelRatio;
    request.contentVersion = version;
    return request;
}

int differingPixels(const QImage &a, const QImage &b)
{
    // Images of different size have no pixel pairs to compare. One more than the pixel count of
    // the first image is never 0, so a check for equal drawings fails.
    if (a.size() != b.size())
        return a.width() * a.height() + 1;
    int differing = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x)
            differing += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
    }
    return differing;
}

// The part of the image that a region covers, from 0 for an empty region to 1. The rectangles of a
// QRegion don't overlap, so their areas can simply be added. The region must be in device pixels,
// like the image's own width and height.
double share(const QRegion &region, const QImage &image)
{
    double area = 0;
    for (const QRect &rect : region)
        area += double(rect.width()) * rect.height();
    return area / (double(image.width()) * image.height());
}

// For each view and move, draws the sketch once, patches it twice and compares each patched image
// with a drawing of the same request made from nothing. The comparison is exact, so a stale
// caption or a wrong stacking order at the edge of a redrawn part shows up as a differing pixel.
TEST(ViewerSketchOverlayPatch, MovingOneElementRedrawsItsPartOnlyAndGivesThePixelsOfAWholeDrawing)
{
    // Builds the move for one line. The inner lambda copies index and offsets because it is called
    // long after this call has returned. Both ends shift alike, so the line keeps its length and
    // direction.
    const auto moveLine = [](int index, double dx, double dy) {
        return [=](MeasurementDocument &document, int step) {
            MeasurementLine &line = document.lines[index];
            line.start = { line.start.x + dx * step, line.start.y + dy * step };
            line.end = { line.end.x + dx * step, line.end.y + dy * step };
        };
    };
    // The cases differ in what lies over or under the moved element, because a redrawn part must
    // also restore its neighbours in the right order. Some run with the element selected and some
    // without any selection.
    const MoveCase moves[] = {
        { "line dragged among the others", SketchSelection { SketchElementKind::line, 14 },
            moveLine(14, 0.013, 0.009) },
        { "line on the upper layer dragged onto values below", {}, moveLine(7, 0.021, 0.017) },
        { "area dragged under lines and a marker", SketchSelection { SketchElementKind::area, 1 },
            [](MeasurementDocument &document, int step) {
                // The shift is counted from the original points: with step 2 each corner lies
                // 0.022 further left and 0.094 lower, about 30 pixels down in either view.
                for (NormalizedPoint &point : document.areas[1].points)
                    point = { point.x - 0.011 * step, point.y + 0.047 * step };
            } },
        { "marker with its caption dragged", SketchSelection { SketchElementKind::marker, 1 },
            [](MeasurementDocument &document, int step) {
                document.markers[1].position = { 0.35 + 0.0173 * step, 0.55 - 0.0131 * step };
            } },
        { "marker dragged under an upper line", {},
            [](MeasurementDocument &document, int step) {
                document.markers[0].position = { 0.15 + 0.0371 * step, 0.55 - 0.0261 * step };
            } },
        { "note dragged onto a value", SketchSelection { SketchElementKind::text, 2 },
            [](MeasurementDocument &document, int step) {
                // Step 1 puts the note at (0.5497, 0.6811), on the middle of the line at index 27,
                // which runs level at y 0.68 from x 0.5 to 0.6.
                document.textNotes[2].position = { 0.54 + 0.0097 * step, 0.72 - 0.0389 * step };
            } },
    };
    // Small enough that no whole drawing is split into bands of rows.
    const ViewCase views[] = {
        { "fitted", 0.2, QPointF(3.25, 1.5), 1 },
        { "pixel ratio 2", 0.1, QPointF(0.5, 0.75), 2 },
    };
    for (const ViewCase &view : views) {
        for (const MoveCase &moveCase : moves) {
            SCOPED_TRACE(std::string(view.name) + ", " + moveCase.name);
            // A renderer of its own for each case, so no drawing or plan is carried over from
            // another element or view.
            ViewerSketchOverlayRenderer renderer;
            // The drawing has to be ready when request() returns, since current() is read right
            // after it with no wait.
            renderer.setPlacement(ViewerSketchOverlayRenderer::Placement::atOnce);
            MeasurementDocument document = crowded();
            renderer.request(requestFor(document, moveCase, view, 1));
            ASSERT_TRUE(renderer.current());
            QImage previous = renderer.current()->image;
            // Two steps: the second redraws from the plan the first one kept.
            for (int step = 1; step <= 2; ++step) {
                SCOPED_TRACE(step);
                // Each step moves a fresh copy of the first sketch. Applying step 2 to the sketch
                // of step 1 would shift the element by three steps in all, not two.
                MeasurementDocument movedDocument = document;
                moveCase.move(movedDocument, step);
                const ViewerSketchOverlayRequest request
                    = requestFor(movedDocument, moveCase, view, quint64(step) + 1);
                QRegion redrawn;
                ASSERT_TRUE(renderer.patch(request, &redrawn));
                const QImage &patched = renderer.current()->image;
                // The reference is drawn from the very same request, so sketch, view and selection
                // match and a difference can only come from patching.
                const QImage whole = renderViewerSketchOverlay(request).image;
                // Guards the exact comparison below: without a visible change, a patch that did
                // nothing would pass it as well.
                EXPECT_GT(differingPixels(patched, previous), 50);
                EXPECT_GT(share(redrawn, patched), 0);
                // Keeps the patch partial. Redrawing everything would give the right pixels too,
                // but with a share of about 1.
                EXPECT_LT(share(redrawn, patched), 0.3);
                EXPECT_EQ(differingPixels(patched, whole), 0);
                // `patched` refers to the renderer's own image, so the pixels are copied before
                // the next patch replaces them.
                previous = patched.copy();
            }
        }
    }
}

// A complete state of selection and highlight, not a change to the one before: an empty field
// means that nothing is selected or highlighted.
struct EmphasisStep
{
    const char *name;
    std::optional<SketchSelection> selection;
    QSet<int> highlighted;
};

// Builds on requestFor with a move case that has no move function. That is fine because requestFor
// reads only the selection from it.
ViewerSketchOverlayRequest emphasisRequest(const MeasurementDocument &document, const EmphasisStep &step,
    bool dimOthers, const ViewCase &view, quint64 version)
{
    ViewerSketchOverlayRequest request
        = requestFor(document, MoveCase { step.name, step.selection, {} }, view, version);
    request.options.highlightedLineIndices = step.highlighted;
    request.options.dimOthers = dimOthers;
    return request;
}

// Whether every layer of the overlay's plan was taken from the earlier one, whole or with its label
// places.
bool noLayerPlannedAnew(const ViewerSketchOverlay &overlay)
{
    // Checked first because the layers are reached through the plan; a drawing without one has
    // nothing it could have kept.
    if (!overlay.plan)
        return false;
    return std::all_of(overlay.plan->layers().begin(), overlay.plan->layers().end(),
        [](const SketchDocumentPainter::Plan::LayerSteps &part) { return part.kept || part.reemphasized; });
}

const ViewCase kViews[] = {
    { "fitted", 0.2, QPointF(3.25, 1.5), 1 },
    { "pixel ratio 2", 0.1, QPointF(0.5, 0.75), 2 },
};

// One renderer goes through all the steps on an unchanged sketch, so each patch has to clear the
// emphasis of the step before as well as draw the new one.
TEST(ViewerSketchOverlayPatch, ASelectionChangeKeepsTheLabelPlacesAndGivesThePixelsOfAWholeDrawing)
{
    using Kind = SketchElementKind;
    const EmphasisStep steps[] = {
        { "a line selected", SketchSelection { Kind::line, 14 }, {} },
        { "a line of the upper layer selected", SketchSelection { Kind::line, 7 }, {} },
        { "a marker selected", SketchSelection { Kind::marker, 1 }, {} },
        { "an area selected", SketchSelection { Kind::area, 1 }, {} },
        { "a note selected", SketchSelection { Kind::text, 2 }, {} },
        { "two lines highlighted", std::nullopt, { 3, 4 } },
        { "a line beside the highlighted ones selected", SketchSelection { Kind::line, 5 }, { 3, 4 } },
        { "nothing selected", std::nullopt, {} },
    };
    for (const ViewCase &view : kViews) {
        // Dimming is fixed for a whole run, first drawing included, so a step never switches it on
        // or off.
        for (const bool dimOthers : { false, true }) {
            SCOPED_TRACE(std::string(view.name) + (dimOthers ? ", others dimmed" : ""));
            ViewerSketchOverlayRenderer renderer;
            renderer.setPlacement(ViewerSketchOverlayRenderer::Placement::atOnce);
            const MeasurementDocument document = crowded();
            renderer.request(emphasisRequest(document, { "nothing", {}, {} }, dimOthers, view, 1));
            ASSERT_TRUE(renderer.current());
            quint64 version = 1;
            for (const EmphasisStep &step : steps) {
                SCOPED_TRACE(step.name);
                const ViewerSketchOverlayRequest request = emphasisRequest(document, step, dimOthers, view, ++version);
                // A deep copy taken before the patch, to prove afterwards that the emphasis
                // visibly changed.
                const QImage previous = renderer.current()->image.copy();
                QRegion redrawn;
                ASSERT_TRUE(renderer.patch(request, &redrawn));
                const ViewerSketchOverlay &overlay = *renderer.current();
                // Equal pixels alone would not show that the label places were reused, so the plan
                // itself is asked.
                EXPECT_TRUE(noLayerPlannedAnew(overlay));
                EXPECT_GT(differingPixels(overlay.image, previous), 50);
                EXPECT_LT(share(redrawn, overlay.image), 0.3);
                EXPECT_EQ(differingPixels(overlay.image, renderViewerSketchOverlay(request).image), 0);
            }
        }
    }
}

// A whole drawing of a request in one piece: clipped to the image, it is not split into bands of rows,
// whose edge pixels may round a level apart.
QImage drawnInOnePiece(const ViewerSketchOverlayRequest &request)
{
    QImage image((QSizeF(request.area.size()) * request.devicePixelRatio).toSize(), QImage::Format_ARGB32_Premultiplied);
    // Set before the painter is opened, so that everything below is in logical units: at ratio 2
    // the area of 481 × 321 fills 962 × 642 pixels.
    image.setDevicePixelRatio(request.devicePixelRatio);
    // A new QImage holds undefined pixels, and the sketch doesn't cover all of them.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // The clip is set before the transform, so it is measured in the image's logical units and not
    // in those of the sketch.
    painter.setClipRect(QRectF(QPointF(0, 0), QSizeF(request.area.size())));
    // Qt applies the leftmost factor first: quarter turns, then zoom and translation, then the
    // shift that brings the area's corner to the image's origin. In the fitted view the canvas
    // origin goes to (3.25, 1.5) and then to (0.25, 0.5).
    painter.setTransform(viewerSourceToCanvas(request.displaySize, request.quarterTurns)
        * request.transform.toTransform() * QTransform::fromTranslate(-request.area.left(), -request.area.top()));
    SketchDocumentPainter(QRectF(QPointF(0, 0), request.displaySize), request.capture->document, request.options)
        .paint(painter);
    return image;
}

// Selecting and leaving a long slanting line redraws boxes along it, not its whole bounding box, and
// gives the pixels of a whole drawing, also when the parts are drawn side by side at pixel ratio 2.
TEST(ViewerSketchOverlayPatch, ASlantingLineIsRedrawnAlongItsLength)
{
    using Kind = SketchElementKind;
    MeasurementDocument document = crowded();
    document.lines.append(fixtures::measuredLine(QStringLiteral("slanting"), { 0.1, 0.1 }, { 0.9, 0.85 }, 9876));
    // The appended line comes after the 36 of the grid, so this is 36.
    const int slanting = int(document.lines.size()) - 1;
    // Unlike in the other tests, the scale stays 0.2 at pixel ratio 2, which gives an image of 962
    // × 642 pixels, four times as many as in the fitted view.
    const ViewCase views[] = {
        { "fitted", 0.2, QPointF(3.25, 1.5), 1 },
        { "pixel ratio 2", 0.2, QPointF(0.5, 0.75), 2 },
    };
    const EmphasisStep steps[] = {
        { "the slanting line selected", SketchSelection { Kind::line, slanting }, {} },
        { "nothing selected", std::nullopt, {} },
        { "the slanting line highlighted", std::nullopt, { slanting } },
    };
    // Points of the photo (fractions) on the line and off it within its bounding box.
    const QPointF onTheLine(0.5, 0.475);
    // Both lie near corners of the bounding box that the line doesn't pass: at x 0.85 the line is
    // at y 0.80, not 0.15, and at x 0.15 it is at 0.15, not 0.8.
    const QPointF offTheLine[] = { { 0.85, 0.15 }, { 0.15, 0.8 } };
    for (const ViewCase &view : views) {
        SCOPED_TRACE(view.name);
        ViewerSketchOverlayRenderer renderer;
        renderer.setPlacement(ViewerSketchOverlayRenderer::Placement::atOnce);
        renderer.request(emphasisRequest(document, { "nothing", {}, {} }, false, view, 1));
        ASSERT_TRUE(renderer.current());
        QImage previous = renderer.current()->image.copy();
        quint64 version = 1;
        for (const EmphasisStep &step : steps) {
            SCOPED_TRACE(step.name);
            const ViewerSketchOverlayRequest request = emphasisRequest(document, step, false, view, ++version);
            QRegion redrawn;
            ASSERT_TRUE(renderer.patch(request, &redrawn));
            // Takes a photo fraction to a device pixel, the unit of the redrawn region. In the
            // fitted view (0.5, 0.475) is (1200, 760) on the canvas, (243.25, 153.5) in the view
            // and (240.25, 152.5) in the image, before rounding. Quarter turns are left out, since
            // these requests set none.
            const auto pixelOf = [&](QPointF fraction) {
                const QPointF canvas(fraction.x() * kDisplaySize.width(), fraction.y() * kDisplaySize.height());
                const QPointF logical = request.transform.toTransform().map(canvas) - QPointF(request.area.topLeft());
                return (logical * view.devicePixelRatio).toPoint();
            };
            EXPECT_TRUE(redrawn.contains(pixelOf(onTheLine)));
            for (const QPointF &off : offTheLine)
                EXPECT_FALSE(redrawn.contains(pixelOf(off)));
            // The first drawing, large, was drawn in bands, whose edge pixels may round a level apart:
            // the redrawn parts hold a whole drawing's pixels, and nothing else changed.
            const QImage &patched = renderer.current()->image;
            const QImage whole = drawnInOnePiece(request);
            // Each pixel is counted in just one of the two: inside the redrawn region it must
            // match the whole drawing, outside it must still be what it was before the patch.
            int differingInside = 0;
            int changedOutside = 0;
            for (int y = 0; y < patched.height(); ++y) {
                for (int x = 0; x < patched.width(); ++x) {
                    if (redrawn.contains(QPoint(x, y)))
                        differingInside += patched.pixel(x, y) != whole.pixel(x, y) ? 1 : 0;
                    else
                        changedOutside += patched.pixel(x, y) != previous.pixel(x, y) ? 1 : 0;
                }
            }
            EXPECT_EQ(differingInside, 0);
            EXPECT_EQ(changedOutside, 0);
            EXPECT_GT(differingPixels(patched, previous), 50);
            previous = patched.copy();
        }
    }
}

// The change is made to the test's own sketch, not to a copy, so the requests that follow in the
// same round still contain it.
struct SketchChangeCase
{
    const char *name;
    std::function<void(MeasurementDocument &)> change;
};

// The places kept for a selection change go with the drawing they were planned for: a changed element
// plans its layer anew, and a drawing for another scale or a new capture starts without a plan.
TEST(ViewerSketchOverlayPatch, TheKeptPlanIsDroppedWhenTheSketchOrTheViewChanges)
{
    using Kind = SketchElementKind;
    const ViewCase &view = kViews[0];
    // Each change touches the first layer only, by position, value, lock or a new element, so the
    // upper layer's plan must survive all four.
    const SketchChangeCase changes[] = {
        { "the selected line moved",
            [](MeasurementDocument &d) {
                d.lines[14].start = { d.lines[14].start.x + 0.031, d.lines[14].start.y + 0.023 };
                d.lines[14].end = { d.lines[14].end.x + 0.031, d.lines[14].end.y + 0.023 };
            } },
        { "the selected line revalued", [](MeasurementDocument &d) { d.lines[14].valueMm = 123456; } },
        { "the selected line locked", [](MeasurementDocument &d) { d.lines[14].isLocked = true; } },
        { "a line added over the others",
            [](MeasurementDocument &d) {
                d.lines.append(fixtures::measuredLine(QStringLiteral("added"), { 0.3, 0.2 }, { 0.62, 0.31 }, 4242));
            } },
    };
    for (const SketchChangeCase &change : changes) {
        SCOPED_TRACE(change.name);
        ViewerSketchOverlayRenderer renderer;
        renderer.setPlacement(ViewerSketchOverlayRenderer::Placement::atOnce);
        MeasurementDocument document = crowded();
        renderer.request(emphasisRequest(document, { "nothing", {}, {} }, false, view, 1));
        const EmphasisStep selected { "line", SketchSelection { Kind::line, 14 }, {} };
        // Sets the stage: after this patch a plan exists whose layers were all taken over, so a
        // layer planned anew later is due to the change alone.
        ASSERT_TRUE(renderer.patch(emphasisRequest(document, selected, false, view, 2)));
        ASSERT_TRUE(noLayerPlannedAnew(*renderer.current()));

        change.change(document);
        // The selection is the same as in the patch before, which leaves the changed sketch as the
        // only reason to plan again.
        const ViewerSketchOverlayRequest changed = emphasisRequest(document, selected, false, view, 3);
        ASSERT_TRUE(renderer.patch(changed));
        const ViewerSketchOverlay &overlay = *renderer.current();
        ASSERT_TRUE(overlay.plan);
        // The selected line lies on the first layer.
        for (const SketchDocumentPainter::Plan::LayerSteps &part : overlay.plan->layers())
            EXPECT_EQ(part.kept || part.reemphasized, part.layer != 0) << part.layer;
        EXPECT_EQ(differingPixels(overlay.image, renderViewerSketchOverlay(changed).image), 0);

        // The next selection change draws from the places planned for the changed sketch.
        const ViewerSketchOverlayRequest next
            = emphasisRequest(document, { "next", SketchSelection { Kind::line, 15 }, {} }, false, view, 4);
        ASSERT_TRUE(renderer.patch(next));
        EXPECT_TRUE(noLayerPlannedAnew(*renderer.current()));
        EXPECT_EQ(differingPixels(renderer.current()->image, renderViewerSketchOverlay(next).image), 0);
    }

    // The second half leaves the sketch alone and changes the scale, with a fresh renderer that
    // first gets a plan at the old scale.
    ViewerSketchOverlayRenderer renderer;
    renderer.setPlacement(ViewerSketchOverlayRenderer::Placement::atOnce);
    const MeasurementDocument document = crowded();
    renderer.request(emphasisRequest(document, { "nothing", {}, {} }, false, view, 1));
    ASSERT_TRUE(
        renderer.patch(emphasisRequest(document, { "line", SketchSelection { Kind::line, 14 }, {} }, false, view, 2)));
    ASSERT_TRUE(renderer.current()->plan);
    // Zoomed in: the drawing of the old scale stands in, brought to the new selection as the canvas
    // does, and the drawing for the new scale has no plan yet.
    const ViewCase zoomed { "zoomed", 0.25, QPointF(-20.5, -10.25), 1 };
    const ViewerSketchOverlayRequest closer
        = emphasisRequest(document, { "marker", SketchSelection { Kind::marker, 1 }, {} }, false, zoomed, 3);
    // The result is not checked, because either answer is acceptable here. What counts is that the
    // drawing is still not current for the new transform, and that the request after it replaces
    // it.
    renderer.patch(closer);
    EXPECT_FALSE(renderer.isCurrentFor(3, closer.transform, {}));
    renderer.request(closer);
    ASSERT_TRUE(renderer.current());
    EXPECT_EQ(renderer.current()->transform.scale, zoomed.scale);
    EXPECT_FALSE(renderer.current()->plan);
    const ViewerSketchOverlayRequest there
        = emphasisRequest(document, { "line", SketchSelection { Kind::line, 7 }, {} }, false, zoomed, 4);
    // The drawing had no plan a moment ago, yet the first patch on it must already leave one whose
    // layers all count as taken over.
    ASSERT_TRUE(renderer.patch(there));
    EXPECT_TRUE(noLayerPlannedAnew(*renderer.current()));
    EXPECT_EQ(differingPixels(renderer.current()->image, renderViewerSketchOverlay(there).image), 0);

    // A new capture forgets the drawing with its plan.
    renderer.clear();
    EXPECT_FALSE(renderer.current());
}

} // namespace
