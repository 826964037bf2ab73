#include "rendering/sketch_document_painter.h"

#include "bench/large_sketch_document.h"
#include "tests/rendering/painting_support.h"
#include "tests/support/measurement_fixtures.h"

#include "contract/viewer_worker_pool.h"

#include <QPainter>
#include <QSemaphore>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <memory>

// A painter made from a shared document keeps its drawing and composes it on later paints; what
// lands on the canvas must be what a painter made from a reference draws.
namespace {

constexpr int kLayerCanvasSize = 500;

MeasurementDocument busyDocument(double lineY = 0.5)
{
    MeasurementDocument document = fixtures::emptyDocument();
    document.lines = {fixtures::measuredLine(QStringLiteral("line-1"), {0.2, lineY}, {0.8, lineY}, 1234),
                      fixtures::measuredLine(QStringLiteral("line-2"), {0.3, 0.2}, {0.35, 0.9}, 777)};
    document.lines[1].isLocked = true;
    document.areas = {fixtures::area(QStringLiteral("area-1"))};
    document.textNotes = {fixtures::textNote(QStringLiteral("note-1"))};
    document.markers = {fixtures::marker(QStringLiteral("marker-1"))};
    return document;
}

QImage canvas(QColor background)
{
    QImage image = transparentCanvas(kLayerCanvasSize, kLayerCanvasSize);
    image.fill(background);
    return image;
}

struct PaintSetup
{
    QColor background = Qt::transparent;
    QTransform transform;
    SketchPaintOptions options;
};

template <typename Document>
void paintOnto(QImage &image, const Document &document, const PaintSetup &setup)
{
    QPainter painter(&image);
    painter.setTransform(setup.transform);
    SketchDocumentPainter(QRectF(20, 10, 400, 460), document, setup.options).paint(painter);
}

QImage paintedFromReference(const MeasurementDocument &document, const PaintSetup &setup = {})
{
    QImage image = canvas(setup.background);
    paintOnto(image, document, setup);
    return image;
}

QImage paintedFromShared(const std::shared_ptr<const MeasurementDocument> &document, const PaintSetup &setup = {})
{
    QImage image = canvas(setup.background);
    paintOnto(image, document, setup);
    return image;
}

// The largest difference of any channel of any pixel.
int largestDifference(const QImage &a, const QImage &b)
{
    int largest = 0;
    for (int y = 0; y < a.height(); ++y) {
        const QRgb *left = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const QRgb *right = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            for (const int shift : {0, 8, 16, 24})
                largest = std::max(largest, std::abs(int((left[x] >> shift) & 0xFF) - int((right[x] >> shift) & 0xFF)));
        }
    }
    return largest;
}

TEST(SharedDocumentPainting, DrawsWhatAReferencePainterDrawsOnFirstAndLaterPaints)
{
    const auto document = std::make_shared<const MeasurementDocument>(busyDocument());
    const PaintSetup setups[] = {
        {},
        {.transform = QTransform::fromTranslate(13.5, -7.25)},
        {.transform = QTransform::fromScale(0.8, 0.8)},
        {.options = {.selection = SketchSelection{SketchElementKind::line, 0}}},
    };
    for (const PaintSetup &setup : setups) {
        const QImage expected = paintedFromReference(*document, setup);
        ASSERT_FALSE(isBlank(expected));
        EXPECT_EQ(paintedFromShared(document, setup), expected) << "first paint";
        EXPECT_EQ(paintedFromShared(document, setup), expected) << "later paint";
    }
}

TEST(SharedDocumentPainting, ComposesOverAPhotoWithinRoundingOfADirectDrawing)
{
    const auto document = std::make_shared<const MeasurementDocument>(busyDocument());
    const PaintSetup overGrey{.background = QColor(90, 120, 150)};
    const QImage expected = paintedFromReference(*document, overGrey);
    paintedFromShared(document, overGrey);
    // Stacked translucent strokes blended in two steps round a little differently.
    EXPECT_LE(largestDifference(paintedFromShared(document, overGrey), expected), 3);
}

TEST(SharedDocumentPainting, DrawsAnewForAnotherDocumentOrOtherOptions)
{
    const auto first = std::make_shared<const MeasurementDocument>(busyDocument(0.5));
    const auto second = std::make_shared<const MeasurementDocument>(busyDocument(0.7));
    paintedFromShared(first);

    EXPECT_EQ(paintedFromShared(second), paintedFromReference(*second));
    const PaintSetup dimmed{.options = {.dimOthers = true}};
    EXPECT_EQ(paintedFromShared(second, dimmed), paintedFromReference(*second, dimmed));
    const PaintSetup hidden{.options = {.hiddenLineIds = {QStringLiteral("line-1")}}};
    EXPECT_EQ(paintedFromShared(first, hidden), paintedFromReference(*first, hidden));
    EXPECT_EQ(paintedFromShared(first), paintedFromReference(*first));
}

TEST(SharedDocumentPainting, KeepsNoDrawingOfADocumentThatIsGone)
{
    // A document made after the first one is gone, possibly at the same address, is drawn anew.
    auto document = std::make_shared<const MeasurementDocument>(busyDocument(0.5));
    paintedFromShared(document);
    document.reset();
    document = std::make_shared<const MeasurementDocument>(busyDocument(0.7));
    EXPECT_EQ(paintedFromShared(document), paintedFromReference(busyDocument(0.7)));
}

TEST(SharedDocumentPainting, HonoursThePaintersOpacityAndClip)
{
    const auto document = std::make_shared<const MeasurementDocument>(busyDocument());
    const auto paintWith = [](const auto &source, double opacity) {
        QImage image = canvas(Qt::transparent);
        QPainter painter(&image);
        painter.setOpacity(opacity);
        painter.setClipRect(QRect(0, 0, 300, 260));
        SketchDocumentPainter(QRectF(20, 10, 400, 460), source).paint(painter);
        painter.end();
        return image;
    };
    const QPointF onTheLineBeyondTheClip(330, 240);
    ASSERT_FALSE(isBlankAt(paintedFromReference(*document), onTheLineBeyondTheClip));
    for (const double opacity : {1.0, 0.5}) {
        const QImage expected = paintWith(*document, opacity);
        EXPECT_EQ(paintWith(document, opacity), expected) << opacity;
        EXPECT_TRUE(isBlankAt(paintWith(document, opacity), onTheLineBeyondTheClip)) << opacity;
    }
}

// A large kept drawing is composed in bands of rows on several threads, unless a clip asks for one
// piece; both land the same pixels.
TEST(SharedDocumentPainting, ComposesALargeDrawingInBandsAsInOnePiece)
{
    const auto document = std::make_shared<const MeasurementDocument>(busyDocument());
    const auto paintOver = [&](bool clipped) {
        QImage image(1000, 900, QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor(90, 120, 150));
        QPainter painter(&image);
        if (clipped)
            painter.setClipRect(image.rect());
        SketchDocumentPainter(QRectF(30, 20, 940, 860), document).paint(painter);
        painter.end();
        return image;
    };
    const QImage first = paintOver(false);
    const QImage inBands = paintOver(false);
    const QImage inOnePiece = paintOver(true);
    EXPECT_EQ(inBands, first);
    EXPECT_EQ(inBands, inOnePiece);
    EXPECT_NE(inBands.pixel(500, 450), QColor(90, 120, 150).rgb()) << "the line is drawn";
}

} // namespace

namespace {

// A drawing onto a QImage without clip is made in bands of rows on several threads; a clip that
// covers the whole image draws it in one piece.
QImage paintedOnHighDensityImage(const MeasurementDocument &document, bool inOnePiece)
{
    QImage image(1200, 1100, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(QColor(90, 120, 150));
    QPainter painter(&image);
    if (inOnePiece)
        painter.setClipRect(QRect(0, 0, 600, 550));
    painter.translate(0.5, 0.25);
    SketchDocumentPainter(QRectF(0, 0, 580, 540), document, {.zoomScale = 1.25}).paint(painter);
    painter.end();
    return image;
}

// The large sketch has every kind of element, many of them across band edges: each band must draw
// all that reaches its rows (end marks, handles, extension lines, badges and plates included).
TEST(BandedPainting, DrawsEveryElementThatReachesABand)
{
    MeasurementDocument document = bench::largeDocument();
    document.lines[3].isOrthogonalDimension = true;
    const QImage banded = paintedOnHighDensityImage(document, false);
    const QImage whole = paintedOnHighDensityImage(document, true);
    qsizetype differing = 0;
    for (int y = 0; y < whole.height(); ++y) {
        for (int x = 0; x < whole.width(); ++x)
            differing += whole.pixel(x, y) != banded.pixel(x, y);
    }
    EXPECT_LT(differing, whole.width() * whole.height() / 1000);
    EXPECT_LE(largestDifference(banded, whole), 8);
}

TEST(BandedPainting, DrawsWhatOneDrawingDrawsWithinRounding)
{
    MeasurementDocument document = busyDocument();
    for (int i = 0; i < 12; ++i) {
        const double y = 0.05 + i * 0.075;
        document.lines.append(fixtures::measuredLine(QStringLiteral("line-%1").arg(i + 3), {0.1, y},
                                                     {0.9, 1 - y}, 500 + i * 111));
    }
    const QImage banded = paintedOnHighDensityImage(document, false);
    const QImage whole = paintedOnHighDensityImage(document, true);
    EXPECT_LE(largestDifference(banded, whole), 3);
    qsizetype differing = 0;
    for (int y = 0; y < whole.height(); ++y) {
        for (int x = 0; x < whole.width(); ++x)
            differing += whole.pixel(x, y) != banded.pixel(x, y);
    }
    EXPECT_LT(differing, whole.width() * whole.height() / 1000);
}

// A drawing made on a thread of the viewer's pool while that pool has no other thread draws its bands
// itself instead of waiting for a queue only its own thread could serve.
TEST(BandedPainting, FinishesOnTheOnlyThreadOfTheViewersPool)
{
    const MeasurementDocument document = busyDocument();
    const QImage whole = paintedOnHighDensityImage(document, true);
    QThreadPool *pool = viewerWorkerPool();
    const int threads = pool->maxThreadCount();
    pool->setMaxThreadCount(1);
    QImage banded;
    QSemaphore finished;
    pool->start([&] {
        banded = paintedOnHighDensityImage(document, false);
        finished.release();
    });
    // Only a guard against hanging the whole run.
    const bool drawn = finished.tryAcquire(1, 120'000);
    pool->setMaxThreadCount(threads);
    ASSERT_TRUE(drawn);
    EXPECT_LE(largestDifference(banded, whole), 3);
}

} // namespace
