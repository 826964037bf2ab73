/*
 * Drives the perspective editor and its dialog as real widgets and checks labels, closing, corner
 * drags, painted pixels, layout and the magnifier. Tests of the bare editor go through
 * ShownEditor, while dialog tests open the dialog over a host window of their own. Detection and
 * correction run on fake services that hold a request until the test releases or abandons it, so
 * the state in between can be inspected. Points are given in normalized photo coordinates and
 * turned into widget pixels through the state's image rectangle. Layout and queued work must be
 * let through with settle() before geometry or results are read.
 */
#include "perspective/viewer_perspective_editor.h"

#include "perspective/viewer_perspective_canvas.h"
#include "tests/perspective/perspective_editor_fakes.h"
#include "tests/perspective/perspective_test_support.h"
#include "tests/support/await_blocking.h"
#include "tests/support/measurement_fixtures.h"
#include "tests/support/screen_capture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using Action = ViewerPerspectiveAction;

using perspective_test::documentWithLine;

// Encodes a flat red picture in memory. A single colour means a pixel check knows the photo's
// value wherever it samples, and two calls with the same size give equal bytes, which the dialog
// test relies on when it compares the result.
QByteArray redPng(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Lets queued work finish without entering an event loop. processEvents() called from here does
// not carry out deleteLater(), so those deletions are sent explicitly. Handling one event can post
// further ones, such as a layout request after a resize, hence more than one round.
void settle()
{
    for (int round = 0; round < 3; ++round) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Delivers one mouse event synchronously, so state can be checked on the next line. The position
// is in the widget's own coordinates; buttons is what is held after the event, which makes it
// LeftButton for a press or a drag and NoButton for the release.
void sendMouse(QWidget *widget, QEvent::Type type, QPointF position, Qt::MouseButtons buttons)
{
    // A move is caused by no button, so Qt expects NoButton here and reads the held button from
    // buttons. A press or a release names the button that changed.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, position, widget->mapToGlobal(position), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// An editor 1200 × 800 (the canvas beside the 270-pixel column), shown offscreen.
struct ShownEditor
{
    // Declared before the editor so that it is destroyed after it: members go in reverse order,
    // and the editor works with these services until it is gone.
    fakes::Services services;
    std::unique_ptr<ViewerPerspectiveEditor> editor;

    explicit ShownEditor(MeasurementDocument document, QByteArray photo = {})
    {
        ViewerPerspectiveEditorArguments arguments = services.arguments(std::move(document));
        arguments.photoBytes = std::move(photo);
        editor = std::make_unique<ViewerPerspectiveEditor>(std::move(arguments));
        editor->resize(1200, 800);
        editor->show();
        // The canvas has its final size only once show and layout events have run; onCanvas()
        // would give wrong pixels before that.
        settle();
    }

    ViewerPerspectiveEditorState &state() const { return *editor->state(); }
    ViewerPerspectiveCanvas *canvas() const
    {
        // Found by object name, so renaming the canvas makes this null. Tests that use it without
        // a check would then crash instead of failing.
        return editor->findChild<ViewerPerspectiveCanvas *>(QStringLiteral("perspective-corner-surface"));
    }
    QPointF onCanvas(NormalizedPoint point) const
    {
        // The image rectangle is read anew on each call because it depends on the current canvas
        // size. For example, { 0.5, 0.5 } gives its centre and { 0, 0 } its top left corner, not
        // the corner of the canvas.
        const QRectF rect = state().imageRect(canvas()->size());
        return { rect.left() + point.x * rect.width(), rect.top() + point.y * rect.height() };
    }
};

} // namespace

TEST(ViewerPerspectiveEditorWidget, TheApplyButtonFollowsTheActionAndTheBusyState)
{
    struct Case
    {
        const char *name;
        MeasurementDocument document;
        QString label;
    };
    const QList<Case> cases {
        { "a sketch with lines aligns them", documentWithLine(), QStringLiteral("Prilagodi kote") },
        { "a sketch without lines corrects the photo", fixtures::emptyDocument(), QStringLiteral("Uporabi") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new editor for each case, since the label is derived from the document it was opened
        // with.
        ShownEditor shown(c.document);
        QPushButton *apply = shown.editor->applyButton();
        ASSERT_EQ(apply->objectName(), QStringLiteral("apply-perspective-correction"));
        EXPECT_EQ(apply->text(), c.label);
        EXPECT_TRUE(apply->isEnabled());

        // Busy while the automatic analysis (or the edge snap) runs; the progress layer covers the canvas.
        QCoro::Task<> detecting = shown.state().autoDetect();
        // A QCoro task runs up to its first real wait as soon as it is called, so the state is
        // busy here although no event has been processed.
        ASSERT_TRUE(shown.state().busy());
        EXPECT_FALSE(apply->isEnabled());
        EXPECT_TRUE(shown.canvas()->progressLayer()->isVisible());
        // Both fakes are emptied because the busy state covers the analysis as well as the edge
        // snap. No settle() follows: the button and the progress layer have to follow the state at
        // once.
        shown.services.autoDetector->held.abandonAll();
        shown.services.edgeGuideDetector->held.abandonAll();
        EXPECT_FALSE(shown.state().busy());
        EXPECT_TRUE(apply->isEnabled());
        EXPECT_FALSE(shown.canvas()->progressLayer()->isVisible());
    }

    // Switching the action renames the button.
    ShownEditor shown(documentWithLine());
    shown.state().setAction(Action::correctPhoto);
    EXPECT_EQ(shown.editor->applyButton()->text(), QStringLiteral("Uporabi"));
    shown.state().setAction(Action::alignDimensions);
    EXPECT_EQ(shown.editor->applyButton()->text(), QStringLiteral("Prilagodi kote"));
}

TEST(ViewerPerspectiveEditorWidget, EscapeAndCancelAreRefusedWhileApplying)
{
    fakes::Services services;
    QWidget host;
    host.resize(1200, 800);
    host.show();
    auto *dialog = new ViewerPerspectiveEditorDialog(services.arguments(fixtures::emptyDocument()), &host);
    // The spy is attached before the dialog opens, so a premature close is counted too.
    QSignalSpy finished(dialog, &QDialog::finished);
    dialog->open();
    settle();
    ASSERT_EQ(dialog->editor()->state()->action(), Action::correctPhoto);

    // The click starts the correction, whose request stays held by the fake corrector. That keeps
    // the dialog in the applying state for all the refusal checks below.
    QTest::mouseClick(dialog->editor()->applyButton(), Qt::LeftButton);
    ASSERT_TRUE(dialog->editor()->state()->applying());
    ASSERT_EQ(services.corrector->calls.size(), 1);
    // The applied picture is requested without a maximum dimension.
    EXPECT_FALSE(services.corrector->calls[0].maximumDimension.has_value());
    EXPECT_FALSE(dialog->editor()->cancelButton()->isEnabled());
    ASSERT_NE(dialog->closeButton(), nullptr);
    EXPECT_FALSE(dialog->closeButton()->isEnabled());

    QTest::keyClick(dialog, Qt::Key_Escape);
    // Escape and a direct reject() are tried separately, because code can close the dialog without
    // a key press. If either got through, finished would be emitted while the correction is still
    // held.
    dialog->reject();
    settle();
    EXPECT_EQ(finished.size(), 0);
    EXPECT_TRUE(dialog->isVisible());

    // The render ends: the dialog closes with the corrected photo.
    services.corrector->held.release(0, { redPng(40, 30), 40, 30 });
    // The rest of the correction and the closing run from the event loop. The result is read after
    // this, so the dialog must not delete itself on closing; a deferred deletion would be carried
    // out right here.
    settle();
    ASSERT_EQ(finished.size(), 1);
    EXPECT_EQ(finished[0][0].toInt(), int(QDialog::Accepted));
    ASSERT_TRUE(dialog->editResult().has_value());
    EXPECT_EQ(dialog->editResult()->width, 40);
    // The bytes that the corrector returned must reach the caller unchanged, not decoded and
    // encoded again.
    EXPECT_EQ(dialog->editResult()->pngBytes, redPng(40, 30));
    delete dialog;

    // Not applying, Escape closes without a result; a press beside the frame does not.
    auto *idle = new ViewerPerspectiveEditorDialog(services.arguments(fixtures::emptyDocument()), &host);
    QSignalSpy idleFinished(idle, &QDialog::finished);
    idle->open();
    settle();
    // The dialog reaches past the visible frame, so a click at (3, 3) lands on the dialog itself
    // and not on the editor.
    QTest::mouseClick(idle, Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_EQ(idleFinished.size(), 0);
    QTest::keyClick(idle, Qt::Key_Escape);
    settle();
    ASSERT_EQ(idleFinished.size(), 1);
    EXPECT_EQ(idleFinished[0][0].toInt(), int(QDialog::Rejected));
    EXPECT_FALSE(idle->editResult().has_value());
    delete idle;
}

TEST(ViewerPerspectiveEditorWidget, APressAndADragOnTheSurfaceMoveACorner)
{
    ShownEditor shown(fixtures::emptyDocument());
    ViewerPerspectiveCanvas *surface = shown.canvas();
    ASSERT_NE(surface, nullptr);
    const QPointF topLeft = shown.onCanvas({ 0, 0 });

    // A press near a corner selects it and takes the keyboard focus.
    sendMouse(surface, QEvent::MouseButtonPress, topLeft + QPointF(4, 3), Qt::LeftButton);
    // The press is 4 pixels right and 3 down, so 5 pixels from the corner: close enough to count
    // as a hit. Index 0 is the top left corner.
    EXPECT_EQ(shown.state().selectedPoint(), 0);
    EXPECT_TRUE(surface->hasFocus());
    // The drag moves it to the pointer.
    sendMouse(surface, QEvent::MouseMove, shown.onCanvas({ 0.1, 0.05 }), Qt::LeftButton);
    sendMouse(surface, QEvent::MouseMove, shown.onCanvas({ 0.2, 0.15 }), Qt::LeftButton);
    EXPECT_TRUE(shown.state().dragging());
    // The corner ends exactly under the pointer. Had the drag kept the 5-pixel offset of the
    // press, the error would be thousandths of the image, far above the 1e-9 allowed below.
    sendMouse(surface, QEvent::MouseButtonRelease, shown.onCanvas({ 0.2, 0.15 }), Qt::NoButton);
    EXPECT_FALSE(shown.state().dragging());
    EXPECT_NEAR(shown.state().corners()[0].x, 0.2, 1e-9);
    EXPECT_NEAR(shown.state().corners()[0].y, 0.15, 1e-9);
    EXPECT_EQ(shown.state().selectedPoint(), 0);

    // The arrow keys nudge the selected corner by photo pixels (the photo is 4000 × 3000).
    QTest::keyClick(surface, Qt::Key_Right, Qt::ShiftModifier);
    // Shift makes the step 10 photo pixels, so x goes from 0.2 to 0.2 + 0.0025 = 0.2025. The step
    // is measured in the photo and not on the screen, so it does not depend on the canvas size.
    EXPECT_NEAR(shown.state().corners()[0].x, 0.2 + 10.0 / 4000, 1e-9);

    // A drag that starts away from every corner moves nothing.
    const QList<NormalizedPoint> before = shown.state().corners();
    sendMouse(surface, QEvent::MouseButtonPress, shown.onCanvas({ 0.5, 0.5 }), Qt::LeftButton);
    sendMouse(surface, QEvent::MouseMove, shown.onCanvas({ 0.6, 0.6 }), Qt::LeftButton);
    sendMouse(surface, QEvent::MouseButtonRelease, shown.onCanvas({ 0.6, 0.6 }), Qt::NoButton);
    for (int i = 0; i < 4; ++i) {
        // Compared exactly: a drag that hits no corner must leave the values alone, not write back
        // almost equal ones.
        EXPECT_EQ(shown.state().corners()[i].x, before[i].x);
        EXPECT_EQ(shown.state().corners()[i].y, before[i].y);
    }
}

TEST(ViewerPerspectiveEditorWidget, TheCanvasDimsThePhotoOutsideThePlane)
{
    ShownEditor shown(fixtures::emptyDocument(), redPng(400, 300));
    // The photo is decoded asynchronously; a grab before it is ready would have no red to measure.
    awaitBlocking(shown.state().loupeDecoded());
    // Corners pulled in: the plane is the middle of the photo.
    ASSERT_TRUE(shown.state().moveCorner(0, { 0.3, 0.3 }));
    // The corners move one at a time, from the top left clockwise, and each call must be accepted.
    // Every shape on the way is still a convex quadrilateral; a new set of points has to keep that
    // in each intermediate step as well.
    ASSERT_TRUE(shown.state().moveCorner(1, { 0.7, 0.3 }));
    ASSERT_TRUE(shown.state().moveCorner(2, { 0.7, 0.7 }));
    ASSERT_TRUE(shown.state().moveCorner(3, { 0.3, 0.7 }));
    // With the grid off, a sampled pixel cannot fall on a grid line.
    shown.state().setShowGrid(false);
    ViewerPerspectiveCanvas *canvas = shown.canvas();
    const QImage image = canvas->grab().toImage();
    const auto at = [&](NormalizedPoint point) {
        // The grabbed image is in device pixels while onCanvas() gives logical ones, so at a ratio
        // of 2 the point (100, 50) is read at (200, 100).
        const QPointF position = shown.onCanvas(point) * image.devicePixelRatio();
        return image.pixelColor(position.toPoint());
    };
    // Inside the plane the photo is as it is; outside it is darkened to 47 %; beside it the backdrop.
    const QColor inside = at({ 0.5, 0.6 });
    EXPECT_GE(inside.red(), 250);
    EXPECT_LE(inside.green(), 5);
    const QColor outside = at({ 0.1, 0.9 });
    // 47 % of 255 is about 120; the margin of 4 absorbs rounding in the blend.
    EXPECT_NEAR(outside.red(), 120, 4);
    EXPECT_LE(outside.green(), 5);
    // Two pixels from the left edge at half height, in the margin that the image rectangle leaves
    // free.
    const QColor backdrop = image.pixelColor(QPoint(2, int(image.height() / 2)));
    EXPECT_EQ(backdrop.rgb(), QColor::fromRgb(0x11181C).rgb());
    // The corner handle: an accent disc around the corner.
    const QPointF handle = (shown.onCanvas({ 0.3, 0.3 }) + QPointF(4, -4)) * image.devicePixelRatio();
    // The sample is moved up and to the right of the top left corner, because the plane's edges
    // run right and down from there and would otherwise be hit instead of the disc.
    EXPECT_EQ(image.pixelColor(handle.toPoint()).rgb(), QColor::fromRgb(0x625BFF).rgb());
}

TEST(ViewerPerspectiveEditorWidget, TheControlColumnStandsBesideTheCanvasFrom780PixelsWide)
{
    struct Case
    {
        QSize size;
        bool wide;
        int columnExtent; // the column's width when wide, its height when narrow
    };
    const QList<Case> cases {
        { { 1000, 800 }, true, 270 },
        { { 780, 800 }, true, 270 },
        { { 779, 800 }, false, 210 },
        { { 700, 400 }, false, 168 },
    };
    // One editor goes through all sizes, so the switch from wide to narrow happens in a live
    // widget and not only at construction.
    ShownEditor shown(fixtures::emptyDocument());
    QWidget *column = shown.editor->findChild<QWidget *>(QStringLiteral("perspective-controls"));
    ASSERT_NE(column, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size.width());
        shown.editor->resize(c.size);
        settle();
        EXPECT_EQ(shown.editor->isWide(), c.wide);
        const QRect canvas = shown.canvas()->geometry();
        if (c.wide) {
            EXPECT_EQ(column->width(), c.columnExtent);
            // QRect::right() is the last pixel inside, so the neighbour starts one further: a
            // canvas over pixels 0 to 729 is followed by a column at 730. The same holds for
            // bottom() below.
            EXPECT_EQ(column->x(), canvas.right() + 1);
            EXPECT_EQ(canvas.height(), c.size.height());
        } else {
            // The narrow column is 210 high in an editor of 800, but gives way in a low one: 168
            // is 42 % of 400.
            EXPECT_EQ(column->height(), c.columnExtent);
            EXPECT_EQ(column->y(), canvas.bottom() + 1);
            EXPECT_EQ(column->width(), c.size.width());
        }
    }
}

TEST(ViewerPerspectiveEditorWidget, TheChosenOptionIsDrawnInTheAccentColour)
{
    ShownEditor shown(fixtures::emptyDocument());
    QPushButton *chosen = nullptr;
    for (const QString &key : {QStringLiteral("perspective-action-photo"), QStringLiteral("perspective-action-dimensions")}) {
        auto *option = shown.editor->findChild<QPushButton *>(key);
        ASSERT_NE(option, nullptr);
        if (option->isChecked())
            chosen = option;
    }
    ASSERT_NE(chosen, nullptr);
    // Read on the editor's own background, away from the rounded border.
    const QImage image
        = shown.editor->grab(QRect(chosen->mapTo(shown.editor.get(), QPoint()), chosen->size())).toImage();
    const QColor fill = image.pixelColor(image.width() - 6, image.height() / 2);
    // The label, right of the icon: its strongest pixel is the accent, #625BFF, not a pale lilac.
    const QColor accent = QColor::fromRgb(0x625BFF);
    // Larger than any possible distance, which is at most 3 × 255 = 765, so the first pixel
    // examined replaces it.
    int best = 1 << 30;
    QColor closest;
    for (int y = 4; y < image.height() - 4; ++y) {
        // The margins skip the border above, below and at the right, and the icon at the left,
        // which could carry the accent even if the label did not.
        for (int x = 40; x < image.width() - 12; ++x) {
            const QColor c = image.pixelColor(x, y);
            const int distance = std::abs(c.red() - accent.red()) + std::abs(c.green() - accent.green())
                + std::abs(c.blue() - accent.blue());
            if (distance < best) {
                best = distance;
                closest = c;
            }
        }
    }
    // Antialiasing may keep every pixel slightly off the accent, hence 24 summed over the three
    // channels. A label half blended into white would be about 160 away. The fill only serves the
    // failure message.
    EXPECT_LE(best, 24) << "closest " << closest.name().toStdString() << " on " << fill.name().toStdString();
}

// In a 1024 × 600 window a wide photo reaches the canvas's top right corner, where the magnifier sits:
// a corner selected there is not hidden by the magnifier showing it, which moves to another corner.
TEST(ViewerPerspectiveEditorWidget, InASmallWindowTheMagnifierLeavesThePointItShowsInView)
{
    QWidget window;
    window.resize(1024, 600);
    window.show();
    fakes::Services services;
    ViewerPerspectiveEditorArguments arguments = services.arguments(fixtures::emptyDocument());
    arguments.imageWidth = 900;
    arguments.imageHeight = 300;
    arguments.photoBytes = redPng(900, 300);
    auto *dialog = new ViewerPerspectiveEditorDialog(std::move(arguments), &window);
    dialog->open();
    settle();
    auto *canvas = dialog->findChild<ViewerPerspectiveCanvas *>(QStringLiteral("perspective-corner-surface"));
    ASSERT_NE(canvas, nullptr);
    ViewerPerspectiveEditorState &state = *dialog->editor()->state();
    // The magnifier needs the decoded photo, which arrives while the event loop turns; the wait
    // ends as soon as it is there, after 60 seconds at the latest.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state.loupeImage().isNull(); }, 60000));
    const QRectF rect = state.imageRect(canvas->size());
    // Taken before the first click, because a selection may move the magnifier. It serves as the
    // reference for size and place below.
    const QRectF idle = canvas->loupeRect();
    struct Case
    {
        const char *name;
        QPointF corner;
    };
    for (const Case &c : { Case { "top right", rect.topRight() }, Case { "top left", rect.topLeft() },
             Case { "bottom right", rect.bottomRight() }, Case { "bottom left", rect.bottomLeft() } }) {
        SCOPED_TRACE(c.name);
        QTest::mouseClick(canvas, Qt::LeftButton, Qt::NoModifier, c.corner.toPoint());
        settle();
        ASSERT_TRUE(state.loupePoint());
        const QRectF box = canvas->loupeRect();
        // The magnifier has to dodge by moving, not by shrinking, and must stay wholly inside the
        // canvas.
        EXPECT_EQ(box.size(), idle.size());
        EXPECT_TRUE(QRectF(canvas->rect()).contains(box));
        // Growing the box by 8 pixels on each side demands that much clear space between the
        // magnifier and the selected corner.
        EXPECT_FALSE(box.adjusted(-8, -8, 8, 8).contains(c.corner));
    }
    // The top right corner lies where the magnifier stands without a selection.
    EXPECT_TRUE(idle.contains(rect.topRight()));
    // Deleted by hand because services is declared after window and so destroyed before it. Left
    // to its parent, the dialog would outlive the services it was given.
    delete dialog;
}

TEST(ViewerPerspectiveEditorWidget, InASmallWindowTheMagnifierKeepsToItsShareOfTheCanvas)
{
    // Full size in a large editor.
    {
        ShownEditor shown(documentWithLine());
        EXPECT_EQ(shown.canvas()->loupeRect().size(), QSizeF(ViewerPerspectiveCanvas::kLoupeSize, ViewerPerspectiveCanvas::kLoupeSize));
    }
    // The dialog in a 1024 × 600 window.
    QWidget window;
    window.resize(1024, 600);
    window.show();
    fakes::Services services;
    ViewerPerspectiveEditorArguments arguments = services.arguments(documentWithLine());
    arguments.photoBytes = redPng(400, 300);
    auto *dialog = new ViewerPerspectiveEditorDialog(std::move(arguments), &window);
    dialog->open();
    settle();
    auto *canvas = dialog->findChild<ViewerPerspectiveCanvas *>(QStringLiteral("perspective-corner-surface"));
    ASSERT_NE(canvas, nullptr);
    const double shorter = std::min(canvas->width(), canvas->height());
    // Guards the setup: on a larger canvas the limit below would say little about a small window.
    EXPECT_LT(shorter, 500);
    // The limit is 30 % of the shorter side, so a canvas 450 high allows 135 pixels.
    EXPECT_LE(canvas->loupeRect().width(), std::round(shorter * 0.3));
    EXPECT_TRUE(QRectF(canvas->rect()).contains(canvas->loupeRect()));
    captureScreenIfAsked(QStringLiteral("perspective-editor-1024x600.png"));
    delete dialog;
}
