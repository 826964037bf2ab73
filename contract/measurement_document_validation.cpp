/*
 * Checks a measurement document and its parts against the limits the model relies on, and throws
 * through fail at the first rule broken. Each part tests its own values; the document's validate
 * runs those checks and then tests what spans parts: unique ids, known layers, and linked line
 * ends that meet. The sets it gathers on the way feed later steps, so layers must be handled
 * before elements, and lines before areas. Stored values are left as they are.
 */
#include "contract/measurement_document.h"

#include "contract/contract_support.h"
#include "contract/model_errors.h"
#include "contract/text_rules.h"

#include <QHash>
#include <QRegularExpression>

#include <cmath>

using contract_support::fail;
using contract_support::kAxisTolerance;

namespace {

// Both bounds are inclusive, so 2 passes a limit of 2, while NaN and the infinities fail.
bool finiteWithin(double value, double low, double high)
{
    return std::isfinite(value) && value >= low && value <= high;
}

// The finiteness test is what stops positive infinity, which would pass the comparison alone. Zero
// fails.
bool finitePositive(double value)
{
    return std::isfinite(value) && value > 0;
}

bool notBlankWithin(QStringView text, qsizetype maxLength)
{
    return hasTrimmedLengthWithin(text, 1, maxLength);
}

// An absent text passes, but a present one must not be blank.
bool optionalNotBlank(const std::optional<QString> &text)
{
    return !text || isNotBlankText(*text);
}

bool isSafeDeviceLabel(QStringView text)
{
    const QStringView trimmed = trimmedView(text);
    return trimmed.size() >= 1 && trimmed.size() <= 80 && !containsControlCharacter(trimmed);
}

// How far apart on each axis, in normalized units, two line ends sharing a node id may lie.
constexpr double kNodeTolerance = 1e-9;

} // namespace

void SketchLineAppearance::validate() const
{
    // An absent extension override passes; a set one is held to its range. Gap and overshoot may
    // be 0, while the scales and the opacity have lower bounds above zero.
    const bool valid = finiteWithin(manualDecorationScale, 0.3, 2) && finiteWithin(widthScale, 0.05, 2)
        && finiteWithin(endpointScale, 0.2, 2)
        && (!extensionWidthScale || finiteWithin(*extensionWidthScale, 0.05, 1.5))
        && (!extensionOpacity || finiteWithin(*extensionOpacity, 0.1, 1))
        && (!extensionGap || finiteWithin(*extensionGap, 0, 24))
        && (!extensionOvershoot || finiteWithin(*extensionOvershoot, 0, 24));
    if (!valid)
        fail(u"Videz črte ni veljaven.");
}

// Trims and upper-cases before matching, so "#ab12cd " comes back as "#AB12CD", while "#abc"
// throws because exactly six digits are needed. No value stays no value.
std::optional<QString> normalizeSketchColorHex(const std::optional<QString> &value)
{
    if (!value)
        return std::nullopt;
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("#[0-9A-F]{6}")));
    QString normalized = trimmedText(*value).toUpper();
    if (!pattern.match(normalized).hasMatch())
        fail(u"Sketch layer custom color is invalid.");
    return normalized;
}

void NormalizedPoint::validate() const
{
    if (!std::isfinite(x) || !std::isfinite(y) || x < 0 || x > 1 || y < 0 || y > 1)
        fail(u"Normalized coordinates must be finite values between 0 and 1.");
}

void MeasurementDeviceMetadata::validate() const
{
    // Manufacturer and model can each pass their own limit of 80 characters and still be refused
    // together, when the display label is longer than 120.
    if (!isSafeDeviceLabel(manufacturer) || !isSafeDeviceLabel(model) || displayLabel().size() > 120)
        fail(u"Measurement device metadata is invalid.");
}

void MeasurementAuditEntry::validate() const
{
    // The previous value, unit and source describe one earlier measurement, so a count of 1 or 2
    // fails; 0 means that none is recorded.
    const int previousCount
        = int(previousValueMm.has_value()) + int(previousDisplayUnit.has_value()) + int(previousSource.has_value());
    // A device may be given only with the bluetooth source, though a bluetooth entry may lack one.
    const bool valid = (previousCount == 0 || previousCount == 3)
        && (!previousValueMm || finitePositive(*previousValueMm)) && finitePositive(valueMm)
        && notBlankWithin(inputLabel, 80) && (!device || source == MeasurementSource::bluetooth);
    if (!valid)
        fail(u"A measurement audit entry is invalid.");
    if (device)
        device->validate();
}

void MeasurementLine::validate() const
{
    const int measurementCount = int(valueMm.has_value()) + int(displayUnit.has_value()) + int(source.has_value());
    // Value, unit and source must be all set or all absent, and an approximate line needs all
    // three. An orthogonal dimension must have ends that agree in x or in y within kAxisTolerance.
    // The two dimension anchors are set as a pair or not at all.
    const bool valid = isNotBlankText(id) && (measurementCount == 0 || measurementCount == 3)
        && (!valueMm || finitePositive(*valueMm)) && finiteWithin(strokeWidth, 1, 8) && finiteWithin(labelScale, 0.6, 2)
        && finiteWithin(labelOffsetAlong, -0.42, 0.42) && optionalNotBlank(startNodeId) && optionalNotBlank(endNodeId)
        && (!laserReference || source == MeasurementSource::bluetooth) && (!isApproximate || measurementCount == 3)
        && (!isOrthogonalDimension || std::fabs(start.x - end.x) <= kAxisTolerance
            || std::fabs(start.y - end.y) <= kAxisTolerance)
        && dimensionStartAnchor.has_value() == dimensionEndAnchor.has_value() && isNotBlankText(layerId);
    if (!valid)
        fail(u"A measurement line is invalid.");
    if (appearance)
        appearance->validate();
    start.validate();
    end.validate();
    if (dimensionStartAnchor)
        dimensionStartAnchor->validate();
    if (dimensionEndAnchor)
        dimensionEndAnchor->validate();
    for (qsizetype i = 0; i < history.size(); ++i) {
        history[i].validate();
        // Equal times are allowed; only a step back in time fails.
        if (i > 0 && history[i].occurredAt < history[i - 1].occurredAt)
            fail(u"Measurement audit entries must be chronological.");
    }
}

void SketchTextNote::validate() const
{
    if (isBlankText(id) || !notBlankWithin(text, 120) || isBlankText(layerId))
        fail(u"A text note is invalid.");
    position.validate();
}

void SketchMarker::validate() const
{
    // Comparing the two conditions for equality rejects both mismatches: a photoLink marker
    // without a target capture, and a target on another symbol. Only the note symbol requires note
    // text.
    const bool valid = isNotBlankText(id) && trimmedLength(label) <= 50 && trimmedLength(note) <= 800
        && (symbol != SketchMarkerSymbol::note || isNotBlankText(note))
        && (!targetCaptureId || notBlankWithin(*targetCaptureId, 120))
        && (symbol == SketchMarkerSymbol::photoLink) == targetCaptureId.has_value() && isNotBlankText(layerId);
    if (!valid)
        fail(u"A marker is invalid.");
    position.validate();
}

void SketchArea::validate() const
{
    // An outline needs at least three points to enclose anything. The scale and the reference line
    // id come as a pair; whether that line exists is checked by the document, as an area cannot
    // see the lines.
    const bool valid = isNotBlankText(id) && notBlankWithin(label, 80) && points.size() >= 3 && points.size() <= 50
        && (!scaleMmPerNormalizedUnit || finitePositive(*scaleMmPerNormalizedUnit))
        && scaleMmPerNormalizedUnit.has_value() == referenceLineId.has_value() && isNotBlankText(layerId);
    if (!valid)
        fail(u"A sketch area is invalid.");
    for (const NormalizedPoint &point : points)
        point.validate();
}

void SketchLayer::validate() const
{
    if (!notBlankWithin(id, 80) || !notBlankWithin(name, 40) || !finiteWithin(opacity, 0.15, 1))
        fail(u"A sketch layer is invalid.");
    // Called for its throw on a malformed color. The normalized text is dropped, so the stored
    // spelling stays.
    normalizeSketchColorHex(customColorHex);
}

void MeasurementDocument::validate() const
{
    if (isBlankText(captureId) || revision < 0 || !finiteWithin(dimensionExtensionWidthScale, 0.35, 1.5)
        || !finiteWithin(dimensionExtensionOpacity, 0.35, 1) || !finiteWithin(dimensionExtensionGap, 0, 24)
        || !finiteWithin(dimensionExtensionOvershoot, 0, 24))
        fail(u"Measurement document metadata is invalid.");

    if (layers.isEmpty() || layers.size() > 32)
        fail(u"A measurement document needs layers.");

    QSet<QString> layerIds;
    QSet<QString> layerNames;
    for (const SketchLayer &layer : layers) {
        layer.validate();
        // Names clash regardless of case and outer spaces, so "Walls" and " walls" cannot both
        // exist. Ids are compared exactly.
        const QString name = trimmedText(layer.name).toLower();
        if (layerIds.contains(layer.id) || layerNames.contains(name))
            fail(u"Duplicate sketch layer id or name.");
        layerIds.insert(layer.id);
        layerNames.insert(name);
    }

    if (!layerIds.contains(activeLayerId))
        fail(u"The active sketch layer is unknown.");

    QSet<QString> elementIds;
    // One set serves lines, notes, markers and areas, so a marker cannot reuse the id of a line.
    // Layer ids are kept apart from it.
    const auto claimElementId = [&elementIds](const QString &id) {
        if (elementIds.contains(id))
            fail(u"Duplicate sketch element id.");
        elementIds.insert(id);
    };

    QHash<QString, NormalizedPoint> nodePositions;
    // Compares an end with the position last recorded for its node id, then replaces that
    // position. An x of 0.5 against 0.5000000005 passes, being 5e-10 apart; against 0.500001 it
    // throws. Ends without a node id are free.
    const auto recordNode = [&nodePositions](const std::optional<QString> &nodeId, NormalizedPoint position) {
        if (!nodeId)
            return;
        const auto known = nodePositions.constFind(*nodeId);
        if (known != nodePositions.cend()
            && (std::fabs(known->x - position.x) > kNodeTolerance || std::fabs(known->y - position.y) > kNodeTolerance))
            fail(u"Linked polyline endpoints must share the same position.");
        nodePositions.insert(*nodeId, position);
    };

    QSet<QString> lineIds;
    for (const MeasurementLine &line : lines) {
        line.validate();
        if (!layerIds.contains(line.layerId))
            fail(u"A line references an unknown layer.");
        claimElementId(line.id);
        lineIds.insert(line.id);
        const bool anchored = line.hasDimensionAnchors();
        // For an anchored line the node ids are matched at the anchors, not at start and end,
        // which may lie elsewhere.
        recordNode(line.startNodeId, anchored ? *line.dimensionStartAnchor : line.start);
        recordNode(line.endNodeId, anchored ? *line.dimensionEndAnchor : line.end);
    }

    for (const QString &nodeId : lockedNodeIds) {
        if (isBlankText(nodeId))
            fail(u"A locked sketch anchor is invalid.");
    }

    for (const SketchTextNote &note : textNotes) {
        note.validate();
        if (!layerIds.contains(note.layerId))
            fail(u"A note references an unknown layer.");
        claimElementId(note.id);
    }
    for (const SketchMarker &marker : markers) {
        marker.validate();
        if (!layerIds.contains(marker.layerId))
            fail(u"A marker references an unknown layer.");
        claimElementId(marker.id);
    }
    for (const SketchArea &area : areas) {
        area.validate();
        if (!layerIds.contains(area.layerId))
            fail(u"An area references an unknown layer.");
        claimElementId(area.id);
        if (area.referenceLineId && !lineIds.contains(*area.referenceLineId))
            fail(u"An area references an unknown line.");
    }
}
