// The canvas's cached sketch layer: drawn on a worker while the last finished drawing stands in,
// the selection shown at once above it, and the settled frame equal to a direct paint.
#include "tests/editor_widgets/canvas_test_harness.h"

#include "src/editor/viewer_sketch_overlay.h"

#include <QPainter>
#include <QSemaphore>
#include <QThreadPool>

#include <algorithm>

namespace {

using canvas_test::CanvasTest;

// 2400 × 1600 in 320 × 240: small enough that no drawing, margins included, is split into bands.
const QSize kViewSize(320, 240);
const QColor kPhotoColor(40, 160, 60);

SketchArea square(QString id, double left, double top)
{
    SketchArea area = fixtures::area(std::move(id));
    area.points = { { left, top }, { left + 0.4, top }, { left + 0.4, top + 0.4 }, { left, top + 0.4 } };
    return area;
}

MeasurementDocument twoAreas()
{
    MeasurementDocument document = fixtures::emptyDocument();
    document.areas = { square(QStringLiteral("left"), 0.05, 0.05), square(QStringLiteral("right"), 0.55, 0.05) };
    document.lines = { fixtures::measuredLine(QStringLiteral("line"), { 0.1, 0.7 }, { 0.5, 0.75 }) };
    SketchMarker marker = fixtures::marker(QStringLiteral("marker"));
    marker.position = { 0.2, 0.85 };
    document.markers = { marker };
    document.textNotes = { fixtures::textNote(QStringLiteral("note")) };
    return document;
}

// An area's fill is its layer's colour, or the selection's yellow, at alpha 0.18 over the green photo.
bool looksSelected(const QColor &color)
{
    return color.red() > 65;
}

class ViewerSketchLayer : public CanvasTest
{
protected:
    void SetUp() override
    {
        CanvasTest::SetUp();
        pool.setMaxThreadCount(1);
    }
    void TearDown() override
    {
        if (blocked) {
            gate.release();
            blocked = false;
        }
        pool.waitForDone();
        CanvasTest::TearDown();
    }

    ZorvelViewerCanvasState &showSettled(ZorvelViewerCanvas parameters)
    {
        ZorvelViewerCanvasState &view = show(std::move(parameters), kViewSize);
        view.setSketchWorkerPool(&pool, true);
        EXPECT_TRUE(QTest::qWaitFor([&] { return view.photoState() == ZorvelViewerCanvasState::PhotoState::shown; }));
        settle(view);
        return view;
    }

    void settle(ZorvelViewerCanvasState &view)
    {
        view.repaint();
        EXPECT_TRUE(QTest::qWaitFor([&] {
            view.repaint();
            return view.isSketchLayerCurrent();
        }));
    }

    // Occupies the pool's only thread until released: drawings queue behind it.
    void blockWorker()
    {
        blocked = true;
        pool.start([this] { gate.acquire(); });
    }
    void releaseWorker()
    {
        blocked = false;
        gate.release();
    }

    QImage frame() { return canvas->grab().toImage().convertToFormat(QImage::Format_RGB32); }
    // The frame without the minimap and its shadow above the sketch.
    QImage sketchFrame()
    {
        canvas->findChild<QWidget *>(QStringLiteral("viewer-minimap"))->hide();
        return frame();
    }
    QColor at(const QImage &image, NormalizedPoint point) { return image.pixelColor(viewportOf(point).toPoint()); }

    QThreadPool pool;
    QSemaphore gate;
    bool blocked = false;
};

TEST_F(ViewerSketchLayer, WhileTheWorkerDrawsTheFrameShowsTheLastDrawingWithTheNewSelectionAtOnce)
{
    ZorvelViewerCanvas parameters = this->parameters(twoAreas());
    ZorvelViewerCanvasState &view = showSettled(parameters);
    const NormalizedPoint insideLeft { 0.1, 0.4 };
    const NormalizedPoint insideRight { 0.6, 0.4 };
    const QImage before = frame();
    ASSERT_FALSE(looksSelected(at(before, insideLeft)));
    ASSERT_FALSE(looksSelected(at(before, insideRight)));
    // The unselected fill tints the photo.
    ASSERT_NE(at(before, insideRight), kPhotoColor);

    blockWorker();
    parameters.selection = SketchSelection { SketchElementKind::area, 0 };
    view.setCanvas(parameters);
    const QImage selectingLeft = frame();
    EXPECT_TRUE(view.isDrawingSketch());
    EXPECT_FALSE(view.isSketchLayerCurrent());
    EXPECT_TRUE(looksSelected(at(selectingLeft, insideLeft)));
    // Everything else comes from the last finished drawing, not from nothing.
    EXPECT_EQ(at(selectingLeft, insideRight), at(before, insideRight));

    parameters.selection = SketchSelection { SketchElementKind::area, 1 };
    view.setCanvas(parameters);
    const QImage selectingRight = frame();
    EXPECT_TRUE(looksSelected(at(selectingRight, insideRight)));
    EXPECT_FALSE(looksSelected(at(selectingRight, insideLeft)));
    EXPECT_FALSE(view.isSketchLayerCurrent());

    releaseWorker();
    settle(view);
    const QImage settled = frame();
    EXPECT_TRUE(looksSelected(at(settled, insideRight)));
    EXPECT_FALSE(looksSelected(at(settled, insideLeft)));
}

TEST_F(ViewerSketchLayer, TheSettledFrameEqualsTheDocumentPaintedDirectlyOverThePhoto)
{
    const MeasurementDocument document = twoAreas();
    ZorvelViewerCanvas parameters = this->parameters(document);
    parameters.selection = SketchSelection { SketchElementKind::line, 0 };
    ZorvelViewerCanvasState &view = showSettled(parameters);
    // Panned off the fit by a fraction, so that the layer does not start on the view's origin.
    wheel(QPointF(100.5, 70.25), 360);
    settle(view);
    const QImage settled = sketchFrame();

    // The same view of the photo alone.
    ZorvelViewerCanvas photoOnly = parameters;
    auto empty = std::make_shared<ZorvelCapture>(*parameters.capture);
    empty->document.areas.clear();
    empty->document.lines.clear();
    empty->document.markers.clear();
    empty->document.textNotes.clear();
    photoOnly.capture = empty;
    view.setCanvas(photoOnly);
    settle(view);
    QImage expected = sketchFrame().convertToFormat(QImage::Format_ARGB32_Premultiplied);

    SketchPaintOptions options;
    options.selection = parameters.selection;
    options.zoomScale = view.zoomFactor();
    options.showMeasurementUnits = parameters.showMeasurementUnits;
    QImage layer(expected.size(), QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    {
        QPainter painter(&layer);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.setTransform(
            viewerSourceToCanvas(view.displaySize(), view.quarterTurns()) * view.viewTransform().toTransform());
        SketchDocumentPainter(QRectF(QPointF(0, 0), view.displaySize()), document, options).paint(painter);
    }
    QPainter(&expected).drawImage(0, 0, layer);
    expected = expected.convertToFormat(QImage::Format_RGB32);

    int differing = 0;
    int drawn = 0;
    for (int y = 0; y < settled.height(); ++y) {
        for (int x = 0; x < settled.width(); ++x) {
            differing += settled.pixel(x, y) != expected.pixel(x, y) ? 1 : 0;
            drawn += qAlpha(layer.pixel(x, y)) != 0 ? 1 : 0;
        }
    }
    EXPECT_GT(drawn, 1000);
    EXPECT_EQ(differing, 0);
}

TEST_F(ViewerSketchLayer, OnlyTilesHoldingDrawnPixelsAreKept)
{
    MeasurementDocument document = fixtures::emptyDocument();
    SketchMarker marker = fixtures::marker(QStringLiteral("marker"));
    marker.label.clear();
    marker.position = { 0.1, 0.1 };
    document.markers = { marker };
    const ViewerSketchOverlay overlay = renderViewerSketchOverlay(ViewerSketchOverlayRequest {
        .capture = canvas_test::captureOf(document),
        .options = {},
        .displaySize = QSizeF(2400, 1600),
        .quarterTurns = 0,
        .transform = ViewerViewTransform { 0.5, QPointF(0, 0) },
        .area = QRect(0, 0, 1200, 800),
        .devicePixelRatio = 1,
        .contentVersion = 1,
    });

    ASSERT_EQ(overlay.image.size(), QSize(1200, 800));
    // The marker at (120, 80) lies in the first tile; 20 tiles cover the image.
    ASSERT_FALSE(overlay.tiles.isEmpty());
    EXPECT_LT(overlay.tiles.size(), 4);
    EXPECT_TRUE(overlay.tiles.first().contains(120, 80));
    EXPECT_EQ(overlay.drawnBounds, overlay.tiles.first() | overlay.tiles.last());
    int drawnOutside = 0;
    for (int y = 0; y < overlay.image.height(); ++y) {
        for (int x = 0; x < overlay.image.width(); ++x) {
            const bool inTile = std::any_of(
                overlay.tiles.begin(), overlay.tiles.end(), [&](const QRect &tile) { return tile.contains(x, y); });
            drawnOutside += !inTile && overlay.image.pixel(x, y) != 0 ? 1 : 0;
        }
    }
    EXPECT_EQ(drawnOutside, 0);
}

} // namespace
