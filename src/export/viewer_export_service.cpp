/*
 * Paints a capture's sketch over its decoded photo and delivers the result as a picture, PNG, JPEG
 * or one-page PDF. The drawing calls all go through renderComposite, which picks the decode size,
 * decodes and paints; the PNG calls encode its picture, and the viewport call decodes that PNG
 * again to turn and crop it. The JPEG and PDF calls draw no sketch themselves, so the caller
 * renders first and hands in the result. Unusable input is reported as FormatException, an encoder
 * or PDF writer that fails as StateError.
 */
#include "src/export/viewer_export_service.h"

#include "contract/file_system_exception.h"
#include "contract/model_errors.h"
#include "rendering/sketch_document_painter.h"
#include "rendering/viewer_image_decoder.h"
#include "resources/bundled_fonts.h"
#include "src/export/export_assets.h"
#include "src/export/export_geometry.h"
#include "src/export/pdf_document_info.h"
#include "src/export/viewer_export_names.h"

#include <QBuffer>
#include <QFont>
#include <QFontMetricsF>
#include <QImageReader>
#include <QImageWriter>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTransform>

#include <algorithm>
#include <cmath>

using export_geometry::containedRect;

namespace {

const QString kPdfTitle = QStringLiteral("Izvoz iz Zorvel Viewerja");
constexpr QRgb kSketchAccent = 0xFF1BC5BD;

QString emptyPhotoMessage()
{
    return QStringLiteral("Izvorna fotografija je prazna.");
}

// Empty when the encoder yields nothing.
QByteArray encodeImage(const QImage &image, const char *format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    // A quality of -1 leaves the setting to the format's own default.
    writer.setQuality(quality);
    if (!writer.write(image))
        return {};
    return bytes;
}

QByteArray encodePngOrFail(const QImage &image)
{
    QByteArray png = encodeImage(image, "png");
    if (png.isEmpty())
        throw StateError(QStringLiteral("Slike PNG z meritvami ni bilo mogoče pripraviti."));
    return png;
}

// Reads the photo into `canvas`'s memory when it decodes upright at its stored size, which is the
// canvas's; false otherwise (the caller decodes it the usual way, which also words any failure). The
// reader reuses a picture of the size and format it decodes to.
bool decodeIntoCanvas(const QByteArray &bytes, QImage &canvas)
{
    // A null canvas is the normal case of a caller with no memory to reuse.
    if (canvas.isNull())
        return false;
    raiseViewerImageAllocationLimit();
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The buffer has no file name, so the format is recognised from the bytes.
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    // The reader's size is the stored one, before any turn. A photo stored as 4000 × 3000 with a
    // quarter turn would pass the size test yet come out as 3000 × 4000, so the transformation is
    // tested as well.
    if (!reader.canRead() || reader.size() != canvas.size()
        || reader.transformation() != QImageIOHandler::TransformationNone)
        return false;
    // A read that breaks off can leave the canvas partly filled; renderComposite drops it before
    // decoding again.
    return reader.read(&canvas) && !canvas.isNull();
}

// The one-page PDF: geometry in PDF points, drawn at a resolution of 1/100 point so that text metrics
// are not rounded to whole points.
class PhotoPdfPage
{
public:
    // The PDF writer must be set to this same resolution. 7200 units per inch over 72 points per
    // inch makes 100 units per point, so pt(50) is 5000 units.
    static constexpr int resolution = 7200;
    static constexpr double unitsPerPoint = resolution / 72.0;

    // `contentPoints` is the page without its margins, and the origin is that area's top left
    // corner. The painter must already be active, because paint measures text on its device, and
    // it must outlive this object.
    PhotoPdfPage(QPainter &painter, QSizeF contentPoints)
        : m_painter(painter)
        , m_width(contentPoints.width() * unitsPerPoint)
        , m_height(contentPoints.height() * unitsPerPoint)
    {
    }

    // The header and title are placed from the top and the footer from the bottom; the picture's
    // frame takes the height left between them.
    void paint(
        const QImage &logo, const QString &badge, const QString &title, const QImage &picture, const QString &footer)
    {
        const QFont small = font(8, false);
        const QFont heading = font(13, true);
        // Measured on the painter's device, so widths and heights come in the page's units.
        // Metrics for the screen would be far too small for the boxes computed here.
        const QFontMetricsF smallMetrics(small, m_painter.device());
        const QFontMetricsF headingMetrics(heading, m_painter.device());

        // Header: the logo at the start, the badge at the end, both centred vertically.
        const QSizeF badgeSize(smallMetrics.horizontalAdvance(badge) + pt(16), smallMetrics.height() + pt(8));
        // The logo's 50 points set the height unless the badge is taller; the smaller of the two
        // is then centred in it.
        const double headerHeight = std::max(pt(50), badgeSize.height());
        const QRectF logoBox(0, (headerHeight - pt(50)) / 2, pt(124), pt(50));
        m_painter.drawImage(containedRect(logo.size(), logoBox), logo);
        const QRectF badgeRect(
            QPointF(m_width - badgeSize.width(), (headerHeight - badgeSize.height()) / 2), badgeSize);
        m_painter.setPen(Qt::NoPen);
        m_painter.setBrush(QColor(0xEE, 0xEE, 0xEE));
        m_painter.drawRoundedRect(badgeRect, pt(3), pt(3));
        // The offset is half of the 16 and 8 points added to the text's size in badgeSize, so the
        // padding is equal on opposite sides.
        drawTextLine(small, QColor(0x61, 0x61, 0x61), badge, badgeRect.topLeft() + QPointF(pt(8), pt(4)));

        // Title: one line at most.
        const double titleTop = headerHeight + pt(12);
        drawTextLine(
            heading, Qt::black, headingMetrics.elidedText(title, Qt::ElideRight, m_width), QPointF(0, titleTop));

        // Footer at the bottom, the framed picture in between.
        const double footerTop = m_height - smallMetrics.height();
        // The gap above the frame is 8 points and the one below it 9. The height stops at 0, so a
        // title and footer that meet never give a frame of negative height.
        const QRectF frame(0, titleTop + headingMetrics.height() + pt(8), m_width,
            std::max(0.0, footerTop - pt(9) - (titleTop + headingMetrics.height() + pt(8))));
        const double border = pt(0.5);
        m_painter.setPen(QPen(QColor(0xBD, 0xBD, 0xBD), border));
        m_painter.setBrush(Qt::NoBrush);
        // A pen draws half its width on either side of the outline. Moving the outline in by half
        // the border, 25 of 50 units, keeps the whole stroke inside the frame.
        m_painter.drawRect(frame.adjusted(border / 2, border / 2, -border / 2, -border / 2));
        // Border and gap make 1.5 points, or 150 units, so the picture does not cover the border.
        const double inset = border + pt(1);
        m_painter.drawImage(containedRect(picture.size(), frame.adjusted(inset, inset, -inset, -inset)), picture);

        drawTextLine(small, QColor(0x75, 0x75, 0x75), footer,
            QPointF((m_width - smallMetrics.horizontalAdvance(footer)) / 2, footerTop));
    }

private:
    static double pt(double points) { return points * unitsPerPoint; }

    // The family must be registered before this is used, which renderPdf does first; otherwise Qt
    // substitutes another font. Without hinting, glyph widths are not fitted to a pixel grid.
    static QFont font(double pointSize, bool bold)
    {
        QFont font(kSketchLabelFontFamily);
        font.setPointSizeF(pointSize);
        font.setWeight(bold ? QFont::Bold : QFont::Normal);
        font.setHintingPreference(QFont::PreferNoHinting);
        return font;
    }

    // One line of text whose line box starts at `topLeft`.
    void drawTextLine(const QFont &font, const QColor &color, const QString &text, QPointF topLeft)
    {
        const QFontMetricsF metrics(font, m_painter.device());
        m_painter.setFont(font);
        m_painter.setPen(color);
        // drawText takes the baseline, not the top of the line, hence the added ascent.
        m_painter.drawText(topLeft + QPointF(0, metrics.ascent()), text);
    }

    QPainter &m_painter;
    double m_width;
    double m_height;
};

} // namespace

// The long edge becomes the limit and the other side follows in proportion: 12000 × 9000 with a
// limit of 8192 gives 8192 × 6144, since 8192 · 9000 / 12000 = 6144.
std::optional<QSize> viewerExportDecodeSize(qint64 recordedWidth, qint64 recordedHeight, int limit)
{
    const auto scaled = [](qint64 side, qint64 of, qint64 longEdge) {
        return int(std::lround(double(longEdge) * double(side) / double(of)));
    };
    if (recordedWidth >= recordedHeight && recordedWidth > limit)
        return QSize(limit, scaled(recordedHeight, recordedWidth, limit));
    // Also reached by a wide or square photo that fits; its height is no more than its width, so
    // this test fails too and no size is returned.
    if (recordedHeight > limit)
        return QSize(scaled(recordedWidth, recordedHeight, limit), limit);
    return std::nullopt;
}

QByteArray ZorvelViewerExportService::renderCompositePng(const ZorvelCapture &capture,
    const QSet<QString> &hiddenLineIds, int longEdgeLimit, bool showMeasurementUnits, const QByteArray &photoBytes,
    bool compact) const
{
    return encodePngOrFail(
        renderComposite(capture, hiddenLineIds, longEdgeLimit, showMeasurementUnits, photoBytes, compact));
}

// The canvas comes by value so that a caller can move it in. It is then unshared and can be drawn
// on directly; a copy kept by the caller would make Qt duplicate the pixels at the first write.
QImage ZorvelViewerExportService::renderComposite(const ZorvelCapture &capture, const QSet<QString> &hiddenLineIds,
    int longEdgeLimit, bool showMeasurementUnits, const QByteArray &photoBytes, bool compact, QImage canvas) const
{
    if (photoBytes.isEmpty())
        throw FormatException(emptyPhotoMessage());
    // The compact sketch has no labels and so needs no fonts.
    if (!compact)
        ensureExportFonts();

    ViewerImageDecodeOptions decodeOptions;
    if (const std::optional<QSize> target
        = viewerExportDecodeSize(capture.imageWidth, capture.imageHeight, longEdgeLimit))
        decodeOptions.width = target->width();
    ViewerDecodedImage decoded;
    // The canvas is tried only for a photo decoded at its own size, because decodeIntoCanvas does
    // not scale.
    if (!decodeOptions.width && decodeIntoCanvas(photoBytes, canvas)) {
        decoded = ViewerDecodedImage::loaded(std::move(canvas));
    } else {
        // The canvas is let go before the usual decode, so two full pictures are not held at once.
        canvas = QImage();
        decoded = decodeViewerImage(photoBytes, decodeOptions);
    }
    if (!decoded.isLoaded())
        throw FormatException(decoded.failure);

    // Moved rather than copied: a second reference in `decoded` would force a copy of the pixels
    // when the sketch is painted in place.
    QImage photo = std::move(decoded.image);
    // The sketch is laid out on the size actually decoded, not on the recorded one, so it shrinks
    // together with a reduced photo.
    const QRectF imageRect(QPointF(0, 0), QSizeF(photo.size()));
    // An opaque photo stays opaque: no alpha channel in its PNG. A photo already in the composite's
    // format is drawn on in place; any other is drawn over transparency into a new picture.
    const QImage::Format format
        = photo.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    const bool inPlace = photo.format() == format;
    // When drawn in place, `photo` is empty from here on; its later uses are therefore all under
    // !inPlace.
    QImage composite = inPlace ? std::move(photo) : QImage(photo.size(), format);
    // A new QImage has undefined pixels, and a translucent photo would blend with them.
    if (!inPlace)
        composite.fill(Qt::transparent);
    {
        // The enclosing block ends the painter before the picture is returned.
        QPainter painter(&composite);
        if (!inPlace) {
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(imageRect, photo, QRectF(photo.rect()));
            // The composite now holds the photo's pixels, so the decoded one is freed before the
            // sketch is drawn.
            photo = QImage();
        }

        SketchPaintOptions options;
        options.accentColor = QColor::fromRgba(kSketchAccent);
        options.zoomScale = 1;
        options.compact = compact;
        options.hiddenLineIds = hiddenLineIds;
        options.showMeasurementUnits = showMeasurementUnits;
        SketchDocumentPainter(imageRect, capture.document, std::move(options)).paint(painter, imageRect.size());
    }
    return composite;
}

QImage ZorvelViewerExportService::renderAnnotatedImage(const ZorvelCapture &capture,
    const QSet<QString> &hiddenLineIds, bool showMeasurementUnits, const QByteArray &photoBytes,
    int maxOutputDimension) const
{
    return renderComposite(capture, hiddenLineIds, maxOutputDimension, showMeasurementUnits, photoBytes, false);
}

QImage ZorvelViewerExportService::renderAnnotatedImageInto(const ZorvelCapture &capture,
    const QSet<QString> &hiddenLineIds, bool showMeasurementUnits, const QByteArray &photoBytes,
    int maxOutputDimension, QImage canvas) const
{
    return renderComposite(
        capture, hiddenLineIds, maxOutputDimension, showMeasurementUnits, photoBytes, false, std::move(canvas));
}

QByteArray ZorvelViewerExportService::renderAnnotatedPng(const ZorvelCapture &capture,
    const QSet<QString> &hiddenLineIds, bool showMeasurementUnits, const QByteArray &photoBytes,
    int maxOutputDimension) const
{
    return renderCompositePng(capture, hiddenLineIds, maxOutputDimension, showMeasurementUnits, photoBytes, false);
}

QByteArray ZorvelViewerExportService::renderAnnotatedThumbnailPng(
    const ZorvelCapture &capture, bool showMeasurementUnits, const QByteArray &photoBytes) const
{
    return renderCompositePng(capture, {}, thumbnailMaxDimension, showMeasurementUnits, photoBytes, true);
}

QByteArray ZorvelViewerExportService::renderViewportPng(const ZorvelCapture &capture, QSizeF canvasSize,
    const QSet<QString> &hiddenLineIds, int quarterTurns, bool showMeasurementUnits, const QByteArray &photoBytes,
    const QRectF &visibleRect) const
{
    const double left = visibleRect.left();
    const double top = visibleRect.top();
    const double right = visibleRect.right();
    const double bottom = visibleRect.bottom();
    const bool finite = std::isfinite(canvasSize.width()) && std::isfinite(canvasSize.height()) && std::isfinite(left)
        && std::isfinite(top) && std::isfinite(right) && std::isfinite(bottom);
    // The check for finite values is needed on its own: comparisons with NaN are false, so a NaN
    // edge would pass the size and order tests.
    if (!finite || canvasSize.width() <= 0 || canvasSize.height() <= 0 || left >= right || top >= bottom)
        throw FormatException(QStringLiteral("Trenutni vidni izrez slike ni veljaven."));

    const QByteArray annotated = renderCompositePng(
        capture, hiddenLineIds, defaultMaxOutputDimension, showMeasurementUnits, photoBytes, false);
    QImage image = QImage::fromData(annotated, "PNG");
    if (image.isNull())
        throw FormatException(QStringLiteral("Izvožene slike ni bilo mogoče prebrati."));

    // The canvas turns clockwise; so does the picture.
    const int turns = quarterTurns & 3;
    if (turns != 0)
        image = image.transformed(QTransform().rotate(90.0 * turns));

    // Taken after the turn, because the canvas size is that of the turned canvas. The two axes
    // have their own scales.
    const double iw = image.width();
    const double ih = image.height();
    const double scaleX = iw / canvasSize.width();
    const double scaleY = ih / canvasSize.height();
    // The start is rounded down and the end up, so partly visible pixels are kept. With a picture
    // 4000 wide on a canvas 1000 wide, edges 10.3 and 20.6 become 41.2 and 82.4, then 41 and 83: a
    // crop 42 pixels wide.
    const double x0 = std::clamp(std::floor(left * scaleX), 0.0, iw - 1);
    const double y0 = std::clamp(std::floor(top * scaleY), 0.0, ih - 1);
    // The end is at least one pixel past the start, so even a rectangle beyond the canvas gives a
    // crop that is not empty. On that same picture a left edge of 1200 is held at 3999 and the
    // right at 4000.
    const double x1 = std::clamp(std::ceil(right * scaleX), x0 + 1, iw);
    const double y1 = std::clamp(std::ceil(bottom * scaleY), y0 + 1, ih);
    const QImage crop = image.copy(int(x0), int(y0), int(x1 - x0), int(y1 - y0));
    // The crop has its own pixels, so the full picture can be freed before encoding.
    image = QImage();
    return encodePngOrFail(crop);
}

QByteArray ZorvelViewerExportService::encodeJpg(const QByteArray &pngBytes) const
{
    // Bytes that cannot be decoded, or none at all, give a null picture, which encodePictureJpg
    // turns into the error.
    return encodePictureJpg(QImage::fromData(pngBytes, "PNG"));
}

QByteArray ZorvelViewerExportService::encodePictureJpg(const QImage &picture) const
{
    if (picture.isNull())
        throw FormatException(QStringLiteral("PNG slike ni bilo mogoče pretvoriti v JPG."));
    QImage opaque;
    if (picture.hasAlphaChannel()) {
        // JPEG stores no transparency, so the picture is drawn over white first.
        opaque = QImage(picture.size(), QImage::Format_RGB32);
        opaque.fill(Qt::white);
        QPainter painter(&opaque);
        painter.drawImage(0, 0, picture);
    } else {
        // This shares the pixels and copies none; the encoder only reads them.
        opaque = picture;
    }
    const QByteArray jpeg = encodeImage(opaque, "jpeg", jpegQuality);
    if (jpeg.isEmpty())
        throw StateError(QStringLiteral("The JPEG encoder produced nothing."));
    return jpeg;
}

QByteArray ZorvelViewerExportService::renderPdf(
    const QByteArray &pngBytes, const ZorvelCapture &capture, bool standaloneImage) const
{
    if (pngBytes.isEmpty())
        throw FormatException(QStringLiteral("Slika PNG z meritvami je prazna."));
    ensureExportFonts();
    const QImage logo = loadExportLogo();
    const QImage picture = QImage::fromData(pngBytes, "PNG");
    if (picture.isNull())
        throw FormatException(QStringLiteral("The annotated PNG cannot be decoded."));

    // A square photo gets a landscape page.
    const bool landscape = double(capture.imageWidth) / double(capture.imageHeight) >= 1;
    // Margins run left, top, right, bottom. Landscape A4 is 842 × 595 points, which leaves 794 ×
    // 553 for the content.
    const QPageLayout layout(QPageSize(QPageSize::A4), landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
        QMarginsF(24, 24, 24, 18), QPageLayout::Point);

    QByteArray pdf;
    {
        QBuffer buffer(&pdf);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setResolution(PhotoPdfPage::resolution);
        writer.setPageLayout(layout);
        writer.setTitle(kPdfTitle);
        writer.setCreator(kExportPdfCreator);
        QPainter painter;
        if (!painter.begin(&writer))
            throw StateError(QStringLiteral("The PDF writer cannot start a page."));
        PhotoPdfPage(painter, layout.paintRect(QPageLayout::Point).size())
            .paint(logo, standaloneImage ? QStringLiteral("FOTOGRAFIJA") : QStringLiteral("FOTOGRAFIJA Z MERITVAMI"),
                capture.displayPhotoName(), picture,
                (standaloneImage ? QStringLiteral("Izvorna fotografija · stran ")
                                 : QStringLiteral("Vidni sloji · stran "))
                    + QString::number(1));
        // Ending the painter makes the writer finish the document. The bytes are complete only
        // after this, so the author entry is added last.
        painter.end();
    }
    return withPdfInfoEntry(pdf, "Author", kExportPdfAuthor);
}

QString ZorvelViewerExportService::fileNameFor(const ZorvelCapture &capture, const QString &extension) const
{
    return fileNameFor(capture, extension, QDateTime::currentDateTime());
}

QString ZorvelViewerExportService::fileNameFor(
    const ZorvelCapture &capture, const QString &extension, const QDateTime &localTime) const
{
    QString suffix = extension;
    if (const qsizetype dot = suffix.indexOf(u'.'); dot >= 0)
        suffix.remove(dot, 1);
    const QString prefix = QStringLiteral("zorvel-viewer-");
    const QString ending = u'-' + exportTimestamp(localTime) + u'.' + suffix;
    // Cut to what a file system takes, so the save does not fail on the name.
    const qsizetype room = kMaxFileNameBytes - (prefix + ending).toUtf8().size();
    // At least one byte is asked for, so a very long extension still leaves one slug character.
    // The slug is ASCII, so bytes and characters are the same here.
    QString slug = leftWithinUtf8Bytes(asciiSlug(capture.displayPhotoName(), QStringLiteral("fotografija")),
        std::max<qsizetype>(room, 1));
    // The cut can fall right after a dash: "soba-1" cut to 5 bytes is "soba-", which becomes
    // "soba".
    while (slug.size() > 1 && slug.endsWith(u'-'))
        slug.chop(1);
    return prefix + slug + ending;
}

QSize ZorvelViewerExportService::sourceImageDimensions(const QByteArray &photoBytes) const
{
    if (photoBytes.isEmpty())
        throw FormatException(emptyPhotoMessage());
    // No target size is given, so the result is the photo's own size and can be compared with the
    // record.
    const ViewerDecodedImage decoded = decodeViewerImage(photoBytes);
    if (!decoded.isLoaded())
        throw FormatException(decoded.failure);
    return decoded.image.size();
}

// The match is exact and made after orientation: a photo stored as 4000 × 3000 with a quarter turn
// must be recorded as 3000 × 4000.
void ZorvelViewerExportService::validateSourceImage(const ZorvelCapture &capture, const QByteArray &photoBytes) const
{
    const QSize size = sourceImageDimensions(photoBytes);
    if (size.width() == capture.imageWidth && size.height() == capture.imageHeight)
        return;
    throw FormatException(QStringLiteral("Dimenzije fotografije ") + QString::number(size.width())
        + QStringLiteral(" × ") + QString::number(size.height()) + QStringLiteral(" se ne ujemajo s podatki projekta ")
        + QString::number(capture.imageWidth) + QStringLiteral(" × ") + QString::number(capture.imageHeight) + u'.');
}
