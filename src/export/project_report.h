#pragma once

#include "contract/cancellation_token.h"
#include "contract/timestamp.h"
#include "src/export/viewer_project_export_item.h"
#include "src/package/photo_metadata.h"
#include "src/package/viewer_models.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

// What one photo section of a report is made of: the exported item, its annotated PNG (long edge
// at most 2200 pixels) and the metadata read from its verified source bytes.
struct RenderedReportPhoto
{
    ViewerProjectExportItem item;
    QByteArray pngBytes;
    ViewerPhotoMetadata metadata;
    // Where the PNG waits when `pngBytes` is empty: read only while its page is drawn, so a long
    // report never holds all its photos in memory.
    QString pngFile;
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
//
// `onPage`, when given, is called on the writing thread after each page: the 1-based page just
// written and the report's number of pages. `cancellation` stops the report between pages
// (OperationCancelledException, no file left).
using ReportPageProgress = std::function<void(int page, int pageCount)>;
void writeProjectReport(const Timestamp &exportTime, const ViewerProjectPackage &package,
    const QList<RenderedReportPhoto> &photos, bool showMeasurementUnits, const std::optional<QString> &reportTitle,
    const QString &targetFile, const ReportPageProgress &onPage = {}, const CancellationToken &cancellation = {});

// writeProjectReport on a worker thread of the viewer's pool. `onPage` is called on the calling
// thread (through its event loop), never after the task has finished.
QCoro::Task<> renderProjectReport(Timestamp exportTime, std::shared_ptr<const ViewerProjectPackage> package,
    QList<RenderedReportPhoto> photos, bool showMeasurementUnits, std::optional<QString> reportTitle,
    QString targetFile, ReportPageProgress onPage = {}, CancellationToken cancellation = {});
