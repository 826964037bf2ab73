#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include <optional>

// The one way photos are decoded, for the canvas, thumbnails, exports and reports: the format is
// recognised from the content, the picture is turned upright by its EXIF orientation, and a
// picture whose pixels would need more memory than kViewerImageMaxBytes is refused before any
// pixel is decoded. Formats without a decoder here (HEIC, HEIF) fail like damaged files.
//
// Reentrant: call from any thread (the canvas and the thumbnails decode on worker threads).

// Decoded pixels of one picture may take at most this much memory (four bytes a pixel): 256
// megapixels, more than any camera's photo, far less than a 65535 × 65535 picture would need.
inline constexpr qint64 kViewerImageMaxBytes = qint64(1024) * 1024 * 1024;

// Raises Qt's own allocation limit for image readers to kViewerImageMaxBytes. Call once at start-up,
// on the UI thread before any image is decoded; the decoders below also make sure it happened.
void raiseViewerImageAllocationLimit();

// How a decode ended: `loaded` with an upright image, or `failed` with an English reason (for logs;
// the UI shows its own unreadable-photo state).
struct ViewerDecodedImage
{
    enum class State { loaded, failed };

    State state = State::failed;
    QImage image;
    QString failure;

    bool isLoaded() const { return state == State::loaded; }

    static ViewerDecodedImage loaded(QImage image) { return { State::loaded, std::move(image), {} }; }
    static ViewerDecodedImage failed(QString reason) { return { State::failed, {}, std::move(reason) }; }
};

struct ViewerImageDecodeOptions
{
    // Decode at this upright width in pixels, the height in proportion (at least one pixel each);
    // none decodes at the picture's full resolution.
    std::optional<int> width;
    // With a width: decode at exactly this upright height instead of the proportional one.
    std::optional<int> height;
};

// Decodes encoded bytes (JPEG, PNG, WebP, GIF, TIFF …).
ViewerDecodedImage decodeViewerImage(const QByteArray &bytes, ViewerImageDecodeOptions options = {});
// The upright size of encoded bytes read from the header alone, without decoding pixels; none when
// the bytes are no picture this decoder reads.
std::optional<QSize> readViewerImageSize(const QByteArray &bytes);
// Decodes the file at `path`; a missing or unreadable file fails.
ViewerDecodedImage decodeViewerImageFile(const QString &path, ViewerImageDecodeOptions options = {});
