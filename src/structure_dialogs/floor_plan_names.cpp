/*
 * Builds photo names for captures that come with a floor plan and keeps them within the length
 * limit through cutToLength.
 */
#include "src/structure_dialogs/floor_plan_names.h"

#include "contract/text_rules.h"

#include <algorithm>

QString cutToLength(const QString &text, int maxLength)
{
    if (text.size() <= maxLength)
        return text;
    QString cut = text.left(maxLength);
    // A surrogate pair on units 80 and 81 is split by a cut at 80; dropping its first half leaves
    // 79.
    if (!cut.isEmpty() && cut.back().isHighSurrogate())
        cut.chop(1);
    return cut;
}

QString floorPlanName(const QString &fileName)
{
    QString stem = fileName;
    // "plan.v2.pdf" gives "plan.v2", and ".pdf" leaves nothing and gives "Tloris".
    const qsizetype dot = stem.lastIndexOf(u'.');
    if (dot >= 0)
        stem.truncate(dot);
    stem = trimmedText(stem);
    if (stem.isEmpty())
        return QStringLiteral("Tloris");
    return cutToLength(stem, maxFloorPlanPhotoNameLength);
}

QString floorPlanDetailPhotoName(const QString &floorPlanDisplayName, int existingPhotoLinks)
{
    // The cut falls on the end, so a long plan name can lose its suffix and number.
    return cutToLength(floorPlanDisplayName + QStringLiteral(" · detajl ") + QString::number(existingPhotoLinks + 1),
        maxFloorPlanPhotoNameLength);
}

QString floorPlanDetailPhotoName(const ZorvelCapture &floorPlan)
{
    const QList<SketchMarker> &markers = floorPlan.document.markers;
    // Two photo-link markers give "detajl 3"; other symbols do not count.
    const auto links = std::count_if(markers.begin(), markers.end(),
        [](const SketchMarker &marker) { return marker.symbol == SketchMarkerSymbol::photoLink; });
    return floorPlanDetailPhotoName(floorPlan.displayPhotoName(), int(links));
}
