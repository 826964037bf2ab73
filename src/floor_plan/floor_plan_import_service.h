#pragma once

#include "contract/cancellation_token.h"
#include "contract/enum_names.h"
#include "src/errors/viewer_failures.h"

#include <QByteArray>
#include <QSizeF>
#include <QString>
#include <qcorotask.h>

#include <optional>
#include <vector>

// What kind of file a floor plan came from.
enum class FloorPlanSourceFormat { image, pdf, dxf, dwg };
template <> struct EnumNames<FloorPlanSourceFormat>
{
    static constexpr std::array<std::string_view, 4> names { "image", "pdf", "dxf", "dwg" };
};

// A floor plan ready to be stored as a capture: its picture as PNG and facts about the source.
struct PreparedFloorPlan
{
    QByteArray pngBytes;
    int width = 0; // pixels of the PNG
    int height = 0;
    FloorPlanSourceFormat format = FloorPlanSourceFormat::image;
    int pageNumber = 1; // 1-based page that was rendered; 1 for images and DXF
    int pageCount = 1; // pages of the source; 1 for images and DXF
    // DXF entities left out for lying far from the rest of the drawing (DxfDrawing::body).
    int leftOutEntities = 0;
};

// The pages of a picked file: a PDF's sizes in points as each page is shown (turned by its rotation);
// one page of no known size for images and DXF. A PDF of one page comes rendered with its count.
struct FloorPlanPages
{
    FloorPlanSourceFormat format = FloorPlanSourceFormat::image;
    std::vector<QSizeF> pdfPageSizes;
    std::optional<PreparedFloorPlan> onlyPdfPage;

    int count() const { return format == FloorPlanSourceFormat::pdf ? int(pdfPageSizes.size()) : 1; }
};

// Turns a picked file into the PNG of a floor plan: pictures are re-encoded at a long edge of at most
// 3200 pixels, one PDF page is rendered onto white, an ASCII DXF drawing is drawn on paper.
//
// A constant object without state; calls share nothing. `prepare` checks the size and the name on
// the calling thread and does all decoding, rendering and encoding in one call on the viewer's
// worker pool, so the caller's thread stays responsive; a PDF page is opened and rendered in a
// worker process of our own, within limits of time and memory (src/floor_plan/pdf_page_worker.h).
// A QGuiApplication must exist. Nothing is written anywhere. Every failure is a
// FloorPlanImportException with a Slovenian detail message.
class FloorPlanImportService
{
public:
    static constexpr qint64 maxFileBytes = qint64(100) * 1024 * 1024;

    // `fileName` is the picked file's name without its folder; only its extension decides the format
    // (the bytes are never sniffed). `pdfPageNumber` is clamped to the document's pages.
    // `cancellation` stops a drawing between its primitives and kills a PDF worker at once
    // (OperationCancelledException); the caller cancels it when the result is no longer wanted (the
    // user stops the import, the page closes), and quitting cancels every token.
    QCoro::Task<PreparedFloorPlan> prepare(
        QByteArray bytes, QString fileName, int pdfPageNumber = 1, CancellationToken cancellation = {}) const;

    // The pages of the file, with the checks of `prepare` before it renders (its failures for an
    // empty, too large, unsupported or DWG file): a PDF's are counted in the PDF worker without
    // rendering a page, so a page too heavy to render never keeps the others from being chosen; a
    // PDF of one page is rendered by the same worker run (`onlyPdfPage`). A PDF none of whose pages
    // can be read is refused here as unreadable; one whose count outlives the time limit as
    // pdfTooComplex. `cancellation` as for `prepare`.
    QCoro::Task<FloorPlanPages> pages(QByteArray bytes, QString fileName, CancellationToken cancellation = {}) const;

    // The format for a file name: the text after its last dot (the whole name without one), trimmed
    // and lower-cased. Any other extension: unsupportedFormat.
    static FloorPlanSourceFormat formatFor(const QString &fileName);

    // The steps of `prepare` after its checks, as run on the worker (blocking). preparePdf runs in
    // the PDF worker process only.
    static PreparedFloorPlan prepareImage(const QByteArray &bytes);
    static PreparedFloorPlan preparePdf(const QByteArray &bytes, int pageNumber);
    // A PDF's page sizes in points (as `pages` gives them); a page that cannot be read has size 0 x 0,
    // and when no page can be read: unreadableFile, "PDF-ja ni bilo mogoče odpreti: nobene strani ni
    // mogoče prebrati.". Failures as preparePdf's before it renders. PDF worker process only.
    static std::vector<QSizeF> readPdfPageSizes(const QByteArray &bytes);
    static PreparedFloorPlan prepareDxf(const QByteArray &bytes, const CancellationToken &cancellation = {});
};
