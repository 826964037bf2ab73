#pragma once

#include "contract/cancellation_token.h"
#include "contract/enum_names.h"
#include "src/errors/viewer_failures.h"

#include <QByteArray>
#include <QSizeF>
#include <QString>
#include <qcorotask.h>

#include <functional>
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
    // A DXF drawing whose kept ink is spread thinly over the sheet (DxfBody::spreadOut): the plan is
    // small in the picture.
    bool spreadOut = false;
};

// What follows "Tloris je uvožen" about a plan: how many far entities of a DXF were left out
// (" brez 3 oddaljenih elementov DXF") and that a DXF drawing is spread out (", a risba DXF je
// razpršena, zato je tloris na sliki majhen"); empty for neither.
QString floorPlanImportNote(const PreparedFloorPlan &prepared);

// The pages of a picked file: a PDF's sizes in points as each page is shown (turned by its rotation);
// one page of no known size for images and DXF. A PDF of one page comes rendered with its count.
struct FloorPlanPages
{
    FloorPlanSourceFormat format = FloorPlanSourceFormat::image;
    std::vector<QSizeF> pdfPageSizes;
    std::optional<PreparedFloorPlan> onlyPdfPage;

    int count() const { return format == FloorPlanSourceFormat::pdf ? int(pdfPageSizes.size()) : 1; }
};

// The steps of an import, in the order they may begin: the page reads the file, the service counts
// a PDF's pages, decodes and encodes a picture, reads, judges, costs and draws a DXF drawing (then
// encodes it), renders a PDF page; the page writes the PNG, builds the revision and publishes it.
enum class FloorPlanImportStep {
    reading,
    counting,
    decoding,
    dxfReading,
    dxfBody,
    dxfCost,
    dxfDrawing,
    rendering,
    encoding,
    writing,
    building,
    publishing
};
template <> struct EnumNames<FloorPlanImportStep>
{
    static constexpr std::array<std::string_view, 12> names { "reading", "counting", "decoding", "dxfReading",
        "dxfBody", "dxfCost", "dxfDrawing", "rendering", "encoding", "writing", "building", "publishing" };
};

// Hears each step of an import as it begins, on the thread that runs it (tests stop an import at a
// step this way); none by default. Thread-safe.
void setFloorPlanImportProbe(std::function<void(FloorPlanImportStep)> probe);
void floorPlanImportReached(FloorPlanImportStep step);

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
    // `cancellation` ends the call within about 50 ms whatever step runs (OperationCancelledException):
    // a PDF worker is killed at once; a picture or a drawing on the worker pool stops at its next
    // check (between the steps of a picture, between primitives of a drawing), and a step that
    // cannot be interrupted (decoding a picture's pixels) runs out on its own, its result dropped.
    // The caller cancels it when the result is no longer wanted (the user stops the import, the page
    // closes), and quitting cancels every token.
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
    static PreparedFloorPlan prepareImage(const QByteArray &bytes, const CancellationToken &cancellation = {});
    static PreparedFloorPlan preparePdf(const QByteArray &bytes, int pageNumber);
    // A PDF's page sizes in points (as `pages` gives them); a page that cannot be read has size 0 x 0,
    // and when no page can be read: unreadableFile, "PDF-ja ni bilo mogoče odpreti: nobene strani ni
    // mogoče prebrati.". Failures as preparePdf's before it renders. PDF worker process only.
    static std::vector<QSizeF> readPdfPageSizes(const QByteArray &bytes);
    static PreparedFloorPlan prepareDxf(const QByteArray &bytes, const CancellationToken &cancellation = {});
};
