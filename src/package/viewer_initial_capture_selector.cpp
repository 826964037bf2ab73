/*
 * Picks a start capture by following photo-link markers between captures. Pointers into the
 * caller's list are narrowed step by step: collectHubs finds captures that link to photos,
 * notLinkedTo drops the hubs that others link to, and earliest settles the rest by sortOrder. That
 * list must stay unchanged until copyOf turns the winner into a value of its own.
 */
#include "src/package/viewer_initial_capture_selector.h"

#include <QHash>

namespace {

struct Hubs
{
    QList<const ViewerCapture *> hubs;
    // Ids of photos only, because collectHubs skips links to captures of other kinds.
    QSet<QString> linkTargets;
};

QHash<QString, const ViewerCapture *> indexById(const QList<ViewerCapture> &captures)
{
    QHash<QString, const ViewerCapture *> index;
    for (const ViewerCapture &capture : captures)
        index.insert(capture.capture.id, &capture); // a repeated id keeps the later capture
    return index;
}

// A hub links by a photo-link marker to another capture of kind photo in the index.
Hubs collectHubs(const QList<const ViewerCapture *> &candidates, const QHash<QString, const ViewerCapture *> &index)
{
    Hubs result;
    for (const ViewerCapture *candidate : candidates) {
        bool isHub = false;
        for (const SketchMarker &marker : candidate->capture.document.markers) {
            if (marker.symbol != SketchMarkerSymbol::photoLink || !marker.targetCaptureId)
                continue;
            const QString &target = *marker.targetCaptureId;
            // A link to itself must not count, or a photo could become a hub and its own link
            // target at once.
            if (target == candidate->capture.id)
                continue;
            // value() gives nullptr for an id that is not in the index, so a link to a missing
            // capture makes no hub.
            const ViewerCapture *linked = index.value(target);
            if (!linked || linked->capture.kind != ZorvelCaptureKind::photo)
                continue;
            // The loop goes on after the first valid link, since the later markers still add to
            // linkTargets.
            isHub = true;
            result.linkTargets.insert(target);
        }
        if (isHub)
            result.hubs.append(candidate);
    }
    return result;
}

// Smallest sortOrder; the earlier capture wins a tie.
const ViewerCapture *earliest(const QList<const ViewerCapture *> &captures)
{
    const ViewerCapture *choice = nullptr;
    for (const ViewerCapture *capture : captures) {
        // The strict comparison keeps the first of equals: sortOrders 3, 1, 1 give the second
        // capture.
        if (!choice || capture->capture.sortOrder < choice->capture.sortOrder)
            choice = capture;
    }
    return choice;
}

QList<const ViewerCapture *> notLinkedTo(const QList<const ViewerCapture *> &hubs, const QSet<QString> &linkTargets)
{
    QList<const ViewerCapture *> result;
    for (const ViewerCapture *hub : hubs) {
        if (!linkTargets.contains(hub->capture.id))
            result.append(hub);
    }
    // When two photos link to each other, both are targets and nothing is left. Falling back to
    // the full list keeps the result non-empty for non-empty input.
    return result.isEmpty() ? hubs : result;
}

std::optional<ViewerCapture> copyOf(const ViewerCapture *capture)
{
    return capture ? std::optional<ViewerCapture>(*capture) : std::nullopt;
}

} // namespace

std::optional<ViewerCapture> selectInitialProjectCapture(const QList<ViewerCapture> &captures)
{
    if (captures.isEmpty())
        return std::nullopt;
    const auto index = indexById(captures);
    QList<const ViewerCapture *> all;
    for (const ViewerCapture &capture : captures)
        all.append(&capture);
    const Hubs hubs = collectHubs(all, index);
    // Without hubs the list order decides, not sortOrder.
    if (hubs.hubs.isEmpty())
        return captures.first();

    QList<const ViewerCapture *> candidates;
    for (const ViewerCapture *hub : hubs.hubs) {
        if (hub->capture.kind == ZorvelCaptureKind::floorPlan)
            candidates.append(hub);
    }
    if (candidates.isEmpty())
        candidates = hubs.hubs;
    return copyOf(earliest(notLinkedTo(candidates, hubs.linkTargets)));
}

std::optional<ViewerCapture> selectFloorLevelOverviewCapture(const QList<ViewerCapture> &captures,
                                                             const std::optional<QString> &floorLevelId,
                                                             const QSet<QString> &excludedCaptureIds)
{
    QList<const ViewerCapture *> candidates;
    QList<const ViewerCapture *> floorPlans;
    for (const ViewerCapture &capture : captures) {
        // Two empty optionals compare equal, and an empty one differs from any id, so captures
        // without a level match only a request without one.
        if (capture.capture.floorLevelId != floorLevelId || excludedCaptureIds.contains(capture.capture.id))
            continue;
        candidates.append(&capture);
        if (capture.capture.kind == ZorvelCaptureKind::floorPlan)
            floorPlans.append(&capture);
    }
    if (candidates.isEmpty())
        return std::nullopt;
    // A floor plan wins here even when it links to nothing, unlike in the project-wide choice.
    if (!floorPlans.isEmpty())
        return copyOf(earliest(floorPlans));

    // Hubs come from this level only, but the index covers all captures, so a link to a photo on
    // another level or to an excluded one still counts.
    const Hubs hubs = collectHubs(candidates, indexById(captures));
    if (!hubs.hubs.isEmpty())
        return copyOf(earliest(notLinkedTo(hubs.hubs, hubs.linkTargets)));
    return copyOf(earliest(candidates));
}
