#include "src/structure_dialogs/floor_plan_names.h"

#include "contract/text_rules.h"

QString cutToLength(const QString &text, int maxLength)
{
    if (text.size() <= maxLength)
        return text;
    QString cut = text.left(maxLength);
    if (!cut.isEmpty() && cut.back().isHighSurrogate())
        cut.chop(1);
    return cut;
}

QString floorPlanName(const QString &fileName)
{
    QString stem = fileName;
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
    return cutToLength(floorPlanDisplayName + QStringLiteral(" · detajl ") + QString::number(existingPhotoLinks + 1),
        maxFloorPlanPhotoNameLength);
}
