/*
 * Decides whether two documents would be saved alike while serialising as little as possible. Each
 * element list is settled by shared storage if it can be, then by comparing fields, and only a
 * pair that differs there is turned into JSON. What remains of the documents is compared as JSON
 * at the end. A false "different" from the field comparison costs just a serialisation, but a
 * false "equal" would hide a change, so a newly saved element field must be added to its
 * viewerSameFields too.
 */
#include "src/editor/viewer_document_content.h"

#include <cmath>

namespace {

// Equal as written: 0 and -0 are written differently.
bool same(double a, double b)
{
    // NaN is unequal even to itself, so such a pair of elements is left to the JSON comparison.
    return a == b && std::signbit(a) == std::signbit(b);
}

bool same(const std::optional<double> &a, const std::optional<double> &b)
{
    // Two empty values are equal, and the dereference is reached only when both hold one.
    return a.has_value() == b.has_value() && (!a || same(*a, *b));
}

bool samePoint(const NormalizedPoint &a, const NormalizedPoint &b)
{
    return same(a.x, b.x) && same(a.y, b.y);
}

bool samePoint(const std::optional<NormalizedPoint> &a, const std::optional<NormalizedPoint> &b)
{
    return a.has_value() == b.has_value() && (!a || samePoint(*a, *b));
}

bool sameAppearance(const std::optional<SketchLineAppearance> &a, const std::optional<SketchLineAppearance> &b)
{
    // Past this test both appearances exist and can be dereferenced.
    if (!a || !b)
        return !a && !b;
    return a->lineVisualStyle == b->lineVisualStyle && a->endpointStyle == b->endpointStyle
        && same(a->endpointScale, b->endpointScale) && same(a->widthScale, b->widthScale) && a->pattern == b->pattern
        && a->extensionPattern == b->extensionPattern && same(a->extensionWidthScale, b->extensionWidthScale)
        && same(a->extensionOpacity, b->extensionOpacity) && same(a->extensionGap, b->extensionGap)
        && same(a->extensionOvershoot, b->extensionOvershoot) && a->manualDecoration == b->manualDecoration
        && same(a->manualDecorationScale, b->manualDecorationScale);
}

template <typename Element> bool sameSavedElements(const QList<Element> &a, const QList<Element> &b)
{
    // Must come before the loop, which indexes both lists by the same i. Elements are compared by
    // position, so a changed order counts as a change.
    if (a.size() != b.size())
        return false;
    // Copies of a QList share storage until one is modified, so an untouched list is settled here
    // without visiting its elements.
    if (a.constData() == b.constData())
        return true;
    for (qsizetype i = 0; i < a.size(); ++i) {
        // Two lines whose equal histories were built separately fail the field test and are found
        // equal by their JSON.
        if (!viewerSameFields(a[i], b[i]) && a[i].toJson().dump() != b[i].toJson().dump())
            return false;
    }
    return true;
}

// The document's own values as saved, without its elements, revision and update time.
nlohmann::ordered_json shellJson(const MeasurementDocument &document)
{
    // Copying is cheap because the lists are shared, and clearing them in the copy leaves the
    // caller's document as it was.
    MeasurementDocument shell = document;
    shell.lines.clear();
    shell.textNotes.clear();
    shell.markers.clear();
    shell.areas.clear();
    shell.layers.clear();
    nlohmann::ordered_json json = shell.toJson();
    json.erase("revision");
    json.erase("updatedAt");
    return json;
}

} // namespace

bool viewerSameFields(const MeasurementLine &a, const MeasurementLine &b)
{
    // The history is compared by storage, not by entries. Two empty histories are accepted
    // separately, as their storage pointers need not match.
    return a.id == b.id && samePoint(a.start, b.start) && samePoint(a.end, b.end) && same(a.valueMm, b.valueMm)
        && a.displayUnit == b.displayUnit && a.source == b.source
        && (a.history.constData() == b.history.constData() || (a.history.isEmpty() && b.history.isEmpty()))
        && a.color == b.color && a.pattern == b.pattern && same(a.strokeWidth, b.strokeWidth)
        && sameAppearance(a.appearance, b.appearance) && same(a.labelScale, b.labelScale)
        && same(a.labelOffsetAlong, b.labelOffsetAlong) && a.isLocked == b.isLocked && a.isVisible == b.isVisible
        && a.startNodeId == b.startNodeId && a.endNodeId == b.endNodeId && a.layerId == b.layerId
        && a.useLayerColor == b.useLayerColor && a.isApproximate == b.isApproximate
        && a.isOrthogonalDimension == b.isOrthogonalDimension
        && samePoint(a.dimensionStartAnchor, b.dimensionStartAnchor)
        && samePoint(a.dimensionEndAnchor, b.dimensionEndAnchor) && a.laserReference == b.laserReference;
}

bool viewerSameFields(const SketchArea &a, const SketchArea &b)
{
    // The form of std::equal with both ends also compares the lengths, so an added point is a
    // difference and neither list is read past its end.
    return a.id == b.id && a.label == b.label
        && std::equal(a.points.begin(), a.points.end(), b.points.begin(), b.points.end(),
            [](const NormalizedPoint &p, const NormalizedPoint &q) { return samePoint(p, q); })
        && same(a.scaleMmPerNormalizedUnit, b.scaleMmPerNormalizedUnit) && a.referenceLineId == b.referenceLineId
        && a.layerId == b.layerId;
}

bool viewerSameFields(const SketchTextNote &a, const SketchTextNote &b)
{
    // Positions have no tolerance: a note moved from 0.5 to 0.5000001 is a changed note.
    return a.id == b.id && samePoint(a.position, b.position) && a.text == b.text && a.layerId == b.layerId;
}

bool viewerSameFields(const SketchMarker &a, const SketchMarker &b)
{
    return a.id == b.id && samePoint(a.position, b.position) && a.label == b.label && a.note == b.note
        && a.kind == b.kind && a.symbol == b.symbol && a.targetCaptureId == b.targetCaptureId && a.layerId == b.layerId;
}

bool viewerSameFields(const SketchLayer &a, const SketchLayer &b)
{
    // Visibility and lock count as content here, so hiding a layer makes the documents differ.
    return a.id == b.id && a.name == b.name && a.color == b.color && a.customColorHex == b.customColorHex
        && a.isVisible == b.isVisible && a.isLocked == b.isLocked && same(a.opacity, b.opacity);
}

bool viewerSameSavedContent(const MeasurementDocument &a, const MeasurementDocument &b)
{
    if (&a == &b)
        return true;
    // Stops at the first difference, so the two shells are serialised only when all five lists
    // match.
    return sameSavedElements(a.lines, b.lines) && sameSavedElements(a.textNotes, b.textNotes)
        && sameSavedElements(a.markers, b.markers) && sameSavedElements(a.areas, b.areas)
        && sameSavedElements(a.layers, b.layers) && shellJson(a).dump() == shellJson(b).dump();
}
