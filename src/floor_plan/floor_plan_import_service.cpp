/*
 * Turns the bytes of a picked floor plan into a PNG with facts about its source. Both coroutines,
 * `pages` and `prepare`, begin with `checkedFormat`, then part by format: a PDF goes to a worker
 * process, which calls `readPdfPageSizes` and `preparePdf` from here, while a picture or a drawing
 * is prepared on the worker pool. The blocking steps run inside `wrapFailures`, which gives their
 * errors a kind and a prefix and lets cancellation through. Shared state is small: the probe,
 * guarded by a mutex, and the last complaint of the PDF library, which has no lock.
 */
#include "src/floor_plan/floor_plan_import_service.h"

#include "contract/cancellation_token.h"
#include "contract/viewer_count_texts.h"

#include "rendering/viewer_image_decoder.h"
#include "src/floor_plan/dxf_drawing.h"
#include "src/floor_plan/pdf_page_worker.h"
#include "src/floor_plan/png_image.h"
#include "src/package/picture_decode_budget.h"
#include "src/package/run_on_worker.h"

#include <QBuffer>
#include <QImageReader>
#include <QVariant>
#include <poppler-qt6.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>

namespace {

// Guards `g_probe`, which may be set on one thread while an import on another reads it.
std::mutex g_probeMutex;
std::function<void(FloorPlanImportStep)> g_probe;

constexpr double kMaxImageEdge = 3200;
// Keeps small pages from being blown up to the full edge: a page of 200 x 100 points becomes 800 x
// 400 pixels, not 3200 x 1600.
constexpr double kMaxPdfScale = 4;

// A `ModelException` carries its text as a QString, which is preferred; any other error offers
// only `what()`, read as UTF-8.
QString errorText(const std::exception &error)
{
    if (const auto *model = dynamic_cast<const ModelException *>(&error))
        return model->message();
    return QString::fromUtf8(error.what());
}

// Runs `step`, letting import failures through and wrapping every other failure as `kind` with
// `prefix` and the error's text; running out of memory passes through as well when `passOutOfMemory`
// (the PDF worker tells the page too heavy by it).
template <typename Step>
auto wrapFailures(FloorPlanImportFailure kind, const QString &prefix, Step step, bool passOutOfMemory = false)
{
    // `std::bad_alloc` is itself a `std::exception`, so its handler has to stand before the
    // general one, or `passOutOfMemory` would have no effect.
    try {
        return step();
    } catch (const FloorPlanImportException &) {
        // Rethrown as it is, so the kind chosen deeper down survives and the prefix is not put
        // before a finished message.
        throw;
    } catch (const OperationCancelledException &) {
        throw;
    } catch (const std::bad_alloc &error) {
        // `runViewerPdfWorker` catches this and reports the file or the page as too complex.
        // Pictures and drawings keep the default, so there a lack of memory is wrapped like other
        // errors.
        if (passOutOfMemory)
            throw;
        throw FloorPlanImportException(kind, prefix + errorText(error));
    } catch (const std::exception &error) {
        throw FloorPlanImportException(kind, prefix + errorText(error));
    }
}

// The picture at a long edge of at most 3200 pixels, never enlarged; a picture within the bound is
// only re-encoded.
PngImage boundedPng(const QImage &image)
{
    const QString failure = QStringLiteral("PNG predogleda ni bilo mogoče pripraviti.");
    // The smallest ratio wins: 6400 x 4800 gives min(0.5, 0.67, 1.0) = 0.5 and so 3200 x 2400.
    const double scale = std::min({ kMaxImageEdge / image.width(), kMaxImageEdge / image.height(), 1.0 });
    // Comparing a double exactly works here, because `std::min` hands back the literal 1.0
    // unchanged when neither edge is too long.
    if (scale == 1)
        return pngOrThrow(image, failure);
    const QSize target(roundedPixels(image.width() * scale), roundedPixels(image.height() * scale));
    // The target already has the right proportions up to rounding. Keeping the aspect ratio here
    // could shorten an edge by a pixel to undo that rounding.
    return pngOrThrow(image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), failure);
}

// At 72 dots per inch one point is one pixel, so a scale times this is the resolution to render
// at.
constexpr double kPointsPerInch = 72;

// The PDF library's last complaint, kept as the reason of a failure (the worker runs one page on one
// thread); its other messages go nowhere.
QString &lastPopplerError()
{
    static QString text;
    return text;
}

void hearPopplerErrors()
{
    // The handler captures nothing and reaches the text through the static. Each message
    // overwrites the one before it, so the latest is what `popplerReason` finds.
    Poppler::setDebugErrorFunction([](const QString &message, const QVariant &) { lastPopplerError() = message; },
        QVariant());
}

// A complaint of nothing but white space counts as none, and the fallback is used.
QString popplerReason(const QString &fallback)
{
    const QString heard = lastPopplerError().trimmed();
    return heard.isEmpty() ? fallback : heard;
}

} // namespace

void setFloorPlanImportProbe(std::function<void(FloorPlanImportStep)> probe)
{
    const std::lock_guard lock(g_probeMutex);
    g_probe = std::move(probe);
}

void floorPlanImportReached(FloorPlanImportStep step)
{
    // The probe is copied under the lock and called after its release. A probe that blocks
    // therefore holds up no other import, and one that sets a new probe does not deadlock. A
    // replaced probe may still be running for a moment.
    std::function<void(FloorPlanImportStep)> probe;
    {
        const std::lock_guard lock(g_probeMutex);
        probe = g_probe;
    }
    if (probe)
        probe(step);
}

QString floorPlanImportNote(const PreparedFloorPlan &prepared)
{
    QString note;
    // Pictures and PDF pages leave both fields at their defaults, so their note is empty without a
    // look at the format.
    if (prepared.leftOutEntities > 0)
        note += u' ' + floorPlanLeftOutText(prepared.leftOutEntities);
    if (prepared.spreadOut)
        note += QStringLiteral(", a risba DXF je razpršena, zato je tloris na sliki majhen");
    return note;
}

FloorPlanSourceFormat FloorPlanImportService::formatFor(const QString &fileName)
{
    // "plan.v2.PDF " gives "pdf". A name ending in a dot gives an empty extension and is refused
    // below.
    const QString extension = fileName.section(QLatin1Char('.'), -1).trimmed().toLower();
    if (extension == u"jpg" || extension == u"jpeg" || extension == u"png" || extension == u"webp"
        || extension == u"heic" || extension == u"heif")
        return FloorPlanSourceFormat::image;
    if (extension == u"pdf")
        return FloorPlanSourceFormat::pdf;
    if (extension == u"dxf")
        return FloorPlanSourceFormat::dxf;
    // Recognised although it cannot be imported, so that `checkedFormat` can answer with advice on
    // exporting instead of the general refusal.
    if (extension == u"dwg")
        return FloorPlanSourceFormat::dwg;
    throw FloorPlanImportException(FloorPlanImportFailure::unsupportedFormat,
        QStringLiteral("Format .") + extension + QStringLiteral(" ni podprt. Uporabi PNG, JPG, PDF ali ASCII DXF."));
}

namespace {

// The checks of an import before anything is decoded: the format, or the failure.
FloorPlanSourceFormat checkedFormat(const QByteArray &bytes, const QString &fileName)
{
    // The bytes are judged before the name: an empty "plan.txt" is reported as empty, not as an
    // unsupported format.
    if (bytes.isEmpty())
        throw FloorPlanImportException(
            FloorPlanImportFailure::emptyFile, QStringLiteral("Izbrana datoteka je prazna."));
    // A file of exactly `maxFileBytes` passes; the PDF worker reads its standard input up to the
    // same limit.
    if (bytes.size() > FloorPlanImportService::maxFileBytes)
        throw FloorPlanImportException(
            FloorPlanImportFailure::fileTooLarge, QStringLiteral("Tloris je večji od 100 MB."));
    const FloorPlanSourceFormat format = FloorPlanImportService::formatFor(fileName);
    if (format == FloorPlanSourceFormat::dwg)
        throw FloorPlanImportException(FloorPlanImportFailure::unsupportedDwg,
            QStringLiteral("DWG potrebuje licenciran CAD pretvornik. V CAD programu ga izvozi kot PDF ali ASCII DXF "
                           "in nato ponovi uvoz."));
    // From here on the format is image, pdf or dxf; `prepare` relies on DWG never getting this
    // far.
    return format;
}

} // namespace

// The arguments are taken by value because the coroutine may be suspended after the caller's own
// objects are gone. A failed check reaches the caller when the task is awaited.
QCoro::Task<FloorPlanPages> FloorPlanImportService::pages(
    QByteArray bytes, QString fileName, CancellationToken cancellation) const
{
    const FloorPlanSourceFormat format = checkedFormat(bytes, fileName);
    // The size list stays empty here; `FloorPlanPages::count` answers 1 from the format alone.
    if (format != FloorPlanSourceFormat::pdf)
        co_return FloorPlanPages { format, {}, std::nullopt };
    auto counting = countPdfPagesInWorker(std::move(bytes), std::move(cancellation));
    PdfPageCount counted = co_await counting;
    // `onlyPage` is filled for a PDF of a single page. For a longer one the chosen page still has
    // to be asked for through `prepare`.
    co_return FloorPlanPages { format, std::move(counted.sizes), std::move(counted.onlyPage) };
}

QCoro::Task<PreparedFloorPlan> FloorPlanImportService::prepare(
    QByteArray bytes, QString fileName, int pdfPageNumber, CancellationToken cancellation) const
{
    const FloorPlanSourceFormat format = checkedFormat(bytes, fileName);
    if (format == FloorPlanSourceFormat::pdf) {
        // The PDF library is not trusted with outside files in this process: a worker process of our
        // own opens and renders the page within limits of time and memory.
        auto rendering = renderPdfPageInWorker(std::move(bytes), pdfPageNumber, std::move(cancellation));
        // This branch has to return: `bytes` and `cancellation` were moved into the worker call
        // and are no longer usable below.
        co_return co_await rendering;
    }
    // Named first: GCC 12 destroys some temporaries of a co_await expression twice. The worker holds
    // only its own copies: once stopped, nobody waits for it and its result goes nowhere.
    auto preparing = runOnWorker([bytes = std::move(bytes), format, cancellation] {
        // The token is copied into the job, since the original is still needed for the race below.
        // It is looked at first because a stop may have come while the job waited for a thread.
        cancellation.throwIfCancelled();
        // Only DXF and pictures arrive here: a PDF has returned above and DWG was refused by the
        // checks. The other cases are there to name each value of the enum.
        switch (format) {
        case FloorPlanSourceFormat::pdf:
            break;
        case FloorPlanSourceFormat::dxf:
            return prepareDxf(bytes, cancellation);
        case FloorPlanSourceFormat::image:
        case FloorPlanSourceFormat::dwg:
            break;
        }
        return prepareImage(bytes, cancellation);
    });
    auto racing = awaitUnlessStopped(std::move(preparing), std::move(cancellation));
    co_return co_await racing;
}

PreparedFloorPlan FloorPlanImportService::prepareImage(const QByteArray &bytes, const CancellationToken &cancellation)
{
    return wrapFailures(
        FloorPlanImportFailure::unreadableFile, QStringLiteral("Slike tlorisa ni bilo mogoče prebrati: "), [&] {
            // The step is announced before the token is checked, so a probe that cancels at this
            // step stops the import before any decoding.
            floorPlanImportReached(FloorPlanImportStep::decoding);
            cancellation.throwIfCancelled();
            // The header first: a picture whose decoding would hold more than the budget is refused
            // before any pixel is decoded; the rest is decoded at the size it is drawn.
            QBuffer buffer;
            buffer.setData(bytes);
            buffer.open(QIODevice::ReadOnly);
            QImageReader header(&buffer);
            // The format comes from the content, so a PNG named "plan.jpg" is weighed against the
            // budget as a PNG.
            header.setDecideFormatFromContent(true);
            const QSize stored = header.canRead() ? header.size() : QSize();
            const QByteArray format = header.format();
            if (stored.isValid() && !stored.isEmpty() && !fitsPictureDecodeBudget(buffer, format, stored))
                throw FormatException(QStringLiteral("The picture is too large to decode."));
            ViewerImageDecodeOptions options;
            // Asking the decoder for the final size spares holding the full picture: 8000 x 6000
            // has scale 0.4 and is decoded at 3200 x 2400. When the size is unknown or within the
            // bound the options stay at their defaults, and `boundedPng` still enforces the limit.
            if (const std::optional<QSize> upright = readViewerImageSize(bytes)) {
                const double scale
                    = std::min({ kMaxImageEdge / upright->width(), kMaxImageEdge / upright->height(), 1.0 });
                if (scale < 1) {
                    options.width = roundedPixels(upright->width() * scale);
                    options.height = roundedPixels(upright->height() * scale);
                }
            }
            cancellation.throwIfCancelled();
            ViewerDecodedImage decoded = decodeViewerImage(bytes, options);
            // The decoder reports failure in its result. Throwing it here lets `wrapFailures` add
            // the prefix and the kind.
            if (!decoded.isLoaded())
                throw FormatException(decoded.failure);
            // Decoding cannot be interrupted, so a stop that came meanwhile takes effect here,
            // before the encoding.
            cancellation.throwIfCancelled();
            floorPlanImportReached(FloorPlanImportStep::encoding);
            cancellation.throwIfCancelled();
            PngImage png = boundedPng(decoded.image);
            cancellation.throwIfCancelled();
            decoded.image = QImage();
            return PreparedFloorPlan { std::move(png.pngBytes), png.width, png.height, FloorPlanSourceFormat::image, 1,
                1 };
        });
}

namespace {

// The PDF opened for reading, with at least one page: the failures of an import before it renders.
// The document reads from the bytes while it lives.
std::unique_ptr<Poppler::Document> openedPdf(const QByteArray &bytes)
{
    hearPopplerErrors();
    // Cleared before loading, so that a complaint about an earlier document is not given as the
    // reason for this one.
    lastPopplerError().clear();
    std::unique_ptr<Poppler::Document> document = Poppler::Document::loadFromData(bytes);
    if (!document)
        throw FormatException(popplerReason(QStringLiteral("the file is not a PDF that can be opened.")));
    // Asked before the page count, so that a locked document is reported as needing its password
    // and not as having no pages.
    if (document->isLocked())
        throw FloorPlanImportException(
            FloorPlanImportFailure::passwordProtectedPdf, QStringLiteral("PDF je zaščiten z geslom."));
    if (document->numPages() <= 0)
        throw FloorPlanImportException(
            FloorPlanImportFailure::unreadableFile, QStringLiteral("PDF nima nobene strani."));
    return document;
}

} // namespace

std::vector<QSizeF> FloorPlanImportService::readPdfPageSizes(const QByteArray &bytes)
{
    return wrapFailures(FloorPlanImportFailure::unreadableFile, QStringLiteral("PDF-ja ni bilo mogoče odpreti: "), [&] {
        const std::unique_ptr<Poppler::Document> document = openedPdf(bytes);
        std::vector<QSizeF> sizes;
        sizes.reserve(size_t(document->numPages()));
        bool anyReadable = false;
        for (int page = 0; page < document->numPages(); ++page) {
            // Reading a page's dictionary draws nothing.
            const std::unique_ptr<Poppler::Page> pdfPage = document->page(page);
            // An unreadable page still gets an entry, because the position is the page number less
            // one; skipping it would shift all later pages.
            sizes.push_back(pdfPage ? pdfPage->pageSizeF() : QSizeF(0, 0));
            // One page with a real size is enough: 0 x 0 followed by 595 x 842 is accepted, two
            // times 0 x 0 is refused.
            anyReadable = anyReadable || (sizes.back().width() > 0 && sizes.back().height() > 0);
        }
        // A page tree whose every page is damaged: no page could be imported, so none is offered.
        if (!anyReadable)
            throw FloorPlanImportException(FloorPlanImportFailure::unreadableFile,
                QStringLiteral("PDF-ja ni bilo mogoče odpreti: nobene strani ni mogoče prebrati."));
        return sizes;
    }, true);
}

PreparedFloorPlan FloorPlanImportService::preparePdf(const QByteArray &bytes, int pageNumber)
{
    return wrapFailures(FloorPlanImportFailure::unreadableFile, QStringLiteral("PDF-ja ni bilo mogoče odpreti: "), [&] {
        const std::unique_ptr<Poppler::Document> document = openedPdf(bytes);
        const int pageCount = document->numPages();
        // With 5 pages, 0 becomes 1 and 9 becomes 5. `std::clamp` needs a lower bound no greater
        // than the upper, which holds because `openedPdf` refuses a document without pages.
        const int page = std::clamp(pageNumber, 1, pageCount);
        const std::unique_ptr<Poppler::Page> pdfPage = document->page(page - 1);
        if (!pdfPage)
            throw FormatException(popplerReason(QStringLiteral("the page cannot be read.")));

        // The page as it is shown, turned by its rotation, in points.
        const QSizeF points = pdfPage->pageSizeF();
        // Written as negated comparisons so that a NaN size is refused as well as zero or a
        // negative one.
        if (!(points.width() > 0) || !(points.height() > 0))
            throw FormatException(QStringLiteral("the page has no size."));
        // For a page of 595 x 842 points the ratios are about 5.38 and 3.80, so 3.80 wins over the
        // cap of 4 and the picture is about 2261 x 3200 pixels, rendered at some 274 dots per
        // inch.
        const double scale
            = std::min({ kMaxImageEdge / points.width(), kMaxImageEdge / points.height(), kMaxPdfScale });
        const QSize pixels(roundedPixels(points.width() * scale), roundedPixels(points.height() * scale));
        // Drawn once, anti-aliased, straight onto opaque white paper.
        document->setRenderBackend(Poppler::Document::SplashBackend);
        document->setRenderHint(Poppler::Document::Antialiasing, true);
        document->setRenderHint(Poppler::Document::TextAntialiasing, true);
        document->setPaperColor(Qt::white);
        // The rectangle is given in pixels, so the picture has exactly the rounded size, which the
        // next check insists on.
        QImage rendered = pdfPage->renderToImage(
            kPointsPerInch * scale, kPointsPerInch * scale, 0, 0, pixels.width(), pixels.height());
        if (rendered.isNull() || rendered.size() != pixels)
            throw FloorPlanImportException(
                FloorPlanImportFailure::unreadableFile, QStringLiteral("Izbrane PDF strani ni bilo mogoče izrisati."));
        // The paper is opaque, so dropping the alpha channel loses nothing visible.
        if (rendered.hasAlphaChannel())
            rendered = rendered.convertToFormat(QImage::Format_RGB32);
        PngImage png = pngOrThrow(rendered, QStringLiteral("PDF predogleda ni bilo mogoče pripraviti."));
        // `page` is the clamped number, so the caller learns which page was really drawn.
        return PreparedFloorPlan { std::move(png.pngBytes), png.width, png.height, FloorPlanSourceFormat::pdf, page,
            pageCount };
    }, true);
}

PreparedFloorPlan FloorPlanImportService::prepareDxf(const QByteArray &bytes, const CancellationToken &cancellation)
{
    return wrapFailures(FloorPlanImportFailure::unsupportedDxf,
        QStringLiteral(
            "DXF-ja ni bilo mogoče pretvoriti. Uporabi ASCII DXF z 2D LINE, POLYLINE, CIRCLE ali ARC elementi: "),
        [&] {
            // Holds the token by reference, which is enough because the drawing steps that poll it
            // finish within this call.
            const DxfDrawing::CancelCheck cancelled = [&cancellation] { return cancellation.isCancelled(); };
            floorPlanImportReached(FloorPlanImportStep::dxfReading);
            const DxfDrawing drawing = DxfDrawing::read(bytes, DxfDrawing::defaultChunkBytes, cancelled);
            // Checked after the step as well, so that whatever a stopped reading leaves behind is
            // not carried on to the transform.
            cancellation.throwIfCancelled();
            floorPlanImportReached(FloorPlanImportStep::dxfBody);
            const DxfTransform transform = drawing.transform(cancelled);
            cancellation.throwIfCancelled();
            PngImage png = drawing.render(transform, cancelled);
            // The count is capped at the largest int before it is narrowed. A wrapped, negative
            // count would make `floorPlanImportNote` leave out its text.
            PreparedFloorPlan prepared { std::move(png.pngBytes), png.width, png.height, FloorPlanSourceFormat::dxf,
                1, 1, int(std::min<size_t>(transform.leftOut, size_t(std::numeric_limits<int>::max()))) };
            // The initialiser above ends with `leftOutEntities`, so the flag would stay false
            // without this line.
            prepared.spreadOut = transform.spreadOut;
            return prepared;
        });
}
