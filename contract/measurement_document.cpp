/*
 * Builds changed copies of the sketch records and answers layer questions about a document. Each
 * copyWith starts from a full copy and overwrites selected members, so whatever its Changes cannot
 * express is carried over. An unset optional means "keep", which is why removing a value needs a
 * separate clear flag. Apart from the value, unit and source check in MeasurementLine, results are
 * not validated here. The layer queries share layerById, a linear search by id.
 */
#include "contract/measurement_document.h"

#include "contract/contract_support.h"
#include "contract/model_errors.h"
#include "contract/text_rules.h"

using contract_support::givenOr;

quint32 sketchLineColorArgb(SketchLineColor color)
{
    // Colours are 0xAARRGGBB with full alpha. There is no default label, so compilers that warn
    // about unhandled enumerators can point out a colour without a case.
    switch (color) {
    case SketchLineColor::teal: return 0xFF1BC5BD;
    case SketchLineColor::cyan: return 0xFF55DDF0;
    case SketchLineColor::green: return 0xFF72D680;
    case SketchLineColor::amber: return 0xFFFFC857;
    case SketchLineColor::orange: return 0xFFFF914D;
    case SketchLineColor::red: return 0xFFFF6B6B;
    case SketchLineColor::pink: return 0xFFFF77B7;
    case SketchLineColor::purple: return 0xFFB889FF;
    case SketchLineColor::blue: return 0xFF63A8FF;
    case SketchLineColor::white: return 0xFFFFFFFF;
    case SketchLineColor::gray: return 0xFFB8C2CC;
    }
    // Reached when no case matches; gives the same value as blue.
    return 0xFF63A8FF;
}

QString MeasurementDeviceMetadata::displayLabel() const
{
    // If one part is empty, trimming removes the joining blank and leaves the other part alone; if
    // both are empty, so is the label.
    return trimmedText(QString(manufacturer + u' ' + model));
}

// The order of the steps matters: step 5 decides between pending and measured from the values
// settled in step 1, and the anchors in step 3 depend on the flag settled in step 2.
MeasurementLine MeasurementLine::copyWith(const Changes &changes) const
{
    MeasurementLine result = *this;

    // 1. Value, unit and source.
    if (changes.clearMeasurement) {
        // Clearing wins over a value, unit or source given in the same Changes.
        result.valueMm.reset();
        result.displayUnit.reset();
        result.source.reset();
    } else {
        // The three merge separately. Giving only valueMm = 1250 to a measured line keeps its unit
        // and source; giving it to a pending line leaves those two unset, and step 5 throws.
        result.valueMm = changes.valueMm ? changes.valueMm : valueMm;
        result.displayUnit = changes.displayUnit ? changes.displayUnit : displayUnit;
        result.source = changes.source ? changes.source : source;
    }

    // 2.-3. Orthogonal flag and anchors.
    result.isOrthogonalDimension = givenOr(changes.isOrthogonalDimension, isOrthogonalDimension);
    // The unqualified flag is the old one, so this detects a line that stops being orthogonal. Its
    // anchors are dropped even if new ones came in the same Changes.
    if (changes.clearDimensionAnchors || (isOrthogonalDimension && !result.isOrthogonalDimension)) {
        result.dimensionStartAnchor.reset();
        result.dimensionEndAnchor.reset();
    } else {
        // Each anchor merges on its own, so a line can end up with just one; hasDimensionAnchors
        // asks for both.
        result.dimensionStartAnchor = changes.dimensionStartAnchor ? changes.dimensionStartAnchor : dimensionStartAnchor;
        result.dimensionEndAnchor = changes.dimensionEndAnchor ? changes.dimensionEndAnchor : dimensionEndAnchor;
    }

    // 4. Node ids can only be dropped.
    if (changes.clearStartNodeId)
        result.startNodeId.reset();
    // A new start or end does not drop the node id by itself; a caller that detaches an end must
    // set the flag.
    if (changes.clearEndNodeId)
        result.endNodeId.reset();

    // 5. Pending or measured.
    if (!result.valueMm && !result.displayUnit && !result.source) {
        // A pending line never keeps a laser reference. Clearing the measurement also forces the
        // approximate flag to false, even if Changes sets it, whereas a line that was already
        // pending may keep or receive the flag.
        result.laserReference.reset();
        result.isApproximate = changes.clearMeasurement ? false : givenOr(changes.isApproximate, isApproximate);
    } else {
        // At least one of the three is set here, so a missing one means a partial measurement.
        if (!result.valueMm || !result.displayUnit || !result.source)
            throw ArgumentError(QStringLiteral("A measured line needs a value, a display unit and a source together."));
        // Changes can drop the laser reference but not set one; a new value alone keeps the old
        // reference.
        if (changes.clearLaserReference)
            result.laserReference.reset();
        result.isApproximate = givenOr(changes.isApproximate, isApproximate);
    }

    // 6. Everything else; id, appearance, label offset and visibility are always kept.
    result.start = givenOr(changes.start, start);
    result.end = givenOr(changes.end, end);
    result.history = givenOr(changes.history, history);
    result.color = givenOr(changes.color, color);
    result.pattern = givenOr(changes.pattern, pattern);
    result.strokeWidth = givenOr(changes.strokeWidth, strokeWidth);
    result.labelScale = givenOr(changes.labelScale, labelScale);
    result.isLocked = givenOr(changes.isLocked, isLocked);
    result.layerId = givenOr(changes.layerId, layerId);
    result.useLayerColor = givenOr(changes.useLayerColor, useLayerColor);
    return result;
}

SketchArea SketchArea::copyWith(const Changes &changes) const
{
    SketchArea result = *this;
    result.points = givenOr(changes.points, points);
    result.label = givenOr(changes.label, label);
    result.layerId = givenOr(changes.layerId, layerId);
    // Scale and reference line go together. New points alone leave the calibration as it was.
    if (changes.clearCalibration) {
        result.scaleMmPerNormalizedUnit.reset();
        result.referenceLineId.reset();
    }
    return result;
}

SketchMarker SketchMarker::copyWith(const Changes &changes) const
{
    SketchMarker result = *this;
    result.position = givenOr(changes.position, position);
    result.label = givenOr(changes.label, label);
    result.note = givenOr(changes.note, note);
    result.kind = givenOr(changes.kind, kind);
    result.symbol = givenOr(changes.symbol, symbol);
    result.layerId = givenOr(changes.layerId, layerId);
    // The link to a capture can be dropped here but not pointed at another one.
    if (changes.clearTargetCaptureId)
        result.targetCaptureId.reset();
    return result;
}

SketchTextNote SketchTextNote::copyWith(const Changes &changes) const
{
    SketchTextNote result = *this;
    result.position = givenOr(changes.position, position);
    result.text = givenOr(changes.text, text);
    result.layerId = givenOr(changes.layerId, layerId);
    return result;
}

SketchLayer SketchLayer::copyWith(const Changes &changes) const
{
    SketchLayer result = *this;
    result.name = givenOr(changes.name, name);
    // customColorHex is not part of Changes, so it stays as it was even when a new colour is
    // given.
    result.color = givenOr(changes.color, color);
    result.isVisible = givenOr(changes.isVisible, isVisible);
    result.isLocked = givenOr(changes.isLocked, isLocked);
    result.opacity = givenOr(changes.opacity, opacity);
    return result;
}

SketchLayer defaultSketchLayer()
{
    // The id is the constant that also initialises activeLayerId, so a new document's active layer
    // is found by lookup.
    return SketchLayer{
        .id = QString(kDefaultSketchLayerId),
        .name = QStringLiteral("Dimenzije"),
        .color = SketchLineColor::blue,
        .customColorHex = std::nullopt,
        .isVisible = true,
        .isLocked = false,
        .opacity = 1,
    };
}

MeasurementDocument MeasurementDocument::create(QString captureId, qint64 revision, Timestamp updatedAt)
{
    MeasurementDocument document;
    document.captureId = std::move(captureId);
    document.revision = revision;
    document.updatedAt = updatedAt;
    return document;
}

MeasurementDocument MeasurementDocument::copyWith(const Changes &changes) const
{
    MeasurementDocument result = *this;
    // The copy is marked with the current schema whatever the source held.
    result.schemaVersion = kSchemaVersion;
    result.lines = givenOr(changes.lines, lines);
    result.textNotes = givenOr(changes.textNotes, textNotes);
    result.markers = givenOr(changes.markers, markers);
    result.areas = givenOr(changes.areas, areas);
    // Replacing the layers touches neither activeLayerId nor the layer ids stored in lines, notes,
    // markers and areas; the caller keeps them matching.
    result.layers = givenOr(changes.layers, layers);
    result.activeLayerId = givenOr(changes.activeLayerId, activeLayerId);
    // The revision does not advance by itself, and updatedAt is not refreshed; callers pass both.
    result.revision = givenOr(changes.revision, revision);
    result.updatedAt = givenOr(changes.updatedAt, updatedAt);
    return result;
}

const SketchLayer &MeasurementDocument::activeLayer() const
{
    // QList::first must not be called on an empty list, so this check has to come before the
    // fallback below.
    if (layers.isEmpty())
        throw StateError(QStringLiteral("A measurement document needs layers."));
    // The reference returned points into layers and is invalid once that list is changed or
    // destroyed.
    if (const SketchLayer *layer = layerById(activeLayerId))
        return *layer;
    return layers.first();
}

const SketchLayer *MeasurementDocument::layerById(QStringView layerId) const
{
    for (const SketchLayer &layer : layers) {
        // With duplicate ids the first layer in the list wins.
        if (layer.id == layerId)
            return &layer;
    }
    return nullptr;
}

bool MeasurementDocument::isLayerVisible(QStringView layerId) const
{
    const SketchLayer *layer = layerById(layerId);
    return layer && layer->isVisible;
}

bool MeasurementDocument::isLayerLocked(QStringView layerId) const
{
    const SketchLayer *layer = layerById(layerId);
    // Together with isLayerVisible, this makes content on an unknown layer count as both hidden
    // and locked.
    return !layer || layer->isLocked;
}
