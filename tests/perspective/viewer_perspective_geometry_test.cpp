/*
 * Checks the mapping between the photo and a straightened plane, and the document operations built
 * on it. A ViewerPerspectiveGeometry is constructed from four corners; toPlane() and toSource()
 * are inverse to each other, correctDocument() carries a whole document into the plane, and
 * alignDimensions() straightens lines. alignToEdgeGuides() is static and needs no corners, only
 * guides marked on the photo. Refusals are FormatExceptions whose message the tests compare word
 * for word.
 */
#include "perspective/viewer_perspective_geometry.h"

#include "contract/model_errors.h"
#include "tests/perspective/perspective_test_support.h"
#include "tests/support/measurement_fixtures.h"

#include <gtest/gtest.h>

namespace {

using fixtures::measuredLine;

// The refusal texts are compared literally, so a change of wording has to be made here as well.
const QString kOutsidePlane = QStringLiteral(
    "Izbrani vogali bi odrezali obstoječe oznake. Razširi izbrano ravnino, da bodo vse oznake znotraj nje.");
const QString kLeavesPhoto = QStringLiteral(
    "Ta smer bi premaknila del kote iz fotografije. Izberi bližji rob ali prilagodi samo izbrano koto.");

using perspective_test::correction;
using perspective_test::kFullFrame;

// Corners run from the top left clockwise. No two opposite sides are parallel, so this mapping is
// truly projective, and a merely affine one would fail the corner test.
const PhotoPerspectiveCorrection kTrapezoid = correction({ 0.3, 0.2 }, { 0.7, 0.25 }, { 0.95, 0.9 }, { 0.05, 0.8 });
// An axis-aligned square: plane coordinate u = (x - 0.1) / 0.8.
const PhotoPerspectiveCorrection kInnerSquare = correction({ 0.1, 0.1 }, { 0.9, 0.1 }, { 0.9, 0.9 }, { 0.1, 0.9 });

using perspective_test::documentWith;

// Returns the message of the FormatException that the call throws, or an empty string if it throws
// nothing. Comparing with a non-empty text therefore also proves that the call failed. Other
// exception types pass through and fail the test.
template <typename Call> QString formatFailureOf(Call call)
{
    try {
        call();
    } catch (const FormatException &error) {
        return error.message();
    }
    return {};
}

// Compares each coordinate on its own. A failure is reported at these lines, so the calling test
// has to be found from the test name.
void expectNear(NormalizedPoint actual, NormalizedPoint expected, double tolerance)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
}

TEST(ViewerPerspectiveGeometry, FullFrameMapsEveryPointOntoItself)
{
    const ViewerPerspectiveGeometry geometry(kFullFrame);
    // One point in a corner, one inside and one on the border, since the ends of the range are the
    // easiest to lose to rounding.
    for (const NormalizedPoint point :
        { NormalizedPoint { 0, 0 }, NormalizedPoint { 0.37, 0.81 }, NormalizedPoint { 1, 0.5 } }) {
        expectNear(geometry.toPlane(point), point, 1e-12);
        expectNear(geometry.toSource(point), point, 1e-12);
    }
}

TEST(ViewerPerspectiveGeometry, CornersMapOntoTheUnitSquareAndBack)
{
    const ViewerPerspectiveGeometry geometry(kTrapezoid);
    const QList<NormalizedPoint> corners = kTrapezoid.corners();
    // Listed in the same order as corners(), so equal indexes belong together: top left to { 0, 0
    // }, top right to { 1, 0 } and so on.
    const QList<NormalizedPoint> square { { 0, 0 }, { 1, 0 }, { 1, 1 }, { 0, 1 } };
    for (int i = 0; i < 4; ++i) {
        expectNear(geometry.toPlane(corners[i]), square[i], 1e-12);
        expectNear(geometry.toSource(square[i]), corners[i], 1e-12);
    }
    // A point inside goes there and back unchanged.
    expectNear(geometry.toSource(geometry.toPlane({ 0.5, 0.5 })), { 0.5, 0.5 }, 1e-12);
}

TEST(ViewerPerspectiveGeometry, ConstructionRefusesCornersOnOneLine)
{
    EXPECT_EQ(formatFailureOf([] {
        // The first three corners all lie on the diagonal, so the triangle between them has no
        // area even though the fourth corner is off the line. Such corners have no invertible
        // mapping, and the constructor itself must throw.
        ViewerPerspectiveGeometry(correction({ 0, 0 }, { 0.5, 0.5 }, { 1, 1 }, { 0, 1 }));
    }),
        QStringLiteral("Perspective corners must form a valid quadrilateral."));
}

TEST(ViewerPerspectiveGeometry, CorrectDocumentClampsPointsJustOutsideAndFailsFurtherOut)
{
    const ViewerPerspectiveGeometry geometry(kInnerSquare);
    MeasurementDocument document = fixtures::emptyDocument();
    document.markers = { fixtures::marker(QStringLiteral("m1")) };
    // In plane units x is (0.1 - 0.8 × 0.5e-7 - 0.1) / 0.8 = -0.5e-7 and y is 1 + 0.9e-7. Both are
    // outside by less than rounding noise may produce, so they are pulled onto the border.
    document.markers[0].position = { 0.1 - 0.8 * 0.5e-7, 0.9 + 0.8 * 0.9e-7 };
    const MeasurementDocument corrected = geometry.correctDocument(document);
    // Exact comparison, because a clamped coordinate must be 0 or 1 itself; a tiny negative value
    // would no longer be a valid normalized coordinate.
    EXPECT_EQ(corrected.markers[0].position.x, 0);
    EXPECT_EQ(corrected.markers[0].position.y, 1);

    // Here the plane coordinate is -1e-6, beyond the tolerance, which thus lies between 0.9e-7 and
    // 1e-6. The whole call fails rather than dropping the marker.
    document.markers[0].position = { 0.1 - 0.8 * 1e-6, 0.5 };
    EXPECT_EQ(formatFailureOf([&] { geometry.correctDocument(document); }), kOutsidePlane);
}

TEST(ViewerPerspectiveGeometry, CorrectDocumentMovesEveryElementAndClearsCalibration)
{
    const ViewerPerspectiveGeometry geometry(kInnerSquare);
    MeasurementDocument document = documentWith({ measuredLine(QStringLiteral("l1"), { 0.1, 0.5 }, { 0.9, 0.5 }) });
    // A hidden line must be moved too, or it would be in the wrong place when shown again.
    document.lines[0].isVisible = false;
    document.textNotes = { fixtures::textNote(QStringLiteral("n1")) };
    document.areas = { fixtures::area(QStringLiteral("a1")) };
    // A scale belongs to the geometry before the correction. Both the scale and its reference line
    // are set here so that the test can see them removed.
    document.areas[0].scaleMmPerNormalizedUnit = 1000;
    document.areas[0].referenceLineId = QStringLiteral("l1");

    const MeasurementDocument corrected = geometry.correctDocument(document);
    expectNear(corrected.lines[0].start, { 0, 0.5 }, 1e-12);
    expectNear(corrected.lines[0].end, { 1, 0.5 }, 1e-12);
    // The measured value is entered data and does not change with the picture, although the line
    // grows from 0.8 to the full width of 1.
    EXPECT_EQ(corrected.lines[0].valueMm, 1000);
    // Worked back through u = (x - 0.1) / 0.8, the value 0.25 comes from 0.3 in the photo, and
    // 0.625 in the area below comes from 0.6.
    expectNear(corrected.textNotes[0].position, { 0.25, 0.25 }, 1e-12);
    expectNear(corrected.areas[0].points[1], { 0.625, 0 }, 1e-12);
    EXPECT_FALSE(corrected.areas[0].referenceLineId);
    EXPECT_FALSE(corrected.areas[0].scaleMmPerNormalizedUnit);
    EXPECT_EQ(document.lines[0].start.x, 0.1) << "the input stays as it was";
}

TEST(ViewerPerspectiveGeometry, CorrectDocumentAnchorsNodesAndLocks)
{
    // What becomes of a line's node when the dimension has an anchor of its own. The node survives
    // without an anchor or with one that coincides with the start. Otherwise the line lets go of
    // the node, and if that node was locked, the lock passes to the line so that it stays fixed.
    struct Case
    {
        const char *name;
        std::optional<NormalizedPoint> startAnchor;
        bool nodeLocked;
        bool keepsNode;
        bool locked;
    };
    const NormalizedPoint start { 0.2, 0.3 };
    const QList<Case> cases {
        { "no anchor", std::nullopt, true, true, false },
        { "anchor on the start", NormalizedPoint { 0.2 + 4e-10, 0.3 + 4e-10 }, true, true, false },
        { "anchor beside the start", NormalizedPoint { 0.2, 0.35 }, false, false, false },
        { "anchor beside a locked node", NormalizedPoint { 0.2, 0.35 }, true, false, true },
    };
    // The full frame moves nothing, so the differences between the cases come from the anchor
    // rules alone.
    const ViewerPerspectiveGeometry geometry(kFullFrame);
    for (const Case &c : cases) {
        MeasurementLine line = measuredLine(QStringLiteral("l1"), start, { 0.6, 0.3 });
        line.startNodeId = QStringLiteral("node-1");
        if (c.startAnchor) {
            line.dimensionStartAnchor = c.startAnchor;
            // The end anchor equals the line's end, so only the start decides the outcome. The
            // offset of 4e-10 per axis in the second case counts as the same place, while 0.05 in
            // the others does not.
            line.dimensionEndAnchor = NormalizedPoint { 0.6, 0.3 };
        }
        line.isOrthogonalDimension = true;
        MeasurementDocument document = documentWith({ line });
        if (c.nodeLocked)
            document.lockedNodeIds = { QStringLiteral("node-1") };

        const MeasurementLine corrected = geometry.correctDocument(document).lines[0];
        EXPECT_EQ(corrected.startNodeId.has_value(), c.keepsNode) << c.name;
        EXPECT_EQ(corrected.isLocked, c.locked) << c.name;
        // These hold in every case: the corrected line is no longer marked orthogonal and carries
        // no anchors, whether or not it kept its node.
        EXPECT_FALSE(corrected.isOrthogonalDimension) << c.name;
        EXPECT_FALSE(corrected.dimensionStartAnchor || corrected.dimensionEndAnchor) << c.name;
    }
}

TEST(ViewerPerspectiveGeometry, AlignDimensionsLeavesLinesInTheOrderOfItsRules)
{
    const ViewerPerspectiveGeometry geometry(kFullFrame);
    // On a photo of 1000 × 1000 this runs 400 pixels across and 50 down, so it is nearer to
    // horizontal.
    const MeasurementLine slanted = measuredLine(QStringLiteral("l1"), { 0.2, 0.3 }, { 0.6, 0.35 });
    struct Case
    {
        const char *name;
        // Changes the document, the set of hidden ids and the selection, in that order. Each case
        // gets fresh ones, so a lock or a selection cannot leak into the next.
        std::function<void(MeasurementDocument &, QSet<QString> &, std::optional<QString> &)> setUp;
        bool aligned;
    };
    const QList<Case> cases {
        { "free line", [](auto &, auto &, auto &) {}, true },
        { "selected", [](auto &, auto &, auto &selected) { selected = QStringLiteral("l1"); }, true },
        { "hidden and selected",
            [](auto &, auto &hidden, auto &selected) {
                // Being hidden outweighs being selected. Both are set, because either alone would
                // not show which rule comes first.
                hidden.insert(QStringLiteral("l1"));
                selected = QStringLiteral("l1");
            },
            false },
        { "another selected", [](auto &, auto &, auto &selected) { selected = QStringLiteral("other"); }, false },
        { "locked", [](auto &document, auto &, auto &) { document.lines[0].isLocked = true; }, false },
        { "invisible", [](auto &document, auto &, auto &) { document.lines[0].isVisible = false; }, false },
        { "layer hidden", [](auto &document, auto &, auto &) { document.layers[0].isVisible = false; }, false },
        { "layer locked", [](auto &document, auto &, auto &) { document.layers[0].isLocked = true; }, false },
        { "end node locked",
            [](auto &document, auto &, auto &) {
                // A locked node at one end is enough to hold the line, as aligning it would move
                // that end.
                document.lines[0].endNodeId = QStringLiteral("n");
                document.lockedNodeIds = { QStringLiteral("n") };
            },
            false },
    };
    for (const Case &c : cases) {
        MeasurementDocument document = documentWith({ slanted });
        QSet<QString> hidden;
        std::optional<QString> selected;
        c.setUp(document, hidden, selected);
        const MeasurementLine result = geometry.alignDimensions(document, hidden, 1000, 1000, selected).lines[0];
        // Only the difference in height is checked for a line left alone; the original differs by
        // 0.05, far above the limit.
        EXPECT_EQ(std::abs(result.start.y - result.end.y) < 1e-12, c.aligned) << c.name;
        if (c.aligned) {
            // The line turns level at the height of its midpoint, (0.3 + 0.35) / 2 = 0.325, and
            // the start keeps its x. Levelling to either end instead would give 0.3 or 0.35.
            EXPECT_NEAR(result.start.y, 0.325, 1e-12) << c.name;
            EXPECT_NEAR(result.start.x, 0.2, 1e-12) << c.name;
        }
    }
}

TEST(ViewerPerspectiveGeometry, AlignDimensionsMakesATieHorizontalAndKeepsAlignedLines)
{
    const ViewerPerspectiveGeometry geometry(kFullFrame);
    MeasurementDocument document = documentWith({ measuredLine(QStringLiteral("tie"), { 0.25, 0.25 }, { 0.375, 0.5 }),
        measuredLine(QStringLiteral("done"), { 0.1, 0.8 }, { 0.7, 0.8 }) });
    // One area is calibrated by the line that will move and one by the line that is already level,
    // to tell apart which reference is dropped.
    document.areas = { fixtures::area(QStringLiteral("a1")), fixtures::area(QStringLiteral("a2")) };
    document.areas[0].scaleMmPerNormalizedUnit = 1000;
    document.areas[0].referenceLineId = QStringLiteral("tie");
    document.areas[1].scaleMmPerNormalizedUnit = 1000;
    document.areas[1].referenceLineId = QStringLiteral("done");

    // 0.125 of 800 pixels across against 0.25 of 400 pixels down: a tie.
    const MeasurementDocument aligned = geometry.alignDimensions(document, {}, 400, 800);
    // Both distances are 100 pixels, so the nearer axis is undecided and horizontal wins; the
    // common height is (0.25 + 0.5) / 2 = 0.375. Comparing normalized lengths would find 0.125
    // against 0.25 and turn the line vertical.
    expectNear(aligned.lines[0].start, { 0.25, 0.375 }, 1e-12);
    expectNear(aligned.lines[0].end, { 0.375, 0.375 }, 1e-12);
    EXPECT_FALSE(aligned.areas[0].referenceLineId);
    // A line that is already aligned counts as unchanged, so the calibration based on it stays
    // valid. Treating it as moved would cost the user a scale for nothing.
    EXPECT_EQ(aligned.areas[1].referenceLineId, QStringLiteral("done"));
    EXPECT_EQ(aligned.lines[1].start.y, 0.8);

    // A side of half a pixel is refused before any line is touched.
    EXPECT_EQ(formatFailureOf([&] { geometry.alignDimensions(document, {}, 0.5, 600); }),
        QStringLiteral("Velikost fotografije ni veljavna."));
}

TEST(ViewerPerspectiveGeometry, AlignToEdgeGuidesPicksTheGuideAndKeepsDirection)
{
    // The two horizontal guides share a start but slope in opposite directions, +0.125 and -0.125,
    // so the sign of the result tells which one was followed.
    const PhotoEdgeGuide vertical { PhotoEdgeAxis::vertical, { 0.5, 0.1 }, { 0.5, 0.9 } };
    const PhotoEdgeGuide firstHorizontal { PhotoEdgeAxis::horizontal, { 0.1, 0.5 }, { 0.9, 0.6 } };
    const PhotoEdgeGuide secondHorizontal { PhotoEdgeAxis::horizontal, { 0.1, 0.5 }, { 0.9, 0.4 } };
    const MeasurementLine mostlyHorizontal = measuredLine(QStringLiteral("l1"), { 0.3, 0.5 }, { 0.5, 0.52 });

    // A selected line follows the one guide whatever its axis: it turns vertical about its midpoint.
    const MeasurementLine turned = ViewerPerspectiveGeometry::alignToEdgeGuides(
        documentWith({ mostlyHorizontal }), { vertical }, {}, 1000, 1000, QStringLiteral("l1"))
                                       .lines[0];
    // The line keeps its length of about 0.201 when it turns. On a square photo, normalized
    // lengths are the same in both directions, so half of it can be added to the midpoint (0.4,
    // 0.51) directly.
    const double half = std::hypot(0.2, 0.02) / 2;
    expectNear(turned.start, { 0.4, 0.51 - half }, 1e-12);
    expectNear(turned.end, { 0.4, 0.51 + half }, 1e-12);

    // Without a selection only guides of the line's axis count, and the first marked one wins.
    const MeasurementLine followed = ViewerPerspectiveGeometry::alignToEdgeGuides(
        documentWith({ mostlyHorizontal }), { vertical, firstHorizontal, secondHorizontal }, {}, 1000, 1000)
                                         .lines[0];
    // The untouched line would drop by 0.02. With its length of 0.201 along a slope of 0.125 it
    // drops by about 0.025, so this shows that the line really moved.
    EXPECT_GT(followed.end.y - followed.start.y, 0.02);
    EXPECT_NEAR((followed.end.y - followed.start.y) / (followed.end.x - followed.start.x), 0.125, 1e-12);

    // A line drawn right to left keeps running right to left.
    const MeasurementLine backwards = ViewerPerspectiveGeometry::alignToEdgeGuides(
        documentWith({ measuredLine(QStringLiteral("l1"), { 0.5, 0.5 }, { 0.3, 0.5 }) }), { firstHorizontal }, {}, 1000,
        1000)
                                          .lines[0];
    // The guide runs left to right and down, against the line. Its direction is reversed for the
    // line, which therefore goes left and up; start and end must not trade places.
    EXPECT_LT(backwards.end.x, backwards.start.x);
    EXPECT_LT(backwards.end.y, backwards.start.y);
}

TEST(ViewerPerspectiveGeometry, AlignToEdgeGuidesLeavesShortLinesAndGuidesAlone)
{
    // On 1000 pixels this line is 0.9 by 0.1 pixels, too short to have a meaningful direction. It
    // is skipped silently instead of failing the call.
    const MeasurementLine shortLine = measuredLine(QStringLiteral("l1"), { 0.3, 0.5 }, { 0.3009, 0.5001 });
    const PhotoEdgeGuide guide { PhotoEdgeAxis::horizontal, { 0.1, 0.5 }, { 0.9, 0.6 } };
    EXPECT_EQ(ViewerPerspectiveGeometry::alignToEdgeGuides(documentWith({ shortLine }), { guide }, {}, 1000, 1000)
                  .lines[0]
                  .end.y,
        0.5001);

    // 0.025 normalized is valid but under 2 pixels on a 60-pixel photo.
    const MeasurementLine line = measuredLine(QStringLiteral("l1"), { 0.3, 0.5 }, { 0.6, 0.5 });
    // On 60 pixels the guide is 1.5 by 0.12 pixels. The line itself is 18 pixels long, so it stays
    // put because of the guide and not because of its own length.
    const PhotoEdgeGuide tiny { PhotoEdgeAxis::horizontal, { 0.1, 0.5 }, { 0.125, 0.502 } };
    EXPECT_EQ(
        ViewerPerspectiveGeometry::alignToEdgeGuides(documentWith({ line }), { tiny }, {}, 60, 60).lines[0].end.y, 0.5);
}

TEST(ViewerPerspectiveGeometry, AlignToEdgeGuidesFailures)
{
    // A line almost as wide as the photo, so that turning it can carry its ends outside.
    const MeasurementDocument document
        = documentWith({ measuredLine(QStringLiteral("l1"), { 0.02, 0.5 }, { 0.98, 0.5 }) });
    // The guide is marked horizontal although it goes much further down than across; the marked
    // axis is what matches it to the line.
    const PhotoEdgeGuide steep { PhotoEdgeAxis::horizontal, { 0.1, 0.1 }, { 0.2, 0.9 } };
    // Its normalized length is about 0.0199, and this is refused even though it is nearly 20
    // pixels here. Together with the accepted guide of 0.0251 in the previous test, this brackets
    // the minimum.
    const PhotoEdgeGuide tooShort { PhotoEdgeAxis::horizontal, { 0.1, 0.1 }, { 0.115, 0.113 } };
    // Long enough, so the end at 1.5 is the only reason for the refusal.
    const PhotoEdgeGuide outside { PhotoEdgeAxis::horizontal, { 0.1, 0.1 }, { 1.5, 0.1 } };
    EXPECT_EQ(formatFailureOf([&] { ViewerPerspectiveGeometry::alignToEdgeGuides(document, { steep }, {}, 500, 1000); }),
        kLeavesPhoto);
    EXPECT_EQ(formatFailureOf([&] { ViewerPerspectiveGeometry::alignToEdgeGuides(document, { tooShort }, {}, 1000, 1000); }),
        QStringLiteral("Označi daljši del roba z dvema različnima točkama."));
    EXPECT_EQ(formatFailureOf([&] { ViewerPerspectiveGeometry::alignToEdgeGuides(document, { outside }, {}, 1000, 1000); }),
        QStringLiteral("Normalized coordinates must be finite values between 0 and 1."));
    // No guides at all is a failure with its own message, not a call that returns the document
    // unchanged.
    EXPECT_EQ(formatFailureOf([&] { ViewerPerspectiveGeometry::alignToEdgeGuides(document, {}, {}, 1000, 1000); }),
        QStringLiteral("Najprej označi rob na fotografiji."));
}

} // namespace
