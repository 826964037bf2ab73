#pragma once

#include "contract/timestamp.h"
#include "src/export/viewer_project_export_item.h"
#include "src/package/photo_metadata.h"
#include "src/package/viewer_models.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <qcorotask.h>

#include <memory>
#include <optional>

// What one photo section of a report is made of: the exported item, its annotated PNG (long edge
// at most 2200 pixels) and the metadata read from its verified source bytes.
struct RenderedReportPhoto
{
    ViewerProjectExportItem item;
    QByteArray pngBytes;
    ViewerPhotoMetadata metadata;
};

// Writes the report of `photos` (in export order) as a PDF to `targetFile`: a cover with the
// project's facts and totals, then one section per photo with its annotated picture, its data and
// its visible measurements, the sections running on over as many pages as they need. The title is
// `reportTitle` when given, else the project's name. `exportTime` is the report's creation time.
//
// The file is written in place of a temporary file next to it, flushed and renamed into place, so
// `targetFile` is never half-written; the PDF is never held in memory, and only one photo is
// decoded at a time. Blocking; any thread while a QGuiApplication exists. Throws what the assets
// or the writer throw (FileSystemException, StateError); a failure leaves no file behind.
void writeProjectReport(const Timestamp &exportTime, const ViewerProjectPackage &package,
    const QList<RenderedReportPhoto> &photos, bool showMeasurementUnits, const std::optional<QString> &reportTitle,
    const QString &targetFile);

// writeProjectReport on a worker thread of the viewer's pool.
QCoro::Task<> renderProjectReport(Timestamp exportTime, std::shared_ptr<const ViewerProjectPackage> package,
    QList<RenderedReportPhoto> photos, bool showMeasurementUnits, std::optional<QString> reportTitle,
    QString targetFile);
