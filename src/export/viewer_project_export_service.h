#pragma once

#include "src/export/viewer_export_service.h"
#include "contract/cancellation_token.h"
#include "src/export/viewer_project_export_item.h"
#include "src/package/viewer_models.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>

// What an export writes: one file per capture (the first three), or report PDFs.
enum class ViewerProjectExportMode : std::uint8_t {
    annotatedPngs,
    annotatedJpgs,
    individualPdfs,
    projectReport,
    folderReports,
};

struct ViewerProjectExportProgress
{
    // 1-based position of the capture now being exported.
    int index = 0;
    int total = 0;
    QString photoName;
    // While a report is put together after its photos: the page just written (1-based) and the
    // report's pages; 0 while photos are exported. `reportTitle` names a folder's report.
    int reportPage = 0;
    int reportPageCount = 0;
    QString reportTitle;
};

struct ViewerProjectExportResult
{
    // The output folder the export created.
    QString directory;
    // The files written, in the order written.
    QStringList files;
    ViewerProjectExportMode mode = ViewerProjectExportMode::annotatedPngs;
};

// Writes chosen captures of an open package into a new folder inside a folder the user picked:
// annotated PNG, JPEG or one-page PDF files, one report for all of them, or one report per project
// folder. Each capture's source file is read once and checked against what the package reader
// recorded before anything is drawn. A failed export leaves nothing behind: the output folder it
// created is deleted with its content; the chosen folder is never touched otherwise.
//
// A constant object. exportItems runs on the UI thread; items are read, checked and drawn on worker
// threads of the export's own pool (their drawings use the viewer's pool), several at once while
// their decoded photos fit a memory budget, and are finished in item order on the calling thread.
class ViewerProjectExportService
{
public:
    // The current local time, read once when an export starts.
    using Clock = std::function<QDateTime()>;

    // Decoded photo bytes the items in flight may hold together.
    static constexpr qint64 defaultMemoryBudget = qint64(1) << 30;

    explicit ViewerProjectExportService(Clock clock = {}, int maxItemsInFlight = 0,
        qint64 memoryBudget = defaultMemoryBudget);

    // The export (arguments in the order of the Part's `export`). `onProgress` is called on the
    // calling thread with (i, n, name) in item order, before item i's file is written. Fails with
    // FormatException or FileSystemException with the Slovenian texts of the export, or with what
    // reading, decoding, rendering or writing threw, unchanged; the first failing item in item
    // order decides the error.
    //
    // `cancellation` ends the export between items and between report pages with
    // OperationCancelledException (the output folder is deleted as after any failure).
    QCoro::Task<ViewerProjectExportResult> exportItems(QString targetDirectory, QList<ViewerProjectExportItem> items,
        ViewerProjectExportMode mode, std::function<void(const ViewerProjectExportProgress &)> onProgress,
        std::shared_ptr<const ViewerProjectPackage> package, bool showMeasurementUnits,
        CancellationToken cancellation = {}) const;

private:
    Clock m_clock;
    int m_maxItemsInFlight;
    qint64 m_memoryBudget;
    ZorvelViewerExportService m_renderer;
};

// "NNN-<slug>.<extension>" for the capture at 1-based `position`: three digits up to 999, the
// plain number from 1000 on; the slug (fallback "projekt") is cut so the name fits in 255 bytes.
QString projectExportFileName(int position, const QString &photoName, const QString &extension);

// `name` + ".pdf", or with "-2", "-3" … before ".pdf" when that name is already in `taken`.
QString projectExportDistinctName(const QString &name, const QStringList &taken);
