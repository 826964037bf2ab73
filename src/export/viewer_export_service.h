#pragma once

#include "contract/enum_names.h"
#include "contract/zorvel_capture.h"

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QRectF>
#include <QSet>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <optional>

// Turns one capture into files: the photo with its sketch painted off screen as PNG (full size up to
// a long-edge limit, a small thumbnail, or only the part the canvas shows), that PNG as JPEG or on a
// one-page PDF, suggested file names, and the pixel size of a photo checked against its record.
//
// A constant object without state; every call stands alone and returns new bytes. Nothing here
// touches widgets or writes files, so every operation may run on a worker thread (the page awaits
// them through runOnWorker) while a QGuiApplication exists. The label font is registered once per
// process, by the first call that draws labels; later callers wait for that one registration.
//
// Failures: FormatException and StateError with the Slovenian messages named below; a photo the
// decoder cannot read fails with a FormatException carrying the decoder's English reason, and a
// missing bundled asset with a FileSystemException.
class ZorvelViewerExportService
{
public:
    static constexpr int defaultMaxOutputDimension = 8192;
    static constexpr int thumbnailMaxDimension = 320;
    static constexpr int jpegQuality = 92;

    // The photo with the capture's sketch, decoded straight at a long edge of at most
    // `maxOutputDimension` pixels (never enlarged; the recorded imageWidth × imageHeight decides the
    // size). The capture's document is drawn as it is: callers hand in a capture whose document
    // already carries the view's layer visibility. Empty photo bytes: "Izvorna fotografija je prazna.".
    QByteArray renderAnnotatedPng(const ZorvelCapture &capture, const QSet<QString> &hiddenLineIds,
        bool showMeasurementUnits, const QByteArray &photoBytes,
        int maxOutputDimension = defaultMaxOutputDimension) const;

    // The same picture before it is encoded (opaque unless the photo has an alpha channel), for
    // callers that encode it themselves.
    QImage renderAnnotatedImage(const ZorvelCapture &capture, const QSet<QString> &hiddenLineIds,
        bool showMeasurementUnits, const QByteArray &photoBytes,
        int maxOutputDimension = defaultMaxOutputDimension) const;
    // The same, decoded into `canvas`'s memory when the photo decodes upright at full size into a
    // picture of that size and format (no new picture is allocated); otherwise `canvas` is dropped.
    QImage renderAnnotatedImageInto(const ZorvelCapture &capture, const QSet<QString> &hiddenLineIds,
        bool showMeasurementUnits, const QByteArray &photoBytes, int maxOutputDimension, QImage canvas) const;

    // A thumbnail of at most 320 pixels on the long edge with the sketch drawn compact (lines only),
    // no line hidden.
    QByteArray renderAnnotatedThumbnailPng(
        const ZorvelCapture &capture, bool showMeasurementUnits, const QByteArray &photoBytes) const;

    // The part of the annotated photo (limit 8192) that the canvas shows. `canvasSize` is the rotated
    // canvas in logical pixels, `quarterTurns` the canvas's clockwise turns (any integer, taken modulo
    // 4), `visibleRect` the shown rectangle in canvas coordinates (left, top, right, bottom; not
    // normalised). An empty canvas or rectangle, or a value that is not finite: "Trenutni vidni izrez
    // slike ni veljaven.".
    QByteArray renderViewportPng(const ZorvelCapture &capture, QSizeF canvasSize, const QSet<QString> &hiddenLineIds,
        int quarterTurns, bool showMeasurementUnits, const QByteArray &photoBytes, const QRectF &visibleRect) const;

    // PNG bytes as JPEG at quality 92 (transparency flattened onto white). Undecodable PNG:
    // "PNG slike ni bilo mogoče pretvoriti v JPG.".
    QByteArray encodeJpg(const QByteArray &pngBytes) const;
    // A picture as encodeJpg encodes it; a null picture fails as an undecodable PNG does.
    QByteArray encodePictureJpg(const QImage &picture) const;

    // A one-page A4 PDF with the logo, the badge, the capture's caption, the picture and the footer;
    // landscape unless the recorded photo is taller than wide. `standaloneImage` marks a lone photo
    // opened outside a project. Empty PNG bytes: "Slika PNG z meritvami je prazna.".
    QByteArray renderPdf(const QByteArray &pngBytes, const ZorvelCapture &capture, bool standaloneImage = false) const;

    // "zorvel-viewer-<slug of displayPhotoName>-<yyyyMMdd-HHmmss>.<extension>" at the current local
    // time; the first "." of `extension` is dropped, so "png" and ".png" give the same name.
    QString fileNameFor(const ZorvelCapture &capture, const QString &extension) const;
    // The same at a given local time.
    QString fileNameFor(const ZorvelCapture &capture, const QString &extension, const QDateTime &localTime) const;

    // The upright pixel size of the photo's first frame (decoded in full, so a damaged photo fails).
    // Empty bytes: "Izvorna fotografija je prazna.".
    QSize sourceImageDimensions(const QByteArray &photoBytes) const;

    // Fails unless the photo's pixel size equals the capture's imageWidth × imageHeight, with
    // "Dimenzije fotografije <w> × <h> se ne ujemajo s podatki projekta <imageWidth> × <imageHeight>.".
    void validateSourceImage(const ZorvelCapture &capture, const QByteArray &photoBytes) const;

private:
    QByteArray renderCompositePng(const ZorvelCapture &capture, const QSet<QString> &hiddenLineIds, int longEdgeLimit,
        bool showMeasurementUnits, const QByteArray &photoBytes, bool compact) const;
    QImage renderComposite(const ZorvelCapture &capture, const QSet<QString> &hiddenLineIds, int longEdgeLimit,
        bool showMeasurementUnits, const QByteArray &photoBytes, bool compact, QImage canvas = {}) const;
};

// The size a photo recorded as `recordedWidth` × `recordedHeight` is decoded at for a long edge of at
// most `limit` pixels; none when it already fits, so the photo is decoded at its own size (never
// enlarged). Halves round away from zero.
std::optional<QSize> viewerExportDecodeSize(qint64 recordedWidth, qint64 recordedHeight, int limit);
