#pragma once

#include "contract/cancellation_token.h"
#include "contract/zorvel_capture.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <qcorotask.h>

#include <optional>

// The corrected photo: PNG bytes (8-bit RGBA) and their pixel size, which is exactly the PNG's.
struct PhotoPerspectiveRenderResult
{
    QByteArray pngBytes;
    int width = 1;
    int height = 1;
};

// Stretches the photographed plane of a correction onto a full rectangle. Stateless; each call stands
// alone and decodes the photo afresh.
class PhotoPerspectiveService
{
public:
    // Checks on the calling thread, in this order: empty bytes (ArgumentError "Fotografija je prazna."),
    // a maximum dimension below 1 (ArgumentError naming "maximumDimension"), the correction's
    // validation (its FormatException). Then decodes, resamples and encodes on one worker of the
    // viewer's pool; an undecodable photo fails with FormatException "Fotografije ni mogoče prebrati.".
    // Once `cancellation` is cancelled (or the process quits) the work stops between its steps and
    // bands of rows with OperationCancelledException.
    QCoro::Task<PhotoPerspectiveRenderResult> correct(PhotoPerspectiveCorrection correction, QByteArray photoBytes,
        std::optional<int> maximumDimension = std::nullopt, CancellationToken cancellation = {}) const;
};

// The output size for an upright source of `sourceSize`: each side the longer of the two opposite
// plane edges in source pixels, scaled down to fit the maximum dimension, never enlarged, at least 1.
QSize perspectiveOutputSize(
    const PhotoPerspectiveCorrection &correction, QSize sourceSize, std::optional<int> maximumDimension);

// Resamples the plane of `source` into an RGBA8888 image of `outputSize` (Catmull-Rom bicubic,
// positions outside the photo pulled to its border). Bands of rows run on the viewer's worker pool
// and on the calling thread, at most `threadCount` at once (none: one per core); every pixel is
// computed alone, so the bytes do not depend on the thread count. Any thread; blocks until done.
// Once `cancellation` is cancelled or the process quits (cancelLongWork) the remaining bands are
// skipped and it throws OperationCancelledException.
QImage resamplePerspective(const QImage &source, const PhotoPerspectiveCorrection &correction, QSize outputSize,
    std::optional<int> threadCount = std::nullopt, const CancellationToken &cancellation = {});

// The whole render on the calling thread: decode upright, size, resample, PNG-encode; `cancellation`
// is asked between the steps and the bands.
PhotoPerspectiveRenderResult renderCorrectedPhoto(const QByteArray &photoBytes,
    const PhotoPerspectiveCorrection &correction, std::optional<int> maximumDimension,
    const CancellationToken &cancellation = {});
