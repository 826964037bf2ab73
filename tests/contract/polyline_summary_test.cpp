/*
 * Checks the summary computed for the chain of lines that the line at a given index belongs to.
 * Lines join where they name the same node, and the summary holds the segment counts, the sum of
 * the measured values and whether the chain closes. A closed chain with every side measured can
 * also get an area: the polygon's area in normalized units times the square of the median scale in
 * mm per unit. The helpers build documents directly and do not run validate() on them.
 */
#include "contract/polyline_summary.h"

#include "tests/support/measurement_fixtures.h"

#include <gtest/gtest.h>

namespace {

// A measured line joining two nodes.
MeasurementLine linked(const QString &id, const QString &startNode, NormalizedPoint start, const QString &endNode,
    NormalizedPoint end, double valueMm = 1000)
{
    // Node ids and positions are given separately and not compared here, so callers must pass the
    // same point wherever they reuse a node.
    MeasurementLine line = fixtures::measuredLine(id, start, end, valueMm);
    line.startNodeId = startNode;
    line.endNodeId = endNode;
    return line;
}

// Works on its own copy of the line. Value, unit and source are cleared together because a line is
// either fully measured or pending, while its nodes stay and keep it linked.
MeasurementLine unmeasured(MeasurementLine line)
{
    line.valueMm.reset();
    line.displayUnit.reset();
    line.source.reset();
    return line;
}

MeasurementDocument documentWith(QList<MeasurementLine> lines)
{
    MeasurementDocument document = fixtures::emptyDocument();
    document.lines = std::move(lines);
    return document;
}

// A to B runs along x and A to C along y, which puts the right angle at A. D lies apart, for lines
// that branch off or stand alone.
const NormalizedPoint kA { 0.1, 0.1 };
const NormalizedPoint kB { 0.5, 0.1 };
const NormalizedPoint kC { 0.1, 0.4 };
const NormalizedPoint kD { 0.8, 0.8 };

// A right triangle with legs 0.4 and 0.3 and hypotenuse 0.5 (area 0.06), every side 1000 mm.
QList<MeasurementLine> triangle()
{
    // Each side starts at the node where the one before it ends, and the last returns to A.
    return { linked(QStringLiteral("ab"), QStringLiteral("A"), kA, QStringLiteral("B"), kB),
        linked(QStringLiteral("bc"), QStringLiteral("B"), kB, QStringLiteral("C"), kC),
        linked(QStringLiteral("ca"), QStringLiteral("C"), kC, QStringLiteral("A"), kA) };
}

} // namespace

TEST(PolylineSummary, ClosedMeasuredTriangleHasItsPerimeterAndAnAreaFromTheMedianScale)
{
    const MeasurementDocument document = documentWith(triangle());
    // Any side can be the starting point; the summary must be the same for all three.
    for (qsizetype index = 0; index < 3; ++index) {
        const std::optional<SketchPolylineSummary> summary = polylineSummaryForLine(document, index);
        ASSERT_TRUE(summary.has_value());
        EXPECT_EQ(summary->segmentCount, 3);
        EXPECT_EQ(summary->measuredCount, 3);
        EXPECT_TRUE(summary->closed);
        EXPECT_EQ(summary->totalMm, 3000.0);
        // Scales 2500, 2000 and 3333 mm per unit: the median is 2500.
        ASSERT_TRUE(summary->areaMm2.has_value());
        // Gives 375000 square mm. The mean scale, about 2611, would give a different area, so this
        // tells median and mean apart.
        EXPECT_NEAR(*summary->areaMm2, 0.06 * 2500 * 2500, 1e-6);
    }
}

TEST(PolylineSummary, ClosedTriangleWithAPendingSideHasNoArea)
{
    QList<MeasurementLine> lines = triangle();
    // The side B to C loses its value but not its nodes, so the loop still closes with three
    // segments.
    lines[1] = unmeasured(lines[1]);
    const std::optional<SketchPolylineSummary> summary = polylineSummaryForLine(documentWith(lines), 0);
    ASSERT_TRUE(summary.has_value());
    EXPECT_TRUE(summary->closed);
    EXPECT_EQ(summary->segmentCount, 3);
    EXPECT_EQ(summary->measuredCount, 2);
    // Just the two measured sides are added: 1000 + 1000.
    EXPECT_EQ(summary->totalMm, 2000.0);
    EXPECT_FALSE(summary->areaMm2.has_value());
}

TEST(PolylineSummary, WalksAShuffledLoopInNodeOrderAndTakesTheMeanOfTheTwoMiddleScales)
{
    // A square of side 0.4, its sides listed out of order and in mixed directions; walking the lines
    // in list order would give a self-crossing polygon. Scales 1000, 2000, 3000, 4000: median 2500.
    const NormalizedPoint p { 0.1, 0.1 }, q { 0.5, 0.1 }, r { 0.5, 0.5 }, s { 0.1, 0.5 };
    // Every side is 0.4 long, so the scale is the value divided by 0.4, for example 1200 / 0.4 =
    // 3000 for "rs".
    const MeasurementDocument document = documentWith({
        linked(QStringLiteral("rs"), QStringLiteral("n3"), r, QStringLiteral("n4"), s, 1200),
        linked(QStringLiteral("pq"), QStringLiteral("n1"), p, QStringLiteral("n2"), q, 400),
        linked(QStringLiteral("ps"), QStringLiteral("n1"), p, QStringLiteral("n4"), s, 1600),
        linked(QStringLiteral("rq"), QStringLiteral("n3"), r, QStringLiteral("n2"), q, 800),
    });
    const std::optional<SketchPolylineSummary> summary = polylineSummaryForLine(document, 2);
    ASSERT_TRUE(summary.has_value());
    EXPECT_TRUE(summary->closed);
    EXPECT_EQ(summary->totalMm, 4000.0);
    ASSERT_TRUE(summary->areaMm2.has_value());
    // The two middle scales, 2000 and 3000, average to 2500, and 0.16 * 2500 * 2500 is 1000000
    // square mm.
    EXPECT_NEAR(*summary->areaMm2, 0.16 * 2500 * 2500, 1e-6);
}

TEST(PolylineSummary, OpenChainSumsItsValuesWithoutAnArea)
{
    const MeasurementDocument document = documentWith({
        linked(QStringLiteral("ab"), QStringLiteral("A"), kA, QStringLiteral("B"), kB, 1200),
        fixtures::measuredLine(QStringLiteral("loose")),
        linked(QStringLiteral("bc"), QStringLiteral("B"), kB, QStringLiteral("C"), kC, 800.5),
    });
    // Index 2 is "bc". It joins "ab" through node B even though the loose line stands between them
    // in the list.
    const std::optional<SketchPolylineSummary> summary = polylineSummaryForLine(document, 2);
    ASSERT_TRUE(summary.has_value());
    EXPECT_EQ(summary->segmentCount, 2);
    EXPECT_EQ(summary->measuredCount, 2);
    EXPECT_FALSE(summary->closed);
    EXPECT_EQ(summary->totalMm, 2000.5);
    EXPECT_FALSE(summary->areaMm2.has_value());
    // The loose line names no nodes, so it has no chain to summarize.
    EXPECT_FALSE(polylineSummaryForLine(document, 1).has_value());
}

TEST(PolylineSummary, NodeSharedByThreeLinesIsNotClosed)
{
    const MeasurementDocument document = documentWith({
        linked(QStringLiteral("ab"), QStringLiteral("A"), kA, QStringLiteral("B"), kB),
        linked(QStringLiteral("bc"), QStringLiteral("B"), kB, QStringLiteral("C"), kC),
        linked(QStringLiteral("bd"), QStringLiteral("B"), kB, QStringLiteral("D"), kD),
    });
    const std::optional<SketchPolylineSummary> summary = polylineSummaryForLine(document, 0);
    ASSERT_TRUE(summary.has_value());
    EXPECT_EQ(summary->segmentCount, 3);
    // In a closed loop two line ends meet at each node. Here three meet at B and just one at each
    // of A, C and D.
    EXPECT_FALSE(summary->closed);
    EXPECT_EQ(summary->totalMm, 3000.0);
    EXPECT_FALSE(summary->areaMm2.has_value());
}

TEST(PolylineSummary, OrthogonalDimensionNeitherJoinsNorStartsAChain)
{
    QList<MeasurementLine> lines = triangle();
    // Names the same nodes as "ab" and is anchored at the same points, so nothing but the
    // orthogonal flag keeps it out.
    MeasurementLine dimension
        = linked(QStringLiteral("dim"), QStringLiteral("A"), { 0.1, 0.05 }, QStringLiteral("B"), { 0.5, 0.05 }, 4000);
    dimension.isOrthogonalDimension = true;
    dimension.dimensionStartAnchor = kA;
    dimension.dimensionEndAnchor = kB;
    // Inserted at index 1, it pushes "bc" and "ca" back by one, while "ab" stays at index 0.
    lines.insert(1, dimension);
    const MeasurementDocument document = documentWith(lines);

    const std::optional<SketchPolylineSummary> summary = polylineSummaryForLine(document, 0);
    ASSERT_TRUE(summary.has_value());
    EXPECT_EQ(summary->segmentCount, 3);
    EXPECT_TRUE(summary->closed);
    // Had the dimension joined, the total would be 7000, and three ends at A and B would leave the
    // loop open.
    EXPECT_EQ(summary->totalMm, 3000.0);
    EXPECT_FALSE(polylineSummaryForLine(document, 1).has_value());
}

TEST(PolylineSummary, LineOutsideAnyChainGivesNone)
{
    MeasurementLine single = linked(QStringLiteral("ab"), QStringLiteral("A"), kA, QStringLiteral("B"), kB);
    MeasurementLine halfLinked = linked(QStringLiteral("bc"), QStringLiteral("B"), kB, QStringLiteral("C"), kC);
    halfLinked.endNodeId.reset();
    MeasurementLine other = linked(QStringLiteral("cd"), QStringLiteral("C"), kC, QStringLiteral("D"), kD);
    // "bc" shares node B but lacks an end node, so it links nothing; "cd" shares no node.
    const MeasurementDocument document = documentWith({ single, halfLinked, other });

    // A line needs a linked neighbour: "ab" has both its nodes, but alone it is no chain.
    EXPECT_FALSE(polylineSummaryForLine(document, 0).has_value());
    EXPECT_FALSE(polylineSummaryForLine(document, 1).has_value());
    EXPECT_FALSE(polylineSummaryForLine(document, 2).has_value());
    // The list has three lines, so -1 and 3 lie just outside it; both give an empty result.
    EXPECT_FALSE(polylineSummaryForLine(document, -1).has_value());
    EXPECT_FALSE(polylineSummaryForLine(document, 3).has_value());
}

TEST(PolylineSummary, ChainWithoutMeasuredLinesHasNoTotal)
{
    const MeasurementDocument document = documentWith({
        unmeasured(linked(QStringLiteral("ab"), QStringLiteral("A"), kA, QStringLiteral("B"), kB)),
        unmeasured(linked(QStringLiteral("bc"), QStringLiteral("B"), kB, QStringLiteral("C"), kC)),
    });
    const std::optional<SketchPolylineSummary> summary = polylineSummaryForLine(document, 0);
    ASSERT_TRUE(summary.has_value());
    EXPECT_EQ(summary->segmentCount, 2);
    EXPECT_EQ(summary->measuredCount, 0);
    // Nothing measured means no total at all, which is kept distinct from a total of 0.
    EXPECT_FALSE(summary->totalMm.has_value());
    EXPECT_FALSE(summary->areaMm2.has_value());
}

TEST(PolylineSummary, ZeroLengthLinesCountInTheTotalButGiveNoScale)
{
    // A closed, fully measured triangle whose corners coincide: a total, but no scale for an area.
    const MeasurementDocument document = documentWith({
        linked(QStringLiteral("ab"), QStringLiteral("A"), kA, QStringLiteral("B"), kA, 100),
        linked(QStringLiteral("bc"), QStringLiteral("B"), kA, QStringLiteral("C"), kA, 200),
        linked(QStringLiteral("ca"), QStringLiteral("C"), kA, QStringLiteral("A"), kA, 300),
    });
    // All corners lie at kA, so each side has length 0 and a scale such as 100 / 0 cannot be used.
    // No scale remains to take a median from, yet the values still add up to 600.
    const std::optional<SketchPolylineSummary> summary = polylineSummaryForLine(document, 1);
    ASSERT_TRUE(summary.has_value());
    EXPECT_TRUE(summary->closed);
    EXPECT_EQ(summary->measuredCount, 3);
    EXPECT_EQ(summary->totalMm, 600.0);
    EXPECT_FALSE(summary->areaMm2.has_value());
}
