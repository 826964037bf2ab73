/*
 * Turns photo bytes into a suggested perspective correction. A worker reads the photo's size,
 * picks a reduced analysis size, decodes to it and hands tightly packed RGBA pixels to the
 * line-based detection. Back in the coroutine, the corners found become a validated correction and
 * the score becomes a confidence level. Too small a photo or no detection gives no suggestion,
 * whereas a photo that can't be decoded throws.
 */
#include "perspective/photo_perspective_auto_detector.h"

#include "contract/model_errors.h"
#include "perspective/perspective_detection_detail.h"
#include "perspective/perspective_texts.h"
#include "rendering/viewer_image_decoder.h"
#include "src/package/run_on_worker.h"

#include <algorithm>
#include <cmath>

using perspective_texts::kUnreadablePhoto;

namespace {

constexpr int kSmallestPhotoSide = 64;

std::optional<perspective_detail::PerspectiveDetectionResult> analysePhoto(
    const QByteArray &photoBytes, PhotoPerspectiveAutoMode mode, bool ultraWideHint, int workingLongEdge)
{
    const std::optional<QSize> photoSize = readViewerImageSize(photoBytes);
    if (!photoSize)
        throw FormatException(kUnreadablePhoto);
    // Settled from the size alone, so a photo that is too small is turned away before its pixels
    // are decoded.
    const std::optional<QSize> analysed = photoPerspectiveAnalysedSize(*photoSize, workingLongEdge);
    if (!analysed)
        return std::nullopt;
    QImage image;
    {
        ViewerDecodedImage decoded = decodeViewerImage(photoBytes, { analysed->width(), analysed->height() });
        if (!decoded.isLoaded())
            throw FormatException(kUnreadablePhoto);
        // Moved out so that the pixels outlive the decoder's result, which ends with this scope.
        image = std::move(decoded.image);
    }
    if (image.isNull())
        return std::nullopt;
    if (image.format() != QImage::Format_RGBA8888)
        image.convertTo(QImage::Format_RGBA8888);
    const qsizetype rowBytes = qsizetype(image.width()) * 4;
    perspective_detail::PerspectiveDetectionRequest request;
    request.width = image.width();
    request.height = image.height();
    if (image.bytesPerLine() == rowBytes) {
        // The image outlives the request, so its pixels are read in place.
        request.rgba
            = QByteArray::fromRawData(reinterpret_cast<const char *>(image.constBits()), rowBytes * image.height());
    } else {
        // Rows with padding are packed together, leaving out the bytes beyond width × 4.
        request.rgba.reserve(rowBytes * image.height());
        for (int y = 0; y < image.height(); ++y)
            request.rgba.append(reinterpret_cast<const char *>(image.constScanLine(y)), rowBytes);
    }
    // The mode travels as its stored name, so automatic arrives as "auto".
    request.mode = enumName(mode);
    request.ultraWideHint = ultraWideHint;
    return perspective_detail::detectPerspective(request);
}

} // namespace

std::optional<QSize> photoPerspectiveAnalysedSize(QSize photoSize, int workingLongEdge)
{
    const int w = photoSize.width();
    const int h = photoSize.height();
    if (w < kSmallestPhotoSide || h < kSmallestPhotoSide)
        return std::nullopt;
    // At a working edge of 840, a 4000 × 3000 photo gets 0.21 and becomes 840 × 630. A 4000 × 200
    // strip would become 840 × 42; its height is raised to 64, so very long photos don't keep
    // their proportions.
    const double s = std::min(double(workingLongEdge) / std::max(w, h), 1.0);
    return QSize(
        std::max(int(std::lround(w * s)), kSmallestPhotoSide), std::max(int(std::lround(h * s)), kSmallestPhotoSide));
}

PhotoPerspectiveConfidence photoPerspectiveConfidence(double score)
{
    const double clamped = std::clamp(score, 0.0, 1.0);
    if (clamped >= 0.76)
        return PhotoPerspectiveConfidence::high;
    if (clamped >= 0.5)
        return PhotoPerspectiveConfidence::medium;
    return PhotoPerspectiveConfidence::low;
}

QCoro::Task<std::optional<PhotoPerspectiveSuggestion>> LocalPhotoPerspectiveAutoDetector::detect(
    PhotoPerspectiveAutoMode mode, QByteArray photoBytes, bool ultraWideHint) const
{
    if (photoBytes.isEmpty())
        co_return std::nullopt;
    // The working edge is copied into the job, so the worker doesn't reach back into the detector,
    // which may be gone by then.
    auto analysis
        = runOnWorker([photoBytes = std::move(photoBytes), mode, ultraWideHint, workingLongEdge = m_workingLongEdge] {
              return analysePhoto(photoBytes, mode, ultraWideHint, workingLongEdge);
          });
    // Only values live on this frame, so nothing can dangle across the wait.
    const std::optional<perspective_detail::PerspectiveDetectionResult> found = co_await analysis;
    if (!found)
        co_return std::nullopt;
    // The corners are a flat run of x, y pairs, passed on in the same order as the correction's
    // corner fields.
    const auto &c = found->corners;
    PhotoPerspectiveCorrection correction { { c[0], c[1] }, { c[2], c[3] }, { c[4], c[5] }, { c[6], c[7] },
        Timestamp::now() };
    correction.validate();
    co_return PhotoPerspectiveSuggestion { correction, photoPerspectiveConfidence(found->score) };
}
