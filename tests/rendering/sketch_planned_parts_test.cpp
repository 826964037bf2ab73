/*
 * Tests that a sketch drawn from a plan gives the same pixels as one painted in a single go. A
 * plan comes from a document, its paint options and a device, and lists steps with bounds,
 * covering boxes and an owner; paintParts then draws those steps into chosen rectangles. The tests
 * compare that result with painted(), count pixels that fall outside the promised areas, and check
 * what a plan may take over from an earlier one. The last tests do the same for the label layout
 * cache, comparing cached layouts with fresh ones.
 */
#include "rendering/sketch_document_painter.h"

#include "rendering/viewer_measurement_labels.h"
#include "tests/rendering/painting_support.h"
#include "tests/support/measurement_fixtures.h"

#include <QPainter>
#include <QRegion>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// A drawing planned once and drawn again in parts: each part holds the pixels of the whole drawing,
// and every step's bounds hold what it draws, which redrawing only the changed parts relies on.
namespace {

// The pixels the drawing touched, and how many of them lie outside `region`.
std::pair<int, int> drawnPixels(const QImage &image, const QRegion &region)
{
    // Counts by alpha, so the image must have started out fully transparent. The region is in
    // image pixels, not in normalized document coordinates.
    int drawn = 0;
    int outside = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) == 0)
                continue;
            ++drawn;
            outside += region.contains(QPoint(x, y)) ? 0 : 1;
        }
    }
    return { drawn, outside };
}

// The canvas is larger than the image rectangle, which spans x 20 to 400 and y 10 to 340, so
// strokes and labels that reach past the image still land on pixels that are counted.
const QSize kPartsCanvasSize(420, 360);
const QRectF kImageRect(20, 10, 380, 330);

MeasurementDocument busyPartsDocument()
{
    MeasurementDocument document = fixtures::emptyDocument();
    document.lines = { fixtures::measuredLine(QStringLiteral("line-1"), { 0.1, 0.5 }, { 0.9, 0.52 }, 1234),
        fixtures::measuredLine(QStringLiteral("line-2"), { 0.3, 0.2 }, { 0.35, 0.9 }, 777),
        fixtures::measuredLine(QStringLiteral("line-3"), { 0.6, 0.15 }, { 0.62, 0.85 }, 4321) };
    document.lines[1].isLocked = true;
    document.areas = { fixtures::area(QStringLiteral("area-1")) };
    document.textNotes = { fixtures::textNote(QStringLiteral("note-1")) };
    document.markers = { fixtures::marker(QStringLiteral("marker-1")) };
    return document;
}

QImage painted(const MeasurementDocument &document, const SketchPaintOptions &options, const QTransform &transform)
{
    QImage image = transparentCanvas(kPartsCanvasSize.width(), kPartsCanvasSize.height());
    QPainter painter(&image);
    painter.setTransform(transform);
    // Paints without the caller making a plan, which gives the reference image that planned
    // drawings are measured against.
    SketchDocumentPainter(kImageRect, document, options).paint(painter);
    return image;
}

// The rectangles must lie inside the image, and a pixel in two of them would be counted twice.
int drawnPixelsIn(const QImage &image, const QList<QRect> &rects)
{
    int drawn = 0;
    for (const QRect &rect : rects) {
        // QRect's bottom and right are the last pixels inside it, hence the inclusive comparison:
        // a rectangle at y 300 with height 60 ends at 359.
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            for (int x = rect.left(); x <= rect.right(); ++x)
                drawn += qAlpha(image.pixel(x, y)) != 0 ? 1 : 0;
        }
    }
    return drawn;
}

struct PartsCase
{
    const char *name;
    SketchPaintOptions options;
    QTransform transform;
    // These rectangles are in device pixels and are not moved by the transform, which applies to
    // the drawing only.
    QList<QRect> parts;
};

TEST(PlannedParts, EachPartHoldsThePixelsOfTheWholeDrawing)
{
    SketchPaintOptions selected;
    selected.selection = SketchSelection { SketchElementKind::line, 1 };
    selected.dimOthers = true;
    selected.highlightedLineIndices = { 2 };
    SketchPaintOptions drafts;
    drafts.draftLineStart = NormalizedPoint { 0.2, 0.3 };
    drafts.draftLineEnd = NormalizedPoint { 0.7, 0.8 };
    drafts.draftAreaPoints = { { 0.1, 0.1 }, { 0.5, 0.12 }, { 0.15, 0.2 } };
    // A half turn and a translation by fractions of a pixel.
    const QTransform turned = QTransform(-1, 0, 0, -1, 0, 0) * QTransform::fromTranslate(420.25, 359.5);
    // Parts do not overlap: each is drawn once.
    const QList<QRect> scattered
        = { QRect(0, 0, 90, 70), QRect(150, 160, 45, 40), QRect(200, 60, 120, 230), QRect(330, 300, 90, 60) };
    // More parts than are drawn side by side, of unequal sizes.
    QList<QRect> grid;
    // Cells are 84 by 120 pixels. Widths grow from 40 to 84 and heights from 60 to 120, so the
    // last part, at (336, 240), fills its cell exactly and ends at the canvas corner, and none of
    // the 15 parts overlap.
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 5; ++column)
            grid.append(QRect(column * 84, row * 120, 40 + column * 11, 60 + row * 30));
    }
    // The half turn sends a point (x, y) to (420.25 - x, 359.5 - y), so (20, 10) lands on (400.25,
    // 349.5). Steps must then be matched to parts after the transform, at positions between whole
    // pixels.
    const PartsCase cases[] = {
        { "plain, pieces", {}, {}, scattered },
        { "many parts", selected, {}, grid },
        { "selection, highlight and dimming", selected, QTransform::fromTranslate(0.5, 0.25), scattered },
        { "drafts", drafts, {}, { QRect(40, 20, 200, 130), QRect(240, 20, 100, 300) } },
        { "half turn", selected, turned, scattered },
        { "one part across everything", selected, {}, { QRect(0, 0, kPartsCanvasSize.width(), kPartsCanvasSize.height()) } },
    };
    const MeasurementDocument document = busyPartsDocument();
    for (const PartsCase &partsCase : cases) {
        SCOPED_TRACE(partsCase.name);
        const QImage whole = painted(document, partsCase.options, partsCase.transform);
        // Starts from the finished drawing, cuts the parts out and has only them drawn again, as a
        // partial redraw would. The copy is deep, so the reference stays whole.
        QImage parts = whole.copy();
        const SketchDocumentPainter sketch(kImageRect, document, partsCase.options);
        const SketchDocumentPainter::Plan plan = sketch.planFor(&parts);
        const QList<QRect> &exact = partsCase.parts;
        {
            // The inner scope ends this painter before the next one opens, since an image can have
            // only one active painter.
            QPainter clearing(&parts);
            // With the default mode, filling with transparent would leave the pixels as they were;
            // Source replaces them.
            clearing.setCompositionMode(QPainter::CompositionMode_Source);
            for (const QRect &part : exact)
                clearing.fillRect(part, Qt::transparent);
        }
        // Proves that the clearing removed something. Without it, the final comparison could pass
        // even if paintParts drew nothing.
        ASSERT_LT(drawnPixelsIn(parts, exact), drawnPixelsIn(whole, exact));
        QPainter painter(&parts);
        // The plan was made without knowing this transform, so paintParts has to take it from the
        // painter.
        painter.setTransform(partsCase.transform);
        sketch.paintParts(painter, plan, exact);
        painter.end();
        EXPECT_GT(drawnPixelsIn(whole, exact), 500);
        // The comparison covers the whole image, so it also notices changes to the pixels between
        // the parts, which still hold the first drawing.
        EXPECT_EQ(differingPixels(parts, whole), 0);
    }
}

struct BoundsCase
{
    const char *name;
    // Fills in an empty document and default options, so the element it adds is the only source of
    // pixels.
    std::function<void(MeasurementDocument &, SketchPaintOptions &)> make;
};

// Every pixel a one-element document draws lies within the bounds of its planned steps.
TEST(PlannedParts, EveryStepDrawsWithinItsBounds)
{
    // Returns a reference into the document's own list, so a case can go on changing the line in
    // place. It holds only as long as the list is not replaced.
    const auto line = [](MeasurementDocument &document) -> MeasurementLine & {
        document.lines = { fixtures::measuredLine(QStringLiteral("line"), { 0.2, 0.3 }, { 0.8, 0.35 }, 2500) };
        return document.lines[0];
    };
    const BoundsCase cases[] = {
        { "selected line",
            [&](MeasurementDocument &d, SketchPaintOptions &o) {
                line(d);
                o.selection = SketchSelection { SketchElementKind::line, 0 };
            } },
        { "dimension with anchors",
            [&](MeasurementDocument &d, SketchPaintOptions &o) {
                MeasurementLine &l = line(d);
                // The anchors lie 0.2 below the ends of the line in normalized units, so the
                // bounds have to take in whatever is drawn between the line and its anchors.
                l.isOrthogonalDimension = true;
                l.dimensionStartAnchor = NormalizedPoint { 0.2, 0.5 };
                l.dimensionEndAnchor = NormalizedPoint { 0.8, 0.55 };
                o.selection = SketchSelection { SketchElementKind::line, 0 };
            } },
        { "locked laser line",
            [&](MeasurementDocument &d, SketchPaintOptions &) {
                MeasurementLine &l = line(d);
                l.isLocked = true;
                l.source = MeasurementSource::bluetooth;
                l.laserReference = MeasurementLaserReference::rear;
            } },
        { "selected area",
            [](MeasurementDocument &d, SketchPaintOptions &o) {
                d.areas = { fixtures::area(QStringLiteral("area")) };
                o.selection = SketchSelection { SketchElementKind::area, 0 };
            } },
        { "marker with caption",
            [](MeasurementDocument &d, SketchPaintOptions &) {
                d.markers = { fixtures::marker(QStringLiteral("marker")) };
            } },
        { "text note",
            [](MeasurementDocument &d, SketchPaintOptions &) {
                d.textNotes = { fixtures::textNote(QStringLiteral("note")) };
            } },
        { "draft line",
            [](MeasurementDocument &, SketchPaintOptions &o) {
                o.draftLineStart = NormalizedPoint { 0.3, 0.6 };
                o.draftLineEnd = NormalizedPoint { 0.5, 0.2 };
            } },
        { "draft area with a sharp corner",
            [](MeasurementDocument &, SketchPaintOptions &o) {
                // At (0.8, 0.25) the outline turns back on itself at roughly 10 degrees in
                // normalized units. A pen's join can reach well past the point of such a corner,
                // so bounds taken from the points alone could be too small.
                o.draftAreaPoints = { { 0.2, 0.2 }, { 0.8, 0.25 }, { 0.25, 0.3 }, { 0.3, 0.7 } };
            } },
    };
    for (const BoundsCase &boundsCase : cases) {
        SCOPED_TRACE(boundsCase.name);
        MeasurementDocument document = fixtures::emptyDocument();
        SketchPaintOptions options;
        boundsCase.make(document, options);
        const QImage image = painted(document, options, {});
        const SketchDocumentPainter sketch(kImageRect, document, options);
        // Nothing is painted on the probe. It stands for a device of the same kind and size as the
        // painted image, so the plan is laid out under the same conditions.
        QImage probe = transparentCanvas(kPartsCanvasSize.width(), kPartsCanvasSize.height());
        const SketchDocumentPainter::Plan plan = sketch.planFor(&probe);
        QRegion bounds;
        // Bounds are fractional while regions hold whole pixels, so each is rounded outward: a
        // span from 10.2 to 19.7 takes in pixels 10 to 19. This keeps partly covered edge pixels
        // inside.
        for (std::size_t i = 0; i < plan.size(); ++i)
            bounds += plan.bounds(i).toAlignedRect();
        const auto [drawn, outside] = drawnPixels(image, bounds);
        // An empty drawing has no pixels outside its bounds either, so a least amount of drawing
        // is required first.
        EXPECT_GT(drawn, 50);
        EXPECT_EQ(outside, 0);
    }
}

struct SlantCase
{
    // A std::string, because the names of the generated cases are put together at run time.
    std::string name;
    std::function<void(MeasurementLine &, SketchPaintOptions &)> make;
};

// A slanting line's step is covered by boxes along it, tighter than its bounds: redrawing around it
// relies on every pixel it draws lying within them, in every look and end.
TEST(PlannedParts, ASlantingLineDrawsWithinTheBoxesAlongIt)
{
    std::vector<SlantCase> cases = {
        { "plain", [](MeasurementLine &, SketchPaintOptions &) {} },
        { "selected",
            [](MeasurementLine &, SketchPaintOptions &o) {
                o.selection = SketchSelection { SketchElementKind::line, 0 };
            } },
        { "dashed, locked laser line, dimmed",
            [](MeasurementLine &l, SketchPaintOptions &o) {
                l.pattern = SketchLinePattern::dashed;
                l.isLocked = true;
                l.source = MeasurementSource::bluetooth;
                l.laserReference = MeasurementLaserReference::rear;
                o.dimOthers = true;
            } },
        { "polyline nodes, selected",
            [](MeasurementLine &l, SketchPaintOptions &o) {
                // Gives both ends a node id, so the line is planned and drawn as part of a
                // polyline instead of one with free ends.
                l.startNodeId = QStringLiteral("node-1");
                l.endNodeId = QStringLiteral("node-2");
                o.selection = SketchSelection { SketchElementKind::line, 0 };
            } },
    };
    // Adds 25 cases to the four above. The numbers 0 to 4 are cast straight to the enums, so these
    // loops depend on the enumerators' values.
    for (int style = 0; style < 5; ++style) {
        for (int decoration = 0; decoration < 5; ++decoration) {
            // The lambda captures style and decoration by value because it runs only after both
            // loops have ended.
            cases.push_back({ "look " + std::to_string(style) + ", decoration " + std::to_string(decoration)
                    + ", large ends, selected",
                [style, decoration](MeasurementLine &l, SketchPaintOptions &o) {
                    SketchLineAppearance appearance;
                    appearance.lineVisualStyle = SketchLineVisualStyle(style);
                    // Shifts the end style by the decoration, so the 25 cases also pair each line
                    // style with each end style once: style 3 with decoration 4 gives end style 2.
                    appearance.endpointStyle = SketchLineVisualStyle((style + decoration) % 5);
                    // The enlarged ends, width and decoration reach farther from the line's axis,
                    // which puts more strain on the boxes along it.
                    appearance.endpointScale = 2;
                    appearance.widthScale = 1.5;
                    appearance.manualDecoration = SketchManualLineDecoration(decoration);
                    appearance.manualDecorationScale = 2;
                    l.appearance = appearance;
                    o.selection = SketchSelection { SketchElementKind::line, 0 };
                } });
        }
    }
    for (const SlantCase &slant : cases) {
        SCOPED_TRACE(slant.name);
        MeasurementDocument document = fixtures::emptyDocument();
        // The line runs from corner to corner over 0.9 of the width and height, so its bounds are
        // mostly empty and boxes along it have much to save.
        document.lines = { fixtures::measuredLine(QStringLiteral("line"), { 0.05, 0.05 }, { 0.95, 0.95 }, 2500) };
        SketchPaintOptions options;
        slant.make(document.lines[0], options);
        const QImage image = painted(document, options, {});
        const SketchDocumentPainter sketch(kImageRect, document, options);
        QImage probe = transparentCanvas(kPartsCanvasSize.width(), kPartsCanvasSize.height());
        const SketchDocumentPainter::Plan plan = sketch.planFor(&probe);
        // Step 0 is read below as the line's own step, so the plan must have at least one.
        ASSERT_GT(plan.size(), 0u);
        const QList<QRectF> lineCover = plan.cover(0);
        ASSERT_GT(lineCover.size(), 1);
        const QRectF lineBounds = plan.bounds(0);
        double covered = 0;
        for (const QRectF &box : lineCover) {
            EXPECT_TRUE(lineBounds.contains(box));
            // Overlapping boxes are counted twice here, so the sum is never less than the area
            // they really cover, and a sum below the bounds' area proves that the cover is
            // tighter.
            covered += box.width() * box.height();
        }
        // Four boxes in a row along a diagonal, each a quarter of the width and height, would
        // cover 4/16 of the bounds, or one quarter.
        EXPECT_LT(covered, lineBounds.width() * lineBounds.height());
        QRegion cover;
        // The image holds the whole drawing, so the boxes of all steps are joined, not just those
        // of step 0.
        for (std::size_t i = 0; i < plan.size(); ++i) {
            for (const QRectF &box : plan.cover(i))
                cover += box.toAlignedRect();
        }
        const auto [drawn, outside] = drawnPixels(image, cover);
        EXPECT_GT(drawn, 500);
        EXPECT_EQ(outside, 0);
    }
}

TEST(PlannedParts, StepsNameTheirElementAndItsEmphasis)
{
    const MeasurementDocument document = busyPartsDocument();
    SketchPaintOptions options;
    options.selection = SketchSelection { SketchElementKind::line, 1 };
    options.highlightedLineIndices = { 2 };
    options.dimOthers = true;
    options.draftLineStart = NormalizedPoint { 0.2, 0.3 };
    options.draftLineEnd = NormalizedPoint { 0.7, 0.8 };
    QImage probe = transparentCanvas(kPartsCanvasSize.width(), kPartsCanvasSize.height());
    const SketchDocumentPainter sketch(kImageRect, document, options);
    const SketchDocumentPainter::Plan plan = sketch.planFor(&probe);

    struct Expected
    {
        // Empty for steps that belong to no element of the document, such as the draft line.
        std::optional<SketchSelection> element;
        bool selected;
        bool dimmed;
    };
    const Expected expected[] = {
        { SketchSelection { SketchElementKind::line, 0 }, false, true },
        { SketchSelection { SketchElementKind::line, 1 }, true, false },
        { SketchSelection { SketchElementKind::line, 2 }, true, false },
        { SketchSelection { SketchElementKind::area, 0 }, false, false },
        { SketchSelection { SketchElementKind::text, 0 }, false, false },
        { SketchSelection { SketchElementKind::marker, 0 }, false, false },
        { std::nullopt, false, false },
    };
    for (const Expected &element : expected) {
        int steps = 0;
        for (std::size_t i = 0; i < plan.size(); ++i) {
            const SketchStepOwner &owner = plan.owner(i);
            // Two empty optionals compare equal, so the last row picks out exactly the steps
            // without an element.
            if (owner.element != element.element)
                continue;
            ++steps;
            EXPECT_EQ(owner.selected, element.selected);
            EXPECT_EQ(owner.dimmed, element.dimmed);
        }
        // The loop checks nothing if no step matches, so each row must find at least one. One
        // element may own several.
        EXPECT_GT(steps, 0) << (element.element ? element.element->index : -1);
    }
}

// Two layers, each with lines close enough that their values push each other aside, a marker and a
// note; made anew on every call, so that no two documents share their elements.
MeasurementDocument layeredDocument()
{
    MeasurementDocument document = fixtures::emptyDocument();
    document.layers.append(fixtures::layer(QStringLiteral("layer-b"), QStringLiteral("Druga")));
    document.lines = { fixtures::measuredLine(QStringLiteral("a-1"), { 0.1, 0.3 }, { 0.5, 0.32 }, 1234),
        fixtures::measuredLine(QStringLiteral("a-2"), { 0.1, 0.36 }, { 0.5, 0.38 }, 2345),
        fixtures::measuredLine(QStringLiteral("b-1"), { 0.55, 0.6 }, { 0.9, 0.62 }, 3456),
        fixtures::measuredLine(QStringLiteral("b-2"), { 0.55, 0.66 }, { 0.9, 0.68 }, 4567) };
    document.lines[2].layerId = document.lines[3].layerId = QStringLiteral("layer-b");
    document.lines[3].isLocked = true;
    document.markers = { fixtures::marker(QStringLiteral("marker-a")), fixtures::marker(QStringLiteral("marker-b")) };
    document.markers[1].position = { 0.7, 0.45 };
    document.markers[1].layerId = QStringLiteral("layer-b");
    document.textNotes = { fixtures::textNote(QStringLiteral("note-b"), QStringLiteral("Omarica")) };
    document.textNotes[0].layerId = QStringLiteral("layer-b");
    return document;
}

// Moves, renames and revalues everything, as a later edit of a document a plan was made from would.
void scramble(MeasurementDocument &document)
{
    // Changes position, text and lock together, so a kept step that still read the earlier
    // document would show up as differing pixels.
    for (MeasurementLine &line : document.lines) {
        line.start = { 0.9, 0.1 };
        line.valueMm = 1;
        line.isLocked = !line.isLocked;
    }
    for (SketchMarker &marker : document.markers) {
        marker.position = { 0.05, 0.95 };
        marker.label = QStringLiteral("Drugo");
    }
}

struct KeptLayersCase
{
    const char *name;
    std::function<void(MeasurementDocument &, SketchPaintOptions &)> change;
    // Layers the change leaves alike, by index.
    std::vector<bool> alike;
};

// A plan taking the alike layers from an earlier plan draws what a fresh paint draws, also after the
// earlier document changed and its painter is gone; a label cache shared by both plans lays out anew
// the values whose text changed.
TEST(PlannedParts, KeptLayersDrawLikeAFreshPaint)
{
    const KeptLayersCase cases[] = {
        { "marker of the second layer moved",
            [](MeasurementDocument &d, SketchPaintOptions &) { d.markers[1].position = { 0.65, 0.62 }; },
            { true, false } },
        { "value of the first layer edited",
            [](MeasurementDocument &d, SketchPaintOptions &) { d.lines[0].valueMm = 98765; },
            { false, true } },
        { "line selected on the second layer",
            [](MeasurementDocument &, SketchPaintOptions &o) {
                o.selection = SketchSelection { SketchElementKind::line, 3 };
            },
            { true, false } },
        { "a draft line over both",
            [](MeasurementDocument &, SketchPaintOptions &o) {
                o.draftLineStart = NormalizedPoint { 0.2, 0.2 };
                o.draftLineEnd = NormalizedPoint { 0.8, 0.7 };
            },
            { true, true } },
    };
    SketchLabelLayoutCache layouts;
    for (const KeptLayersCase &keptCase : cases) {
        SCOPED_TRACE(keptCase.name);
        QImage parts = transparentCanvas(kPartsCanvasSize.width(), kPartsCanvasSize.height());
        MeasurementDocument before = layeredDocument();
        // Held by a pointer so that the painter can be destroyed before the plan made from it is
        // reused for drawing.
        auto first = std::make_unique<SketchDocumentPainter>(kImageRect, before, SketchPaintOptions {});
        const SketchDocumentPainter::Plan earlier = first->planFor(&parts, &layouts);

        MeasurementDocument after = layeredDocument();
        SketchPaintOptions options;
        keptCase.change(after, options);
        const SketchDocumentPainter second(kImageRect, after, options);
        // The callback answers, for each layer index, whether its steps may be taken from the
        // earlier plan. The caller vouches for the likeness.
        const SketchDocumentPainter::Plan plan = second.planFor(
            &parts, earlier, [&](qsizetype layer) { return keptCase.alike[std::size_t(layer)]; }, &layouts);
        ASSERT_EQ(plan.layers().size(), 2u);
        // Pixels alone would not show whether reuse took place, since a plan made wholly anew
        // draws the same image.
        for (const SketchDocumentPainter::Plan::LayerSteps &part : plan.layers())
            EXPECT_EQ(part.kept, keptCase.alike[std::size_t(part.layer)]) << part.layer;
        // This has to happen after planning and before painting: only then does the drawing show
        // whether the kept steps stand on their own, without the first painter or its document.
        first.reset();
        scramble(before);

        QPainter painter(&parts);
        second.paintParts(painter, plan, { parts.rect() });
        painter.end();
        const QImage whole = painted(after, options, {});
        EXPECT_GT(drawnPixelsIn(whole, { whole.rect() }), 2000);
        EXPECT_EQ(differingPixels(parts, whole), 0);
    }
}

// A plan of another resolution lays its labels out anew: nothing is kept from it.
TEST(PlannedParts, APlanOfAnotherResolutionIsNotKept)
{
    const MeasurementDocument document = layeredDocument();
    const SketchDocumentPainter sketch(kImageRect, document, {});
    // Both canvases have the same size and come from the same function, so the dots per metre set
    // here, about 51 to the inch, are what sets the plans apart.
    QImage coarse = transparentCanvas(kPartsCanvasSize.width(), kPartsCanvasSize.height());
    coarse.setDotsPerMeterX(2000);
    coarse.setDotsPerMeterY(2000);
    const SketchDocumentPainter::Plan earlier = sketch.planFor(&coarse);
    QImage fine = transparentCanvas(kPartsCanvasSize.width(), kPartsCanvasSize.height());
    // The callback agrees to keep each layer, yet the plan must refuse. Its answer is a
    // permission, and the resolution is checked apart from it.
    const SketchDocumentPainter::Plan plan = sketch.planFor(&fine, earlier, [](qsizetype) { return true; });
    ASSERT_EQ(plan.layers().size(), 2u);
    for (const SketchDocumentPainter::Plan::LayerSteps &part : plan.layers())
        EXPECT_FALSE(part.kept);
}

struct EmphasisCase
{
    const char *name;
    SketchPaintOptions before;
    SketchPaintOptions after;
    // The elements drawn otherwise after the change.
    QList<SketchSelection> redrawn;
};

// Builds options that differ from the defaults only in selection, highlighting and dimming, which
// do not move label places.
SketchPaintOptions emphasis(
    std::optional<SketchSelection> selection, QSet<int> highlighted = {}, bool dimOthers = false)
{
    SketchPaintOptions options;
    options.selection = selection;
    options.highlightedLineIndices = std::move(highlighted);
    options.dimOthers = dimOthers;
    return options;
}

// A plan keeping the label places of layers that differ only in emphasis plans anew just the steps
// of the elements drawn otherwise, in their places, and draws what a fresh paint draws; so does a
// plan made from it on the way back.
TEST(PlannedParts, KeptLabelPlacesWithAnotherEmphasisDrawLikeAFreshPaint)
{
    using Kind = SketchElementKind;
    const EmphasisCase cases[] = {
        { "selection moved to a line of the other layer", emphasis(SketchSelection { Kind::line, 0 }),
            emphasis(SketchSelection { Kind::line, 3 }),
            { SketchSelection { Kind::line, 0 }, SketchSelection { Kind::line, 3 } } },
        { "a marker selected", emphasis(std::nullopt), emphasis(SketchSelection { Kind::marker, 1 }),
            { SketchSelection { Kind::marker, 1 } } },
        { "a note selected over dimmed lines", emphasis(std::nullopt, {}, true),
            emphasis(SketchSelection { Kind::text, 0 }, {}, true), { SketchSelection { Kind::text, 0 } } },
        { "other lines highlighted, the rest dimmed", emphasis(std::nullopt, { 1 }, true),
            emphasis(std::nullopt, { 0, 2 }, true),
            { SketchSelection { Kind::line, 0 }, SketchSelection { Kind::line, 1 },
                SketchSelection { Kind::line, 2 } } },
        { "nothing changed", emphasis(SketchSelection { Kind::line, 2 }), emphasis(SketchSelection { Kind::line, 2 }),
            {} },
    };
    const auto keepPlaces = [](qsizetype) { return SketchDocumentPainter::LayerReuse::keepPlaces; };
    const MeasurementDocument document = layeredDocument();
    SketchLabelLayoutCache layouts;
    for (const EmphasisCase &emphasisCase : cases) {
        SCOPED_TRACE(emphasisCase.name);
        QImage parts = transparentCanvas(kPartsCanvasSize.width(), kPartsCanvasSize.height());
        const SketchDocumentPainter first(kImageRect, document, emphasisCase.before);
        const SketchDocumentPainter::Plan earlier = first.planFor(&parts, &layouts);
        const SketchDocumentPainter second(kImageRect, document, emphasisCase.after);
        const SketchDocumentPainter::Plan plan = second.planReusing(&parts, earlier, keepPlaces, &layouts);

        ASSERT_EQ(plan.layers().size(), 2u);
        QList<SketchSelection> redrawn;
        for (const SketchDocumentPainter::Plan::LayerSteps &part : plan.layers()) {
            // Holds even when nothing changed; such a layer simply has an empty list of replanned
            // steps.
            EXPECT_TRUE(part.reemphasized) << part.layer;
            // New steps take the places of the old ones, so a layer must keep its number of steps.
            EXPECT_EQ(part.end - part.begin,
                earlier.layers()[std::size_t(part.layer)].end - earlier.layers()[std::size_t(part.layer)].begin);
            // Offsets count from the start of the layer, not of the plan: with begin 6, offset 2
            // means step 8.
            for (const std::size_t offset : part.replanned) {
                const SketchStepOwner &owner = plan.owner(part.begin + offset);
                ASSERT_TRUE(owner.element);
                // An element with several replanned steps is listed once.
                if (!redrawn.contains(*owner.element))
                    redrawn.append(*owner.element);
            }
        }
        // The steps come in plan order and the expected elements in the order of the table. List
        // comparison depends on order, so both are sorted by kind and then by index.
        std::sort(redrawn.begin(), redrawn.end(), [](const SketchSelection &a, const SketchSelection &b) {
            return std::pair(int(a.kind), a.index) < std::pair(int(b.kind), b.index);
        });
        QList<SketchSelection> expected = emphasisCase.redrawn;
        std::sort(expected.begin(), expected.end(), [](const SketchSelection &a, const SketchSelection &b) {
            return std::pair(int(a.kind), a.index) < std::pair(int(b.kind), b.index);
        });
        EXPECT_EQ(redrawn, expected);

        QPainter painter(&parts);
        second.paintParts(painter, plan, { parts.rect() });
        painter.end();
        // Reused places must give the same pixels as labels placed from nothing under the new
        // emphasis.
        EXPECT_EQ(differingPixels(parts, painted(document, emphasisCase.after, {})), 0);

        // Back to the first emphasis, from the plan that kept the places.
        QImage back = transparentCanvas(kPartsCanvasSize.width(), kPartsCanvasSize.height());
        // Builds on a plan that was itself made by reuse, so anything lost or left over from the
        // first change would show on the way back.
        const SketchDocumentPainter::Plan again = first.planReusing(&back, plan, keepPlaces, &layouts);
        QPainter backPainter(&back);
        first.paintParts(backPainter, again, { back.rect() });
        backPainter.end();
        EXPECT_EQ(differingPixels(back, painted(document, emphasisCase.before, {})), 0);
    }
}

struct LayoutCase
{
    const char *name;
    QString text;
    double baseSize;
    double scale;
    SketchLineVisualStyle style;
    int dotsPerMeter;
};

// Through a small cache that turns over, each label is laid out as without one: one whose text,
// font size, scale, style or resolution differs from a kept one is laid out anew.
TEST(LabelLayoutCache, AChangedLabelIsLaidOutAnew)
{
    // Long enough to break into several lines, so line breaks are compared too and not only
    // measures.
    const QString longText
        = QStringLiteral("Dnevna soba z jedilnico in kuhinjo ob južni steni hiše, z oknom proti vrtu");
    // Each row named "other" differs from the first in a single field, so a cache that ignored
    // that field would return the wrong layout. "same again" repeats a label just laid out, which
    // gives the cache a chance to answer.
    const LayoutCase cases[] = {
        { "first", QStringLiteral("1,23 m"), 15, 1, SketchLineVisualStyle::pelvarPrecision, 3780 },
        { "same again", QStringLiteral("1,23 m"), 15, 1, SketchLineVisualStyle::pelvarPrecision, 3780 },
        { "other text", QStringLiteral("12,34 m"), 15, 1, SketchLineVisualStyle::pelvarPrecision, 3780 },
        { "other size", QStringLiteral("1,23 m"), 9, 1, SketchLineVisualStyle::pelvarPrecision, 3780 },
        { "other scale", QStringLiteral("1,23 m"), 15, 2.5, SketchLineVisualStyle::pelvarPrecision, 3780 },
        { "other style", QStringLiteral("1,23 m"), 15, 1, SketchLineVisualStyle::fieldContrast, 3780 },
        { "other resolution", QStringLiteral("1,23 m"), 15, 1, SketchLineVisualStyle::pelvarPrecision, 5000 },
        { "wrapped", longText, 14, 1, SketchLineVisualStyle::pelvarPrecision, 3780 },
        { "wrapped, larger", longText, 14, 1.6, SketchLineVisualStyle::pelvarPrecision, 3780 },
        { "first once more", QStringLiteral("1,23 m"), 15, 1, SketchLineVisualStyle::pelvarPrecision, 3780 },
    };
    // The table holds eight different labels, so a cache of four cannot keep them all and has to
    // drop some along the way.
    SketchLabelLayoutCache cache(4);
    for (const LayoutCase &layoutCase : cases) {
        SCOPED_TRACE(layoutCase.name);
        QImage device(8, 8, QImage::Format_ARGB32_Premultiplied);
        device.setDotsPerMeterX(layoutCase.dotsPerMeter);
        device.setDotsPerMeterY(layoutCase.dotsPerMeter);
        SketchLabelTypesetter cached(&device, layoutCase.scale);
        cached.setLayoutCache(&cache);
        // Built on the same device and scale but given no cache, so it works out each layout
        // itself and serves as the reference.
        const SketchLabelTypesetter fresh(&device, layoutCase.scale);
        const SketchLabelText got = cached.layout(layoutCase.text, layoutCase.baseSize, layoutCase.style);
        const SketchLabelText expected = fresh.layout(layoutCase.text, layoutCase.baseSize, layoutCase.style);
        // The fields are compared exactly, without tolerance, because a cached layout has to be
        // the same result and not a close one.
        EXPECT_EQ(got.lines, expected.lines);
        EXPECT_EQ(got.size, expected.size);
        EXPECT_EQ(got.pixelSize, expected.pixelSize);
        EXPECT_EQ(got.weight, expected.weight);
        EXPECT_EQ(got.lineHeight, expected.lineHeight);
        EXPECT_EQ(got.ascent, expected.ascent);
        EXPECT_EQ(got.style, expected.style);
        // Checked after each label, so the limit has to hold while the cache is turning over and
        // not just at the end.
        EXPECT_LE(cache.size(), 4);
    }
}

TEST(LabelLayoutCache, KeepsALayoutForItsNextUse)
{
    QImage device(8, 8, QImage::Format_ARGB32_Premultiplied);
    SketchLabelLayoutCache cache;
    SketchLabelTypesetter typesetter(&device, 1);
    typesetter.setLayoutCache(&cache);
    typesetter.layout(QStringLiteral("1,23 m"), 15);
    typesetter.layout(QStringLiteral("4,56 m"), 15);
    EXPECT_EQ(cache.size(), 2);
    // Asking for the first text again must find its entry: the count stays at 2, where a lookup
    // that missed and stored a second copy would make it 3.
    typesetter.layout(QStringLiteral("1,23 m"), 15);
    EXPECT_EQ(cache.size(), 2);
}

} // namespace
