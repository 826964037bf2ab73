/*
 * Builds a ViewerEditController for tests, with point matchers and readable failure output. A test
 * calls start first, which creates the controller over a document and counts its changed signals
 * from then on; the accessors dereference that controller. The clock is read through a callback,
 * so advancing it also reaches a controller that is already running.
 */
#pragma once

// A controller under test with a clock the test sets and a count of its change notifications.
#include "src/editor/viewer_edit_controller.h"
#include "tests/support/measurement_fixtures.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <ostream>

// googletest finds PrintTo by argument-dependent lookup, so these overloads stand outside
// editor_test, beside the types they print.
inline void PrintTo(const SketchSelection &selection, std::ostream *os)
{
    *os << enumNameView(selection.kind) << '#' << selection.index;
}

inline void PrintTo(const NormalizedPoint &point, std::ostream *os)
{
    *os << '(' << point.x << ", " << point.y << ')';
}

namespace editor_test {

// Exact comparison, for coordinates that were copied or clamped. PointNear is for results of
// arithmetic, where rounding can miss the literal.
MATCHER_P2(PointAt, x, y, "")
{
    return arg.x == x && arg.y == y;
}

MATCHER_P2(PointNear, x, y, "")
{
    return std::abs(arg.x - x) < 1e-9 && std::abs(arg.y - y) < 1e-9;
}

inline ViewerPhotoEdit photoEdit(
    QString sha256, qint64 width = 2000, qint64 height = 1500, QString captureId = QStringLiteral("capture-1"))
{
    ViewerPhotoEdit edit;
    edit.capture.capture.id = captureId;
    edit.capture.capture.imageWidth = width;
    edit.capture.capture.imageHeight = height;
    edit.capture.capture.document = MeasurementDocument::create(captureId, 0, fixtures::fixedTime());
    edit.capture.mediaType = QStringLiteral("image/png");
    edit.capture.sha256 = sha256;
    // The hash is taken as given, not computed from the bytes. The length follows the made-up
    // bytes: sha-1 gives png:sha-1, which is 9 bytes.
    edit.pngBytes = "png:" + sha256.toUtf8();
    edit.capture.byteLength = edit.pngBytes.size();
    return edit;
}

inline MeasurementDocument documentWithRevision(qint64 revision)
{
    MeasurementDocument document = fixtures::emptyDocument();
    document.revision = revision;
    return document;
}

class EditControllerTest : public ::testing::Test
{
protected:
    void start(MeasurementDocument document, double imageWidth = 4000, double imageHeight = 3000)
    {
        // A second call to start replaces the controller, and the old signal connection ends with
        // its sender.
        controller = std::make_unique<ViewerEditController>(
            std::move(document), imageWidth, imageHeight, [this] { return now; });
        QObject::connect(controller.get(), &ViewerEditController::changed, [this] { ++notifications; });
        notifications = 0;
    }

    void advanceSeconds(int seconds)
    {
        // Widened before multiplying, since an int product would overflow beyond 2147 seconds.
        now = Timestamp::fromMicrosecondsSinceEpoch(now.microsecondsSinceEpoch() + qint64(seconds) * 1'000'000);
    }

    ViewerEditController &edit() { return *controller; }
    const MeasurementDocument &document() const { return controller->document(); }
    qint64 revision() const { return controller->document().revision; }

    // Selects with the select tool, as the canvas does before editing.
    void selectElement(SketchElementKind kind, int index)
    {
        controller->setTool(ViewerEditorTool::select);
        controller->select(SketchSelection { kind, index });
        // A failed ASSERT leaves only this helper; the calling test carries on.
        ASSERT_EQ(controller->selection(), (SketchSelection { kind, index }));
    }

    Timestamp now = fixtures::fixedTime();
    int notifications = 0;
    // Declared last so that it is destroyed before the clock and counter its callbacks use.
    std::unique_ptr<ViewerEditController> controller;
};

} // namespace editor_test
