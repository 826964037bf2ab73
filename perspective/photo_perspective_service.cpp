/*
 * Straightens a photographed plane: the correction's quadrilateral is stretched to a full
 * rectangular image and returned as PNG. After checking its arguments, the service sends the
 * render to a worker, which checks the pixel budget, decodes, resamples and encodes. Resampling
 * goes backwards, asking for each output pixel where it lies in the source and blending 16 source
 * pixels there. Rows are split into bands shared by the worker and spare pool threads, and
 * cancellation is looked at before each band and again once they are done.
 */
#include "perspective/photo_perspective_service.h"

#include "contract/cancellation_token.h"
#include "contract/model_errors.h"
#include "contract/viewer_worker_pool.h"
#include "perspective/perspective_texts.h"
#include "rendering/viewer_image_decoder.h"
#include "src/package/run_on_worker.h"

#include <QBuffer>
#include <QImageWriter>
#include <QRunnable>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>

#include <sys/mman.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

using perspective_texts::kPhotoTooLarge;
using perspective_texts::kUnreadablePhoto;

namespace {

// The unit of work handed to a thread, and how often cancellation is noticed. An output of 100
// rows makes 7 bands, the last with 4 rows.
constexpr int kRowsPerBand = 16;

// The mapping from the output's unit square onto the correction's quadrilateral.
struct ProjectiveSampling
{
    // For u across and v down, x = (a·u + b·v + c) / (g·u + h·v + 1) and y = (d·u + e·v + f) /
    // (g·u + h·v + 1). With g and h at 0 the mapping is affine.
    double a = 0, b = 0, c = 0, d = 0, e = 0, f = 0, g = 0, h = 0;

    explicit ProjectiveSampling(const PhotoPerspectiveCorrection &correction)
    {
        const double x0 = correction.topLeft.x, y0 = correction.topLeft.y;
        const double x1 = correction.topRight.x, y1 = correction.topRight.y;
        const double x2 = correction.bottomRight.x, y2 = correction.bottomRight.y;
        const double x3 = correction.bottomLeft.x, y3 = correction.bottomLeft.y;
        // Both are 0 for a parallelogram, which needs no perspective terms. Corners (0,0), (1,0),
        // (0.75,1), (0.25,1) give sx = −0.5, then g = 0 and h = 1: the middle output row, v = 0.5,
        // reads at y = 1 / 1.5, two thirds down the source.
        const double sx = x0 - x1 + x2 - x3;
        const double sy = y0 - y1 + y2 - y3;
        if (std::abs(sx) > 1e-9 || std::abs(sy) > 1e-9) {
            const double dx1 = x1 - x2, dx2 = x3 - x2, dy1 = y1 - y2, dy2 = y3 - y2;
            const double den = dx1 * dy2 - dx2 * dy1;
            // When the two sides meeting at the bottom right are nearly in line, g and h stay 0
            // instead of being divided by almost nothing.
            if (std::abs(den) > 1e-9) {
                g = (sx * dy2 - dx2 * sy) / den;
                h = (dx1 * sy - sx * dy1) / den;
            }
        }
        // Follows from the corners: at u = 1, v = 0 the sum a + c is x1·(1 + g), and dividing by 1
        // + g returns x1. The left side works the same way with h.
        a = x1 - x0 + g * x1;
        b = x3 - x0 + h * x3;
        c = x0;
        d = y1 - y0 + g * y1;
        e = y3 - y0 + h * y3;
        f = y0;
    }
};

using Floats = float __attribute__((vector_size(16)));
using Ints = int __attribute__((vector_size(16)));
using Bytes = unsigned char __attribute__((vector_size(4)));

// The lanes 2, 1, 0, 3 of a vector: red and blue change places. GCC and clang name the shuffle
// differently.
inline Floats swapFirstAndThird(Floats value)
{
#if defined(__clang__)
    return __builtin_shufflevector(value, value, 2, 1, 0, 3);
#else
    return __builtin_shuffle(value, Ints { 2, 1, 0, 3 });
#endif
}

// Four neighbouring pixels of a row weighted and summed, all four channels at once.
inline Floats fourAcross(const uchar *pixels, Floats w0, Floats w1, Floats w2, Floats w3)
{
#ifdef __SSE2__
    // Loads 16 bytes, so four whole pixels must be readable from the pointer. Interleaving with
    // zeros widens bytes to 16 and then 32 bits without changing their values, ready for
    // conversion to float.
    const __m128i zero = _mm_setzero_si128();
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pixels));
    const __m128i low = _mm_unpacklo_epi8(bytes, zero);
    const __m128i high = _mm_unpackhi_epi8(bytes, zero);
    const Floats p0 = Floats(_mm_cvtepi32_ps(_mm_unpacklo_epi16(low, zero)));
    const Floats p1 = Floats(_mm_cvtepi32_ps(_mm_unpackhi_epi16(low, zero)));
    const Floats p2 = Floats(_mm_cvtepi32_ps(_mm_unpacklo_epi16(high, zero)));
    const Floats p3 = Floats(_mm_cvtepi32_ps(_mm_unpackhi_epi16(high, zero)));
#else
    // Copied with memcpy because the pixel pointer carries no alignment promise for a vector type.
    const auto pixelAt = [](const uchar *pixel) {
        Bytes bytes;
        std::memcpy(&bytes, pixel, 4);
        return __builtin_convertvector(__builtin_convertvector(bytes, Ints), Floats);
    };
    const Floats p0 = pixelAt(pixels), p1 = pixelAt(pixels + 4), p2 = pixelAt(pixels + 8), p3 = pixelAt(pixels + 12);
#endif
    return p0 * w0 + p1 * w1 + p2 * w2 + p3 * w3;
}

// Clamped to 0..255, truncated toward zero, stored as four bytes.
inline void storePixel(Floats value, uchar *pixel)
{
    // Negative weights can carry a sum beyond the byte range: halfway between the middle two of
    // the pixels 0, 255, 255, 255 it is 1.0625 × 255, about 271. It must be limited before it is
    // narrowed.
    const Floats low = {};
    const Floats high = Floats{} + 255.0f;
    value = value < low ? low : value;
    value = value > high ? high : value;
    const Ints whole = __builtin_convertvector(value, Ints);
#ifdef __SSE2__
    // Narrows 32 to 16 to 8 bits. The values are already 0 to 255, so the saturation changes
    // nothing, and only the lowest four bytes are kept.
    const __m128i words = _mm_packs_epi32(__m128i(whole), __m128i(whole));
    const int packed = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
    std::memcpy(pixel, &packed, 4);
#else
    for (int k = 0; k < 4; ++k)
        pixel[k] = uchar(whole[k]);
#endif
}

// Weights for the pixels at −1, 0, 1 and 2 around a position t past pixel 0. They add up to 1, so
// flat areas keep their value; t = 0 gives 0, 1, 0, 0 and t = 0.5 gives −0.0625, 0.5625, 0.5625,
// −0.0625.
inline void catmullRom(float t, float weights[4])
{
    const float t2 = t * t;
    const float t3 = t2 * t;
    weights[0] = 0.5f * (-t3 + 2 * t2 - t);
    weights[1] = 0.5f * (3 * t3 - 5 * t2 + 2);
    weights[2] = 0.5f * (-3 * t3 + 4 * t2 + t);
    weights[3] = 0.5f * (t3 - t2);
}

// Rows [firstRow, endRow) of the output. `swapRedBlue` for sources stored B, G, R, A.
template <bool swapRedBlue>
void resampleRows(const QImage &source, const ProjectiveSampling &sampling, uchar *outputBits, qsizetype outputStride,
                  QSize outputSize, int firstRow, int endRow)
{
    const int ws = source.width();
    const int hs = source.height();
    const int wo = outputSize.width();
    const int ho = outputSize.height();
    const qsizetype stride = source.bytesPerLine();
    const uchar *bits = source.constBits();
    const double maxX = ws - 1;
    const double maxY = hs - 1;
    for (int i = firstRow; i < endRow; ++i) {
        // Dividing by ho − 1 puts the first and last rows exactly on the quadrilateral's edges. A
        // single row would divide by zero, so it samples the middle instead; columns do likewise.
        const double v = ho == 1 ? 0.5 : double(i) / (ho - 1);
        // The parts of the mapping that stay the same along a row.
        const double rowW = sampling.h * v + 1;
        const double rowX = sampling.b * v + sampling.c;
        const double rowY = sampling.e * v + sampling.f;
        uchar *out = outputBits + i * outputStride;
        for (int j = 0; j < wo; ++j) {
            const double u = wo == 1 ? 0.5 : double(j) / (wo - 1);
            const double inverseW = 1 / (sampling.g * u + rowW);
            const double x = (sampling.a * u + rowX) * inverseW;
            const double y = (sampling.d * u + rowY) * inverseW;
            // Written so that a position that is not a number lands on the border.
            const double sx = x * maxX > 0 ? std::min(x * maxX, maxX) : 0.0;
            const double sy = y * maxY > 0 ? std::min(y * maxY, maxY) : 0.0;
            // The position isn't negative here, so truncation rounds down. At the far border the
            // fraction is 0 and the index is the last pixel.
            const int ix = int(sx);
            const int iy = int(sy);
            float wx[4], wy[4];
            catmullRom(float(sx - ix), wx);
            catmullRom(float(sy - iy), wy);
            const Floats w0 = Floats{} + wx[0], w1 = Floats{} + wx[1], w2 = Floats{} + wx[2], w3 = Floats{} + wx[3];
            Floats sum = {};
            // True only when the whole 4 × 4 block from ix − 1 to ix + 2 lies inside the image,
            // which lets fourAcross read 16 bytes straight from each row.
            if (ix >= 1 && ix + 2 < ws && iy >= 1 && iy + 2 < hs) {
                const uchar *row = bits + (iy - 1) * stride + (ix - 1) * 4;
                for (int r = 0; r < 4; ++r, row += stride)
                    sum += fourAcross(row, w0, w1, w2, w3) * wy[r];
            } else {
                // Near a border, indexes outside the image repeat the edge pixel: ix = 0 reads
                // columns 0, 0, 1, 2.
                int columns[4];
                for (int k = 0; k < 4; ++k)
                    columns[k] = std::clamp(ix - 1 + k, 0, ws - 1) * 4;
                // Lays the four chosen pixels side by side, the layout fourAcross reads, so border
                // pixels use the same arithmetic as inner ones.
                alignas(16) uchar gathered[16];
                for (int r = 0; r < 4; ++r) {
                    const uchar *row = bits + std::clamp(iy - 1 + r, 0, hs - 1) * stride;
                    for (int k = 0; k < 4; ++k)
                        std::memcpy(gathered + k * 4, row + columns[k], 4);
                    sum += fourAcross(gathered, w0, w1, w2, w3) * wy[r];
                }
            }
            // All channels are weighted alike, so one swap of the finished sum replaces a swap of
            // each source pixel.
            if constexpr (swapRedBlue)
                sum = swapFirstAndThird(sum);
            storePixel(sum, out + j * 4);
        }
    }
}

// Bands of rows shared by the calling thread and helpers started on the pool. Helpers that start
// late find no band left and touch nothing else, so the caller waits only for claimed bands.
struct BandQueue
{
    // Has to be set, like bandCount, before a helper starts, as both are read without the lock. It
    // should not throw, since a band that did would not be counted in done.
    std::function<void(int band)> work;
    int bandCount = 0;
    // Hands out band numbers, each once. It runs past bandCount as threads find nothing left.
    std::atomic<int> next { 0 };
    std::mutex mutex;
    std::condition_variable finished;
    // Bands completed, not merely claimed; guarded by mutex.
    int done = 0;

    void drain()
    {
        for (int band = next.fetch_add(1); band < bandCount; band = next.fetch_add(1)) {
            work(band);
            // Counting under the lock keeps the waiting thread from missing the last notification
            // and makes the band's pixels visible to it once it wakes.
            std::lock_guard lock(mutex);
            if (++done == bandCount)
                finished.notify_all();
        }
    }
};

void runBands(int bandCount, int threadCount, std::function<void(int)> work)
{
    // Shared ownership, because a helper may first run after this function has returned and still
    // reads next and bandCount.
    auto queue = std::make_shared<BandQueue>();
    queue->work = std::move(work);
    queue->bandCount = bandCount;
    QThreadPool *pool = viewerWorkerPool();
    for (int helper = 1; helper < std::min(threadCount, bandCount); ++helper) {
        // tryStart takes a thread only when one is available and doesn't queue the job. On the
        // first refusal no more are asked for, and the running threads share the bands.
        if (!pool->tryStart([queue] { queue->drain(); }))
            break;
    }
    // The caller works too, so the bands get done even when no helper could be started.
    queue->drain();
    std::unique_lock lock(queue->mutex);
    queue->finished.wait(lock, [&] { return queue->done == queue->bandCount; });
}

// An RGBA8888 image in memory the kernel may back with huge pages: a large output otherwise takes one
// page fault for every 4 KiB it writes, which costs more than the resampling on a virtual machine.
QImage newOutputImage(QSize size)
{
    // 2 MiB. Smaller outputs, such as 1000 × 500 at 2,000,000 bytes, use QImage's own memory.
    constexpr std::size_t kHugePage = std::size_t(2) << 20;
    const qsizetype stride = qsizetype(size.width()) * 4;
    const std::size_t bytes = std::size_t(stride) * std::size_t(size.height());
    if (bytes < kHugePage || size.width() <= 0 || size.height() <= 0)
        return QImage(size, QImage::Format_RGBA8888);
    // aligned_alloc wants a size that is a multiple of the alignment: 3,000,000 bytes become
    // 4,194,304. The huge page request that follows is only a hint, so its result isn't needed.
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void *memory = std::aligned_alloc(kHugePage, rounded);
    if (!memory)
        return QImage(size, QImage::Format_RGBA8888);
#ifdef MADV_HUGEPAGE
    ::madvise(memory, rounded, MADV_HUGEPAGE);
#endif
    // QImage doesn't own memory passed to it; the cleanup function frees the block when the last
    // image sharing it goes away.
    return QImage(static_cast<uchar *>(memory), size.width(), size.height(), stride, QImage::Format_RGBA8888,
                  [](void *data) { std::free(data); }, memory);
}

} // namespace

// Sides are measured in source pixels, and the longer of each opposite pair sets the output size,
// so the longer side isn't reduced. On a 4000 × 3000 photo, corners (0.1,0.1), (0.9,0.1),
// (0.8,0.9), (0.2,0.9) give 3200 × 2433; a limit of 1600 halves that to 1600 × 1217.
QSize perspectiveOutputSize(
    const PhotoPerspectiveCorrection &correction, QSize sourceSize, std::optional<int> maximumDimension)
{
    const double ws = sourceSize.width();
    const double hs = sourceSize.height();
    const auto distance = [&](NormalizedPoint p, NormalizedPoint q) {
        return std::sqrt(std::pow((p.x - q.x) * ws, 2) + std::pow((p.y - q.y) * hs, 2));
    };
    double width = std::max(
        distance(correction.topLeft, correction.topRight), distance(correction.bottomLeft, correction.bottomRight));
    double height = std::max(
        distance(correction.topLeft, correction.bottomLeft), distance(correction.topRight, correction.bottomRight));
    // The limit only shrinks, with one factor for both sides, so the proportions hold up to
    // rounding.
    if (maximumDimension) {
        const double longer = std::max(width, height);
        if (longer > *maximumDimension) {
            const double scale = *maximumDimension / longer;
            width *= scale;
            height *= scale;
        }
    }
    return { std::max(1, int(std::round(width))), std::max(1, int(std::round(height))) };
}

QImage resamplePerspective(const QImage &source, const PhotoPerspectiveCorrection &correction, QSize outputSize,
    std::optional<int> threadCount, const CancellationToken &cancellation)
{
    QImage converted;
    const QImage *pixels = &source;
    bool swapRedBlue = false;
    // These 32-bit formats are read in place, which saves a converted copy of the whole photo.
    // RGB32 and ARGB32 hold each pixel as one integer, so on little-endian machines blue comes
    // first in memory.
    switch (source.format()) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
        swapRedBlue = QSysInfo::ByteOrder == QSysInfo::LittleEndian;
        break;
    case QImage::Format_RGBA8888:
    case QImage::Format_RGBX8888:
        break;
    default:
        converted = source.convertToFormat(QImage::Format_RGBA8888);
        pixels = &converted;
        break;
    }
    QImage output = newOutputImage(outputSize);
    if (output.isNull() || pixels->isNull())
        throw FormatException(kUnreadablePhoto);
    const ProjectiveSampling sampling(correction);
    // Detached once here: scanLine() from every thread at once would race on the image's counters.
    uchar *outputBits = output.bits();
    const qsizetype outputStride = output.bytesPerLine();
    const int rows = output.height();
    const int bandCount = (rows + kRowsPerBand - 1) / kRowsPerBand;
    const int threads = std::max(1, threadCount.value_or(QThread::idealThreadCount()));
    // The references captured here stay valid because runBands returns only after the claimed
    // bands are finished, and a late helper doesn't call the work.
    runBands(bandCount, threads, [&](int band) {
        // Quitting or closing the page does not wait for the rest of the photo.
        if (cancellation.isCancelled())
            return;
        const int first = band * kRowsPerBand;
        const int end = std::min(rows, first + kRowsPerBand);
        if (swapRedBlue)
            resampleRows<true>(*pixels, sampling, outputBits, outputStride, outputSize, first, end);
        else
            resampleRows<false>(*pixels, sampling, outputBits, outputStride, outputSize, first, end);
    });
    // Skipped bands still count as done, so the wait ends soon after a cancel; throwing here keeps
    // the half-filled image from being returned.
    cancellation.throwIfCancelled();
    return output;
}

PhotoPerspectiveRenderResult renderCorrectedPhoto(const QByteArray &photoBytes,
    const PhotoPerspectiveCorrection &correction, std::optional<int> maximumDimension,
    const CancellationToken &cancellation)
{
    cancellation.throwIfCancelled();
    // The photo and its corrected pixels are held at once: together they stay within what the viewer
    // decodes of any one picture, told from the header before any pixel is decoded.
    if (const std::optional<QSize> upright = readViewerImageSize(photoBytes)) {
        const QSize size = perspectiveOutputSize(correction, *upright, maximumDimension);
        // Widened to 64 bits before multiplying, as a pixel count can exceed an int. The limit is
        // in bytes, hence the division by 4 bytes a pixel.
        const qint64 pixels = qint64(upright->width()) * upright->height() + qint64(size.width()) * size.height();
        if (pixels > kViewerImageMaxBytes / 4)
            throw FormatException(kPhotoTooLarge);
    }
    QImage output;
    {
        ViewerDecodedImage decoded = decodeViewerImage(photoBytes);
        if (!decoded.isLoaded() || decoded.image.isNull())
            throw FormatException(kUnreadablePhoto);
        // Worked out again from the decoded image, since those are the pixels that get resampled.
        // The decoded photo is released at the end of this scope, before PNG encoding needs
        // memory.
        const QSize size = perspectiveOutputSize(correction, decoded.image.size(), maximumDimension);
        output = resamplePerspective(decoded.image, correction, size, std::nullopt, cancellation);
    }
    QByteArray png;
    {
        // The buffer writes into png, so its scope ends before png is moved into the result.
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "png");
        if (!writer.write(output))
            throw FormatException(kUnreadablePhoto);
    }
    return { std::move(png), output.width(), output.height() };
}

QCoro::Task<PhotoPerspectiveRenderResult> PhotoPerspectiveService::correct(
    PhotoPerspectiveCorrection correction, QByteArray photoBytes, std::optional<int> maximumDimension,
    CancellationToken cancellation) const
{
    if (photoBytes.isEmpty())
        throw ArgumentError(QStringLiteral("Fotografija je prazna."));
    if (maximumDimension && *maximumDimension < 1)
        throw ArgumentError(QStringLiteral("Invalid argument (maximumDimension): %1").arg(*maximumDimension));
    correction.validate();
    // The job holds its own values, including the token, so it doesn't depend on the service while
    // it runs.
    auto rendering = runOnWorker([correction, photoBytes = std::move(photoBytes), maximumDimension, cancellation] {
        return renderCorrectedPhoto(photoBytes, correction, maximumDimension, cancellation);
    });
    co_return co_await rendering;
}
