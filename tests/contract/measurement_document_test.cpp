/*
 * Checks how the measurement document and its parts behave in memory: the defaults of a new
 * document, enum names, layer queries and copying with changes. The tests build their data from
 * fixtures, set fields directly and then look at the result. The copyWith() calls name just the
 * fields to change; the rest carry over from the source object, and separate clear flags remove
 * optional values. A clear flag wins over a value given in the same call. Copying rejects a
 * half-given measurement with ArgumentError, while the wider rules are checked when validate() is
 * called.
 */
#include "contract/measurement_document.h"
#include "contract/model_errors.h"
#include "tests/support/measurement_fixtures.h"

#include <gtest/gtest.h>

using namespace fixtures;

TEST(MeasurementDocument, NewDocumentHasEveryDefaultAndIsValid)
{
    const MeasurementDocument document = emptyDocument();
    EXPECT_EQ(document.schemaVersion, 7);
    ASSERT_EQ(document.layers.size(), 1);
    const SketchLayer &layer = document.layers.first();
    EXPECT_EQ(layer.id, QStringLiteral("layer-dimensions"));
    EXPECT_EQ(layer.name, QStringLiteral("Dimenzije"));
    EXPECT_EQ(layer.color, SketchLineColor::blue);
    EXPECT_FALSE(layer.customColorHex.has_value());
    EXPECT_TRUE(layer.isVisible);
    EXPECT_FALSE(layer.isLocked);
    EXPECT_EQ(layer.opacity, 1.0);
    // The active layer id has to name a layer in the list, because validate() rejects an id that
    // matches none.
    EXPECT_EQ(document.activeLayerId, layer.id);
    EXPECT_EQ(document.lineVisualStyle, SketchLineVisualStyle::pelvarPrecision);
    EXPECT_TRUE(document.showMeasurementUnits);
    EXPECT_EQ(document.dimensionExtensionPattern, SketchLinePattern::solid);
    // Sits inside the range validate() accepts, where 1.5 still passes and 0.34 is already too
    // small.
    EXPECT_EQ(document.dimensionExtensionWidthScale, 0.72);
    EXPECT_EQ(document.dimensionExtensionOpacity, 1.0);
    EXPECT_EQ(document.dimensionExtensionGap, 0.0);
    EXPECT_EQ(document.dimensionExtensionOvershoot, 8.0);
    EXPECT_TRUE(document.lockedNodeIds.isEmpty());
    EXPECT_TRUE(document.lines.isEmpty() && document.textNotes.isEmpty() && document.markers.isEmpty()
                && document.areas.isEmpty());
    // Other tests start from this same document, so a default that broke a rule would make them
    // fail for an unrelated reason.
    EXPECT_NO_THROW(document.validate());
}

TEST(MeasurementDocument, EnumerationsKeepTheirStoredNamesInDeclarationOrder)
{
    EXPECT_EQ(enumName(SketchMarkerSymbol::photoLink), QStringLiteral("photoLink"));
    // The position is pinned as well as the name. A symbol inserted before photoLink would shift
    // 18 and fail here, while one appended after it would not.
    EXPECT_EQ(int(SketchMarkerSymbol::photoLink), 18);
    EXPECT_EQ(enumFromName<SketchMarkerSymbol>(u"electricalPanel"), SketchMarkerSymbol::electricalPanel);
    // A name without a match gives nullopt and not some default colour, so the caller has to
    // handle the empty result.
    EXPECT_EQ(enumFromName<SketchLineColor>(u"Teal"), std::nullopt);
    EXPECT_EQ(enumFromName<MeasurementDeviceTransport>(u"bluetoothClassicSpp"),
              MeasurementDeviceTransport::bluetoothClassicSpp);
    EXPECT_EQ(enumValues<SketchLineColor>().back(), SketchLineColor::gray);
    EXPECT_EQ(sketchLineColorArgb(SketchLineColor::amber), 0xFFFFC857u);
}

TEST(MeasurementDocument, LayerQueriesTreatUnknownLayersAsHiddenAndLocked)
{
    MeasurementDocument document = emptyDocument();
    SketchLayer walls = layer(QStringLiteral("walls"), QStringLiteral("Stene"));
    // Hidden but not locked, so its answers (hidden, unlocked) differ from those for an unknown
    // layer (hidden, locked).
    walls.isVisible = false;
    document.layers.append(walls);

    document.activeLayerId = QStringLiteral("walls");
    EXPECT_EQ(document.activeLayer().id, QStringLiteral("walls"));
    // An active id without a matching layer falls back to an existing one, here the first in the
    // list.
    document.activeLayerId = QStringLiteral("missing");
    EXPECT_EQ(document.activeLayer().id, QStringLiteral("layer-dimensions"));

    EXPECT_EQ(document.layerById(u"walls")->name, QStringLiteral("Stene"));
    // Ids are matched with their case, and a miss returns a null pointer. The line above can
    // dereference directly because "walls" was just added.
    EXPECT_EQ(document.layerById(u"Walls"), nullptr);
    EXPECT_FALSE(document.isLayerVisible(u"walls"));
    EXPECT_TRUE(document.isLayerVisible(u"layer-dimensions"));
    // An unknown layer gets the restrictive answer from both queries: not visible, and locked.
    EXPECT_FALSE(document.isLayerVisible(u"missing"));
    EXPECT_FALSE(document.isLayerLocked(u"walls"));
    EXPECT_TRUE(document.isLayerLocked(u"missing"));

    // With an empty list there is no layer to fall back on, so activeLayer() throws instead of
    // returning one.
    document.layers.clear();
    EXPECT_THROW(document.activeLayer(), StateError);
}

TEST(MeasurementDocument, CopyWithKeepsCaptureAndDrawingSettings)
{
    MeasurementDocument document = emptyDocument();
    // These three settings are moved away from their defaults, so a copy rebuilt from defaults and
    // not from the source would be noticed.
    document.lineVisualStyle = SketchLineVisualStyle::architectural;
    document.dimensionExtensionGap = 4;
    document.lockedNodeIds = {QStringLiteral("n1")};

    // Designated initializers must follow the order in which the members are declared, so new
    // fields cannot be added here in just any order.
    const MeasurementDocument copy = document.copyWith({
        .lines = QList<MeasurementLine>{measuredLine(QStringLiteral("a"))},
        .revision = 5,
        .updatedAt = fixedTime(60),
    });
    EXPECT_EQ(copy.captureId, document.captureId);
    EXPECT_EQ(copy.lineVisualStyle, SketchLineVisualStyle::architectural);
    EXPECT_EQ(copy.dimensionExtensionGap, 4.0);
    EXPECT_EQ(copy.lockedNodeIds, document.lockedNodeIds);
    EXPECT_EQ(copy.revision, 5);
    EXPECT_EQ(copy.updatedAt, fixedTime(60));
    EXPECT_EQ(copy.lines.size(), 1);
    // The source must stay as it was: the new line belongs to the copy alone.
    EXPECT_TRUE(document.lines.isEmpty());
    EXPECT_EQ(copy.layers.size(), 1);
}

TEST(MeasurementLineCopy, ClearingTheMeasurementMakesAPlainPendingLine)
{
    MeasurementLine line = measuredLine(QStringLiteral("a"));
    // A laser reference is valid on a bluetooth value but not on a manual one, so the source
    // changes along with it.
    line.source = MeasurementSource::bluetooth;
    line.laserReference = MeasurementLaserReference::rear;
    line.isApproximate = true;

    // clearMeasurement overrides the other two fields: the 5.0 and the approximate flag passed
    // beside it are both dropped.
    const MeasurementLine pending = line.copyWith({.valueMm = 5.0, .isApproximate = true, .clearMeasurement = true});
    EXPECT_TRUE(pending.isPending());
    EXPECT_FALSE(pending.isApproximate);
    EXPECT_FALSE(pending.laserReference.has_value());
    // A pending line that is still marked approximate fails validation, so a leftover flag would
    // show up here.
    EXPECT_NO_THROW(pending.validate());
}

TEST(MeasurementLineCopy, MeasuringNeedsValueUnitAndSourceTogether)
{
    const MeasurementLine pending = pendingLine(QStringLiteral("a"));
    // The pending line has no unit or source to contribute, so a value alone would leave a partial
    // measurement. Adding the unit is still not enough.
    EXPECT_THROW(pending.copyWith({.valueMm = 1200.0}), ArgumentError);
    EXPECT_THROW(pending.copyWith({.valueMm = 1200.0, .displayUnit = MeasurementUnit::meter}), ArgumentError);

    const MeasurementLine measured = pending.copyWith(
        {.valueMm = 1200.0, .displayUnit = MeasurementUnit::meter, .source = MeasurementSource::manual});
    EXPECT_FALSE(measured.isPending());
    EXPECT_EQ(measured.valueMm, 1200.0);

    // A measured line keeps its laser reference unless told to drop it.
    MeasurementLine laser = measured;
    laser.source = MeasurementSource::bluetooth;
    laser.laserReference = MeasurementLaserReference::front;
    // A new value is enough here, because the line is already measured and its unit and source
    // carry over.
    EXPECT_EQ(laser.copyWith({.valueMm = 900.0}).laserReference, MeasurementLaserReference::front);
    EXPECT_FALSE(laser.copyWith({.clearLaserReference = true}).laserReference.has_value());
}

TEST(MeasurementLineCopy, AnchorsFollowTheOrthogonalFlagAndTheClearFlag)
{
    // Both drawn ends share y 0.3, as an orthogonal dimension requires, while the anchors lie at y
    // 0.4.
    MeasurementLine line = measuredLine(QStringLiteral("a"), {0.2, 0.3}, {0.6, 0.3});
    line.isOrthogonalDimension = true;
    line.dimensionStartAnchor = NormalizedPoint{0.2, 0.4};
    line.dimensionEndAnchor = NormalizedPoint{0.6, 0.4};
    const NormalizedPoint given{0.5, 0.5};

    // Switching the orthogonal flag off drops both anchors, even the start anchor given in the
    // same call.
    const MeasurementLine notOrthogonal = line.copyWith({.isOrthogonalDimension = false, .dimensionStartAnchor = given});
    EXPECT_FALSE(notOrthogonal.dimensionStartAnchor.has_value());
    EXPECT_FALSE(notOrthogonal.dimensionEndAnchor.has_value());

    // The clear flag also beats a given anchor, but it leaves the orthogonal flag on.
    const MeasurementLine cleared = line.copyWith({.dimensionEndAnchor = given, .clearDimensionAnchors = true});
    EXPECT_FALSE(cleared.dimensionStartAnchor.has_value());
    EXPECT_FALSE(cleared.dimensionEndAnchor.has_value());
    EXPECT_TRUE(cleared.isOrthogonalDimension);

    // Each anchor can be replaced separately: the end moves to x 0.5 and the start keeps x 0.2.
    const MeasurementLine moved = line.copyWith({.dimensionEndAnchor = given});
    EXPECT_EQ(moved.dimensionEndAnchor->x, 0.5);
    EXPECT_EQ(moved.dimensionStartAnchor->x, 0.2);
}

TEST(MeasurementLineCopy, NodeIdsCanOnlyBeDroppedAndFixedFieldsAreKept)
{
    MeasurementLine line = measuredLine(QStringLiteral("a"));
    line.startNodeId = QStringLiteral("n1");
    line.endNodeId = QStringLiteral("n2");
    line.appearance = SketchLineAppearance{.widthScale = 1.5};
    line.labelOffsetAlong = 0.2;
    line.isVisible = false;

    // Each end is unlinked by its own flag, so dropping "n2" leaves the start on "n1".
    const MeasurementLine copy = line.copyWith({.color = SketchLineColor::red, .strokeWidth = 5.0,
                                                .layerId = QStringLiteral("walls"), .clearEndNodeId = true});
    EXPECT_EQ(copy.startNodeId, QStringLiteral("n1"));
    EXPECT_FALSE(copy.endNodeId.has_value());
    EXPECT_EQ(copy.id, line.id);
    EXPECT_EQ(copy.appearance->widthScale, 1.5);
    EXPECT_EQ(copy.labelOffsetAlong, 0.2);
    EXPECT_FALSE(copy.isVisible);
    EXPECT_EQ(copy.color, SketchLineColor::red);
    EXPECT_EQ(copy.strokeWidth, 5.0);
    EXPECT_EQ(copy.layerId, QStringLiteral("walls"));
}

TEST(ElementCopies, ClearFlagsDropAndEverythingElseIsKept)
{
    SketchArea calibrated = area(QStringLiteral("area"));
    // Scale and reference line form one calibration. A scale without a reference is invalid, which
    // is why a single flag clears both.
    calibrated.scaleMmPerNormalizedUnit = 1000;
    calibrated.referenceLineId = QStringLiteral("a");
    EXPECT_EQ(calibrated.copyWith({.label = QStringLiteral("Soba")}).referenceLineId, QStringLiteral("a"));
    const SketchArea uncalibrated = calibrated.copyWith({.clearCalibration = true});
    // The optionals are tested for holding a value, so a stored scale of 0 would still count as
    // present.
    EXPECT_FALSE(uncalibrated.scaleMmPerNormalizedUnit || uncalibrated.referenceLineId);

    SketchMarker link = marker(QStringLiteral("m"));
    link.symbol = SketchMarkerSymbol::photoLink;
    link.targetCaptureId = QStringLiteral("capture-2");
    EXPECT_EQ(link.copyWith({.label = QStringLiteral("Okno")}).targetCaptureId, QStringLiteral("capture-2"));
    // Shows just the effect of the flag; this copy is still a photoLink and would not pass
    // validate() without a target.
    EXPECT_FALSE(link.copyWith({.clearTargetCaptureId = true}).targetCaptureId.has_value());

    SketchLayer custom = layer(QStringLiteral("walls"), QStringLiteral("Stene"));
    custom.customColorHex = QStringLiteral("#112233");
    // The named colour and the custom hex are separate fields, so changing the first leaves
    // "#112233" in place.
    const SketchLayer recoloured = custom.copyWith({.color = SketchLineColor::red, .opacity = 0.5});
    EXPECT_EQ(recoloured.customColorHex, QStringLiteral("#112233"));
    EXPECT_EQ(recoloured.color, SketchLineColor::red);
    EXPECT_EQ(recoloured.id, QStringLiteral("walls"));

    const SketchTextNote note = textNote(QStringLiteral("t")).copyWith({.text = QStringLiteral("Nova")});
    EXPECT_EQ(note.text, QStringLiteral("Nova"));
    EXPECT_EQ(note.id, QStringLiteral("t"));
}

TEST(MeasurementDeviceMetadata, DisplayLabelJoinsAndTrims)
{
    EXPECT_EQ(device(QStringLiteral("Leica"), QStringLiteral("Disto X4")).displayLabel(),
              QStringLiteral("Leica Disto X4"));
    // With an empty second part the joining space is trimmed off, giving "Leica" and not "Leica ".
    EXPECT_EQ(device(QStringLiteral("Leica"), QString()).displayLabel(), QStringLiteral("Leica"));
}
