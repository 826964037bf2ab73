/*
 * Checks how selectMeasurementLine turns a click on a line, or beside every line, into a
 * selection, a highlight set, a status text and a line to zoom to. The function gets the old state
 * and returns the new one, which click() stores, so the clicks within a test build on each other.
 * The single selection and the highlight set are separate parts of the state and may disagree.
 */
#include "src/editor/viewer_measurement_line_selection.h"

#include "tests/support/measurement_fixtures.h"

#include <gtest/gtest.h>

namespace {

const QString kHiddenLayerId = QStringLiteral("layer-hidden");

// Lines 0 and 1 are shown; line 2 lies on a layer the view hides; line 3 is hidden itself.
class MeasurementLineSelection : public ::testing::Test
{
protected:
    MeasurementLineSelection()
    {
        document = fixtures::emptyDocument();
        document.layers.append(fixtures::layer(kHiddenLayerId, QStringLiteral("Skrito")));
        document.lines = {
            fixtures::measuredLine(QStringLiteral("line-a"), { 0.1, 0.1 }, { 0.5, 0.1 }, 1000),
            fixtures::measuredLine(QStringLiteral("line-b"), { 0.1, 0.3 }, { 0.5, 0.3 }, 2500),
            fixtures::measuredLine(QStringLiteral("line-c"), { 0.1, 0.5 }, { 0.5, 0.5 }, 300),
            fixtures::measuredLine(QStringLiteral("line-d"), { 0.1, 0.7 }, { 0.5, 0.7 }, 400),
        };
        document.lines[2].layerId = kHiddenLayerId;
    }

    ViewerLineSelectionResult click(std::optional<int> index, bool additive = false)
    {
        ViewerLineSelectionResult result
            = selectMeasurementLine(document, visibleLayers, { QStringLiteral("line-d") }, state, index, additive);
        state = result.state;
        return result;
    }

    static SketchSelection line(int index) { return { SketchElementKind::line, index }; }

    MeasurementDocument document;
    std::optional<QSet<QString>> visibleLayers = QSet<QString> { kDefaultSketchLayerId };
    ViewerLineSelectionState state;
};

TEST_F(MeasurementLineSelection, APlainClickSelectsAndHighlightsOnlyThatLineAndZoomsToIt)
{
    click(1);
    const ViewerLineSelectionResult result = click(0);
    EXPECT_EQ(result.state.selection, line(0));
    EXPECT_EQ(result.state.selectedLineIndices, QSet<int> { 0 });
    EXPECT_EQ(result.status, QStringLiteral("Izbrana meritev: 1000 mm."));
    EXPECT_EQ(result.focusLineIndex, 0);
}

TEST_F(MeasurementLineSelection, AClickBesideEveryLineClearsWithoutControlAndChangesNothingWithIt)
{
    for (std::optional<int> beside : { std::optional<int>(), std::optional<int>(4), std::optional<int>(-1) }) {
        click(0);
        const ViewerLineSelectionResult additive = click(beside, true);
        EXPECT_EQ(additive.state, (ViewerLineSelectionState { line(0), { 0 } }));
        EXPECT_FALSE(additive.status);
        EXPECT_FALSE(additive.focusLineIndex);

        const ViewerLineSelectionResult plain = click(beside);
        EXPECT_EQ(plain.state, ViewerLineSelectionState {});
        EXPECT_FALSE(plain.status);
    }
}

TEST_F(MeasurementLineSelection, ControlClicksGatherLinesAndAnUnclickSelectsTheClickedLineButZoomsToTheRemainingOne)
{
    click(0, true);
    const ViewerLineSelectionResult two = click(1, true);
    EXPECT_EQ(two.state, (ViewerLineSelectionState { line(1), { 0, 1 } }));
    EXPECT_EQ(two.status, QStringLiteral("Izbrane črte: 2."));
    EXPECT_FALSE(two.focusLineIndex);

    const ViewerLineSelectionResult one = click(1, true);
    EXPECT_EQ(one.state, (ViewerLineSelectionState { line(1), { 0 } }));
    EXPECT_EQ(one.status, QStringLiteral("Izbrana meritev: 2500 mm."));
    EXPECT_EQ(one.focusLineIndex, 0);
}

TEST_F(MeasurementLineSelection, ControlClickingTheOnlyHighlightedLineClearsTheSelectionWithoutAStatus)
{
    click(0);
    const ViewerLineSelectionResult result = click(0, true);
    EXPECT_EQ(result.state, ViewerLineSelectionState {});
    EXPECT_FALSE(result.status);
    EXPECT_FALSE(result.focusLineIndex);
}

TEST_F(MeasurementLineSelection, ALineHiddenInTheViewClearsTheSelectionAndKeepsTheHighlights)
{
    for (int hidden : { 2, 3 }) {
        click(0);
        const ViewerLineSelectionResult result = click(hidden);
        EXPECT_EQ(result.state, (ViewerLineSelectionState { std::nullopt, { 0 } })) << hidden;
        EXPECT_FALSE(result.status);
    }
}

TEST_F(MeasurementLineSelection, ACaptureWithoutAShownLayerSetShowsNoLine)
{
    visibleLayers.reset();
    const ViewerLineSelectionResult result = click(0);
    EXPECT_EQ(result.state, ViewerLineSelectionState {});
}

} // namespace
