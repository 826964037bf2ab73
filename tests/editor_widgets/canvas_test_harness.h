/*
 * Lets tests drive a ZorvelViewerCanvasState with synthetic input and check what it reports. A
 * test turns a document into parameters(), adjusts them if needed and hands them to show(), which
 * must run before the pointer helpers because they send to the canvas it creates. viewportOf()
 * finds where a photo point lies on screen, the helpers deliver events there, and the callbacks
 * append to the fixture's lists for the test to read.
 */
#pragma once

// A canvas under test: shown offscreen at a chosen size, with a small photo, the callbacks
// recorded, reduced motion on (animated changes land at once) and pointer events sent with
// fractional positions.
#include "src/editor/zorvel_viewer_canvas.h"
#include "tests/editor_widgets/point_printer.h"
#include "tests/support/measurement_fixtures.h"
#include "theme/motion_policy.h"

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QMouseEvent>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

// GoogleTest finds PrintTo by argument-dependent lookup, so it belongs in the namespace of the
// printed type, not in canvas_test. It is inline because several test files may include this
// header.
inline void PrintTo(const SketchSelection &selection, std::ostream *os)
{
    *os << enumNameView(selection.kind) << '#' << selection.index;
}

inline void PrintTo(const PhotoLinkHoverData &data, std::ostream *os)
{
    *os << "link to " << data.targetCaptureId.toStdString() << " by " << data.markerId.toStdString();
}

namespace canvas_test {

// The colour of the photo pngPhoto draws unless told otherwise.
inline const QColor kPhotoColor(40, 160, 60);

// 2400 × 1600 in 1000 × 800: the width decides the fit.
inline constexpr double kFit = 1000.0 / 2400.0;

inline std::shared_ptr<const QByteArray> pngPhoto(int width, int height, QColor color = kPhotoColor)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    auto bytes = std::make_shared<QByteArray>();
    QBuffer buffer(bytes.get());
    buffer.open(QIODevice::WriteOnly);
    // PNG is lossless, so the decoded pixels keep exactly the fill colour. The buffer writes into
    // the shared array and must be open for writing before the save.
    image.save(&buffer, "PNG");
    return bytes;
}

inline std::shared_ptr<const ZorvelCapture> captureOf(
    MeasurementDocument document, qint64 width = 2400, qint64 height = 1600)
{
    auto capture = std::make_shared<ZorvelCapture>();
    // The id is copied before the document is moved into the capture below; afterwards the
    // parameter can no longer be relied on.
    capture->id = document.captureId;
    capture->projectId = QStringLiteral("project-1");
    capture->imageWidth = width;
    capture->imageHeight = height;
    capture->document = std::move(document);
    return capture;
}

inline SketchMarker photoLink(QString id, NormalizedPoint position, QString target)
{
    SketchMarker marker = fixtures::marker(std::move(id));
    marker.position = position;
    marker.symbol = SketchMarkerSymbol::photoLink;
    marker.kind = SketchMarkerKind::detail;
    marker.label = QStringLiteral("Kuhinja");
    marker.targetCaptureId = std::move(target);
    return marker;
}

class CanvasTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The policy is one shared instance, so its old value is kept for TearDown to put back;
        // otherwise the setting would leak into later tests.
        m_reducedMotionBefore = MotionPolicy::instance().reducedMotion();
        MotionPolicy::instance().setReducedMotion(true);
    }
    void TearDown() override
    {
        // The canvas goes first, while the lists its callbacks write to still exist. Left to
        // member destruction it would outlive them, as it is declared before them. It is also gone
        // before the motion setting changes back.
        canvas.reset();
        MotionPolicy::instance().setReducedMotion(m_reducedMotionBefore);
    }

    // Parameters recording every callback into this fixture.
    ZorvelViewerCanvas parameters(MeasurementDocument document, qint64 width = 2400, qint64 height = 1600)
    {
        ZorvelViewerCanvas result;
        // A test that needs another photo must set the photo member before this call. The
        // callbacks below hold this fixture's address, so the parameters must not outlive it.
        result.photoBytes = photo;
        result.capture = captureOf(std::move(document), width, height);
        result.onQuarterTurnsChanged = [this](int turns) { reportedTurns.append(turns); };
        result.onSelectLine = [this](std::optional<int> index, bool additive) {
            lineSelections.append({ index, additive });
        };
        result.onPlaceText = [this](NormalizedPoint point) { placedTexts.append(point); };
        result.onPlaceMarker = [this](NormalizedPoint point) { placedMarkers.append(point); };
        result.onOpenPhotoLink = [this](const QString &target) { openedLinks.append(target); };
        result.onPhotoLinkHover = [this](const std::optional<PhotoLinkHoverData> &data) { hoverReports.append(data); };
        return result;
    }

    ZorvelViewerCanvasState &show(ZorvelViewerCanvas parameters, QSize size = QSize(1000, 800))
    {
        canvas = std::make_unique<ZorvelViewerCanvasState>(std::move(parameters));
        canvas->resize(size);
        canvas->show();
        // EXPECT is used because the ASSERT macros return without a value and so do not fit a
        // function that returns a reference. That reference is valid until the next show() or
        // TearDown.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(canvas.get()));
        return *canvas;
    }

    // The viewport point of a photo point, through rotation and view.
    QPointF viewportOf(NormalizedPoint point) const
    {
        // The point is scaled first, then rotated, then mapped through the view. On a display of
        // 1000 × 600, { 0.5, 0.25 } becomes (500, 150) before the rotation.
        const QSizeF display = canvas->displaySize();
        return canvas->imageToViewport(viewerRotatedPoint(
            QPointF(point.x * display.width(), point.y * display.height()), display, canvas->quarterTurns()));
    }

    // The canvas point under a viewport point.
    QPointF canvasPointAt(QPointF viewport) const { return *canvas->viewTransform().inverted(viewport); }

    // A viewport point on screen, fractions kept.
    QPointF global(QPointF position) const { return position + QPointF(canvas->mapToGlobal(QPoint(0, 0))); }

    void mouse(QEvent::Type type, QPointF position, Qt::MouseButton button = Qt::LeftButton,
        Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // This follows Qt's rules: a release no longer lists its button among those held, and a
        // move names no button as its cause but still lists the held one.
        const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
        QMouseEvent event(
            type, position, global(position), type == QEvent::MouseMove ? Qt::NoButton : button, buttons, modifiers);
        QApplication::sendEvent(canvas.get(), &event);
    }
    void press(QPointF position, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        mouse(QEvent::MouseButtonPress, position, Qt::LeftButton, modifiers);
    }
    // Sends only the move, with the left button held, so a full gesture needs press() before it
    // and release() after it.
    void drag(QPointF position) { mouse(QEvent::MouseMove, position); }
    void release(QPointF position, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        mouse(QEvent::MouseButtonRelease, position, Qt::LeftButton, modifiers);
    }
    void click(QPointF position, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        press(position, modifiers);
        release(position, modifiers);
    }
    // A mouse move with no button held.
    void hover(QPointF position)
    {
        // mouse() with its default button would turn this move into a drag. sendEvent delivers
        // before it returns, so the event can live on the stack and its effects can be checked at
        // once.
        QMouseEvent event(QEvent::MouseMove, position, global(position), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(canvas.get(), &event);
    }
    void wheel(QPointF position, int angleDelta)
    {
        // The pixel delta stays empty and only the vertical angle is set, like a plain mouse
        // wheel, where 120 is usually one notch.
        QWheelEvent event(position, global(position), QPoint(), QPoint(0, angleDelta), Qt::NoButton, Qt::NoModifier,
            Qt::NoScrollPhase, false);
        QApplication::sendEvent(canvas.get(), &event);
    }
    // A wheel event with every detail chosen.
    void wheel(QPointF position, QPoint pixelDelta, QPoint angleDelta, Qt::ScrollPhase phase,
        Qt::MouseEventSource source, const QPointingDevice *device)
    {
        // Phase, source and device are open here, so a test can imitate touchpad scrolling with
        // pixel deltas as well.
        QWheelEvent event(position, global(position), pixelDelta, angleDelta, Qt::NoButton, Qt::NoModifier, phase,
            false, source, device);
        QApplication::sendEvent(canvas.get(), &event);
    }

    // Has the same 3:2 shape as the default 2400 × 1600 capture at a tenth of its size, so the
    // image is quick to make and its proportions still match.
    std::shared_ptr<const QByteArray> photo = pngPhoto(240, 160);
    std::unique_ptr<ZorvelViewerCanvasState> canvas;
    // These lists keep reports in call order. show() does not clear them, so a test that shows two
    // canvases finds the reports of both.
    QList<int> reportedTurns;
    QList<std::pair<std::optional<int>, bool>> lineSelections;
    QList<NormalizedPoint> placedTexts;
    QList<NormalizedPoint> placedMarkers;
    QList<QString> openedLinks;
    QList<std::optional<PhotoLinkHoverData>> hoverReports;

private:
    bool m_reducedMotionBefore = false;
};

} // namespace canvas_test
