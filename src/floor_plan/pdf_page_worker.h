#pragma once

// PDF pages are opened and rendered in a worker process of our own (the program
// "zorvel-viewer-pdf-worker" beside the viewer), never in the viewer: a damaged file can make a PDF
// library loop for ever, and a page of forms drawn within forms can draw billions of strokes. The
// worker renders with poppler (Splash, the renderer of pdftoppm). The worker runs under a CPU-time and an address-space limit (setrlimit), is
// killed when it outlives its wall-clock limit or answers more than a PNG may hold, and dies with
// the viewer (a parent-death signal, and every running worker is killed when the application quits).
//
// Protocol: the worker reads the PDF's bytes from its standard input and takes the 1-based page
// number as its only argument; it answers one line on its standard output, then the PNG:
//   "ZPW1 ok <page> <page count> <width> <height> <PNG length>\n" <PNG bytes>
//   "ZPW1 fail <FloorPlanImportFailure name> <Base64 of the UTF-8 message>\n"
// With the argument "pages" it answers the size of every page in points:
//   "ZPW1 pages <page count> <length>\n" then "<width> <height>\n" for each page (length bytes)
// and renders nothing more, unless the document has one page: then the answer for page 1 follows.
// UI thread only.

#include "contract/cancellation_token.h"
#include "src/floor_plan/floor_plan_import_service.h"

#include <QByteArray>
#include <QSizeF>
#include <QString>
#include <qcorotask.h>

#include <chrono>
#include <optional>
#include <vector>

// Whether the worker's address space is limited: not in builds with AddressSanitizer, whose shadow
// memory alone reserves terabytes of it (the time limits hold there too).
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kViewerPdfWorkerLimitsMemory = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kViewerPdfWorkerLimitsMemory = false;
#else
inline constexpr bool kViewerPdfWorkerLimitsMemory = true;
#endif
#else
inline constexpr bool kViewerPdfWorkerLimitsMemory = true;
#endif

struct ViewerPdfWorkerSettings
{
    // Empty: "zorvel-viewer-pdf-worker" in the folder of the running program.
    QString program;
    // Wall-clock and CPU time of one page.
    std::chrono::milliseconds timeLimit { 45'000 };
    // The worker's address space.
    qint64 memoryLimitBytes = qint64(1536) * 1024 * 1024;
};

// The settings every later render uses (tests point them at the built worker, with short limits
// where the limit is the subject).
void setViewerPdfWorkerSettings(ViewerPdfWorkerSettings settings);
ViewerPdfWorkerSettings viewerPdfWorkerSettings();

// The page rendered by a worker: the result of FloorPlanImportService::preparePdf there, or its
// FloorPlanImportException. A worker stopped at its wall-clock or CPU-time limit, or whose drawing
// reached its memory limit (the PDF library says "Out of memory" on standard error, then aborts or
// leaves out what it could not draw), fails as pdfPageTooComplex, "PDF stran je preveč zapletena za
// uvoz. Izvozi jo kot sliko ali jo poenostavi."; one that cannot start, crashes or answers anything
// else fails as unreadableFile, "PDF-ja ni bilo mogoče odpreti: " and the reason. The worker is killed as soon as
// `cancellation` is cancelled: OperationCancelledException.
QCoro::Task<PreparedFloorPlan> renderPdfPageInWorker(
    QByteArray bytes, int pageNumber, CancellationToken cancellation = {});

// A PDF's pages as a worker counted them: their sizes in points and, for a document of one page, that
// page rendered by the same run.
struct PdfPageCount
{
    std::vector<QSizeF> sizes;
    std::optional<PreparedFloorPlan> onlyPage;
};

// The pages of a PDF (FloorPlanImportService::readPdfPageSizes in a worker, and the page of a
// one-page document as renderPdfPageInWorker gives it), or its FloorPlanImportException. A worker
// stopped at its limits of time or memory while it counted fails as pdfTooComplex
// (pdfTooComplexText()), while it rendered the only page as pdfPageTooComplex; one that fails in any other way: unreadableFile,
// "PDF-ja ni bilo mogoče odpreti: " and the reason. Cancelled: as renderPdfPageInWorker.
QCoro::Task<PdfPageCount> countPdfPagesInWorker(QByteArray bytes, CancellationToken cancellation = {});

// How many workers run now (for tests: a finished render leaves none).
int runningViewerPdfWorkers();
// How many workers were started since the process began (for tests).
int startedViewerPdfWorkers();
// Kills every running worker; their renders fail as unreadable. Runs when the application quits.
void killRunningViewerPdfWorkers();

// The worker's side: answers one request from standard input to standard output; the exit code.
int runViewerPdfWorker(int argc, char **argv);
