// The canvas under an open dialog: the photo and the sketch stay drawn beneath the dialog's barrier,
// which only tints them.
#include "tests/editor_widgets/canvas_test_harness.h"

#include "tests/support/color_assertions.h"
#include "theme/viewer_modal_dialog.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_ovrik_surface.h"
#include "theme/viewer_ovrik_theme.h"

#include <QVBoxLayout>

#include <memory>

namespace {

using canvas_test::CanvasTest;
using canvas_test::kPhotoColor;

const QSize kWindowSize(1000, 700);
// The dialog's frame and its shadow stay clear of the bands at either side.
constexpr int kBandWidth = 220;

// `overlay` drawn over an opaque `base`.
QColor over(const QColor &base, const QColor &overlay)
{
    const double a = overlay.alphaF();
    return QColor::fromRgbF(float(overlay.redF() * a + base.redF() * (1 - a)),
        float(overlay.greenF() * a + base.greenF() * (1 - a)), float(overlay.blueF() * a + base.blueF() * (1 - a)));
}

// A line across the whole photo, an area at its left and a marker at its right: each reaches a band.
MeasurementDocument sketchReachingTheSides()
{
    MeasurementDocument document = fixtures::emptyDocument();
    document.lines = { fixtures::measuredLine(QStringLiteral("across"), { 0.02, 0.5 }, { 0.98, 0.5 }) };
    SketchArea area = fixtures::area(QStringLiteral("left"));
    area.points = { { 0.03, 0.7 }, { 0.15, 0.7 }, { 0.15, 0.9 }, { 0.03, 0.9 } };
    document.areas = { area };
    SketchMarker marker = fixtures::marker(QStringLiteral("right"));
    marker.position = { 0.9, 0.25 };
    document.markers = { marker };
    return document;
}

enum class Opened { afterTheCanvasIsDrawn, whileThePhotoIsDecoded };

class ViewerCanvasUnderDialog : public CanvasTest, public testing::WithParamInterface<Opened>
{
protected:
    static void SetUpTestSuite() { applyViewerOvrikTheme(*qApp, buildViewerOvrikTheme(PelvarBrightness::light)); }

    void TearDown() override
    {
        dialog.reset();
        window.reset();
        CanvasTest::TearDown();
    }

    // The canvas filling a window, as the page holds it.
    ZorvelViewerCanvasState &showInWindow()
    {
        window = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        auto *view = new ZorvelViewerCanvasState(parameters(sketchReachingTheSides()), window.get());
        layout->addWidget(view);
        window->resize(kWindowSize);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return *view;
    }

    void openDialog()
    {
        auto *body = new QWidget;
        body->setMinimumHeight(120);
        dialog = std::make_unique<ViewerModalDialog>(
            ViewerModalDialogContent { .title = QStringLiteral("Nastavitve"), .body = body, .maxWidth = 320 },
            window.get());
        dialog->open();
        QApplication::processEvents();
    }

    // The window once the photo is shown and the sketch layer drawn for the view.
    QImage settledFrame(ZorvelViewerCanvasState &view)
    {
        EXPECT_TRUE(QTest::qWaitFor([&] { return view.photoState() == ZorvelViewerCanvasState::PhotoState::shown; }, 60000));
        // Each grab paints the canvas, which asks for the layer it lacks.
        EXPECT_TRUE(QTest::qWaitFor([&] {
            window->grab();
            return view.isSketchLayerCurrent();
        }, 60000));
        return window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    // The window point of a photo point.
    static QPoint windowPointOf(const ZorvelViewerCanvasState &view, NormalizedPoint point)
    {
        const QSizeF display = view.displaySize();
        const QPointF at = view.imageToViewport(viewerRotatedPoint(
            QPointF(point.x * display.width(), point.y * display.height()), display, view.quarterTurns()));
        return view.mapTo(view.window(), at.toPoint());
    }

    std::unique_ptr<QWidget> window;
    std::unique_ptr<ViewerModalDialog> dialog;
};

TEST_P(ViewerCanvasUnderDialog, ThePhotoAndTheSketchShowThroughTheBarrierOnlyTinted)
{
    ZorvelViewerCanvasState &view = showInWindow();
    QImage plain;
    QImage covered;
    if (GetParam() == Opened::afterTheCanvasIsDrawn) {
        plain = settledFrame(view);
        openDialog();
        covered = settledFrame(view);
    } else {
        openDialog();
        covered = settledFrame(view);
        dialog->reject();
        QApplication::processEvents();
        plain = settledFrame(view);
    }
    ASSERT_EQ(plain.size(), covered.size());
    const QRect frame = dialog->surface()->geometry();
    ASSERT_LT(kBandWidth, frame.left() - 60);
    ASSERT_GT(plain.width() - kBandWidth, frame.right() + 60);

    // The bands hold the photo and some of every kind of element.
    const QColor barrier = *viewerOvrikTheme().dialogTheme->barrierColor;
    const QPoint onLine = windowPointOf(view, { 0.08, 0.5 });
    const QPoint inArea = windowPointOf(view, { 0.09, 0.8 });
    const QPoint atMarker = windowPointOf(view, { 0.9, 0.25 });
    const QPoint onPhoto = windowPointOf(view, { 0.1, 0.15 });
    EXPECT_EQ(plain.pixelColor(onPhoto), kPhotoColor);
    for (const QPoint &point : { onLine, inArea, atMarker }) {
        EXPECT_TRUE(point.x() < kBandWidth || point.x() >= plain.width() - kBandWidth);
        EXPECT_FALSE(colorNear(plain.pixelColor(point), kPhotoColor, 6)) << point.x() << ", " << point.y();
    }

    // Every pixel of both bands is the uncovered one under the barrier's tint.
    int differing = 0;
    for (int y = 0; y < plain.height(); ++y) {
        for (int x = 0; x < plain.width(); ++x) {
            if (x >= kBandWidth && x < plain.width() - kBandWidth)
                continue;
            if (!colorNear(covered.pixelColor(x, y), over(plain.pixelColor(x, y), barrier), 2) && differing++ < 5)
                ADD_FAILURE() << "pixel " << x << ", " << y << ": " << covered.pixelColor(x, y).name().toStdString()
                              << " over " << plain.pixelColor(x, y).name().toStdString();
        }
    }
    EXPECT_EQ(differing, 0);
}

INSTANTIATE_TEST_SUITE_P(Opened, ViewerCanvasUnderDialog,
    testing::Values(Opened::afterTheCanvasIsDrawn, Opened::whileThePhotoIsDecoded),
    [](const testing::TestParamInfo<Opened> &info) {
        return info.param == Opened::afterTheCanvasIsDrawn ? std::string("AfterTheCanvasIsDrawn")
                                                           : std::string("WhileThePhotoIsDecoded");
    });

} // namespace
