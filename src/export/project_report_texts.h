#pragma once

#include "contract/measurement_document.h"
#include "src/export/viewer_project_export_item.h"
#include "src/package/photo_metadata.h"
#include "src/package/viewer_models.h"

#include <QList>
#include <QString>

#include <optional>

// The texts of a project report, apart from its layout. Pure functions; any thread.

// "Ni zabeleženo": the text of a fact that was not recorded.
extern const QString kReportNotRecorded;

// The present values trimmed, empty ones and repeats dropped (exact comparison, the first stays),
// joined with " / "; "Ni zabeleženo" when nothing is left.
QString reportJoinPresent(const QList<std::optional<QString>> &values);

// A text of more than 600 characters becomes its first 599 and "…".
QString reportBoundedText(const QString &text);

// The lines of the item's document in document order whose layer is visible (an unknown layer
// counts as hidden) and whose id is not hidden in the view. The line's own visibility flag is not
// consulted: a line switched off by itself is still listed.
QList<MeasurementLine> reportVisibleLines(const ViewerProjectExportItem &item);

// The capture's recorded location (coordinates, "±" accuracy, altitude, joined with " · "), else
// the photo metadata's latitude and longitude, else none.
std::optional<QString> reportLocationText(const ZorvelCapture &capture, const ViewerPhotoMetadata &metadata);

// The first folder or space of the package with that id, or none.
const ZorvelFolder *packageFolderFor(const ViewerProjectPackage &package, const std::optional<QString> &folderId);
const ZorvelSpace *packageSpaceFor(const ViewerProjectPackage &package, const std::optional<QString> &spaceId);

// The rows of a photo's data table and measurement table, in order.
QList<QStringList> reportPhotoDataRows(
    const ViewerProjectPackage &package, const ViewerProjectExportItem &item, const ViewerPhotoMetadata &metadata);
QList<QStringList> reportMeasurementRows(
    const MeasurementDocument &document, const QList<MeasurementLine> &lines, bool showMeasurementUnits);
