/*
 * Draws the perspective editor's photo area and passes pointer and key input to the editor state.
 * The constructor builds the toggle pill and the progress layer; refresh() copies the state into
 * them and schedules a repaint, so it has to run after a state change for the widgets to follow.
 * paintEvent() maps normalized points through the state's imageRect(size()), and the mouse
 * handlers hand over raw positions with the same size, so drawing and input share one geometry. A
 * press is reported at once, while a drag begins after the pointer has moved far enough. The
 * scaled picture and the decoded preview are cached between paints.
 */
#include "perspective/viewer_perspective_canvas.h"

#include "perspective/perspective_canvas_support.h"
#include "perspective/viewer_perspective_editor_state.h"
#include "rendering/sketch_document_painter.h"
#include "src/look/viewer_loading.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using perspective_canvas::kAccent;
using perspective_canvas::toCanvas;

namespace {

// fromRgb ignores the alpha byte, so these six-digit values give opaque colours; withAlpha() makes
// the translucent variants.
const QColor kBackdrop = QColor::fromRgb(0x11181C);
const QColor kGuide = QColor::fromRgb(0x7B76FF);
// The share decides the magnifier's size below a shorter canvas side of 440 px, where 0.3 * 440
// reaches the full 132.
constexpr double kLoupeShare = 0.3;
constexpr double kLoupeMargin = 14;
// Room kept between the magnifier and the point it shows (the handle drawn there).
constexpr double kLoupeClearance = 16;
// The sketch painter draws labels at full size on pictures from this shorter side up.
constexpr double kLabelReferenceSize = 800;
// Labels shrink with a small picture to no less than 1 / this of their size.
constexpr double kMaxLabelShrink = 2.2;

QColor withAlpha(QColor color, double opacity)
{
    color.setAlphaF(float(opacity));
    return color;
}

// Leaves its brush and an empty pen set on the painter, so code that draws lines afterwards must
// set its own pen.
void disc(QPainter &painter, QPointF centre, double radius, const QColor &color)
{
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(centre, radius, radius);
}

// The stroke is centred on the radius: radius 13 with width 1.6 covers 12.2 to 13.8, which
// overlaps the edge of a disc of the same radius.
void ring(QPainter &painter, QPointF centre, double radius, double width, const QColor &color)
{
    painter.setPen(QPen(color, width));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(centre, radius, radius);
}

// A grid line drawn dark, then light over it.
void gridLine(QPainter &painter, QPointF from, QPointF to)
{
    // The wide dark stroke shows on both sides of the thin light one, which keeps the line visible
    // over bright and dark parts of a photo.
    painter.setPen(QPen(withAlpha(Qt::black, 0.40), 2.5, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(from, to);
    painter.setPen(QPen(withAlpha(QColor::fromRgb(0xDDDAFF), 0.73), 0.8, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(from, to);
}

// The pill's text button: white label, filled with the accent while selected.
QPushButton *pillButton()
{
    auto *button = new QPushButton;
    button->setCheckable(true);
    button->setMinimumSize(96, 34);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral(
        "QPushButton { color: white; background: transparent; border: none; border-radius: 10px; padding: 0 14px;"
        " font-weight: 600; }"
        "QPushButton:checked { background: #625BFF; }"
        "QPushButton:hover:!checked { background: rgba(255, 255, 255, 20); }"
        "QPushButton:disabled { color: rgba(255, 255, 255, 110); }"));
    return button;
}

// Swallows the pointer so that nothing beneath the progress layer reacts.
class ProgressLayer : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), withAlpha(Qt::black, 0.40));
    }
    // A plain QWidget ignores mouse events, which then travel to the parent, here the canvas.
    // Accepting them stops a press on the layer from moving a handle.
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent *event) override { event->accept(); }
    void mouseMoveEvent(QMouseEvent *event) override { event->accept(); }
    void mouseDoubleClickEvent(QMouseEvent *event) override { event->accept(); }
};

} // namespace

ViewerPerspectiveCanvas::ViewerPerspectiveCanvas(ViewerPerspectiveEditorState *state, QWidget *parent)
    : QWidget(parent)
    , m_state(state)
{
    setObjectName(QStringLiteral("perspective-corner-surface"));
    setFocusPolicy(Qt::StrongFocus);
    // Qt skips erasing the background, so paintEvent() must fill the whole widget itself, even
    // when the state is gone.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    m_pill = new QWidget(this);
    m_pill->setObjectName(QStringLiteral("perspective-view-toggle"));
    m_pill->setAttribute(Qt::WA_StyledBackground);
    // The selector matches the object name set above; renaming one without the other loses the
    // pill's background.
    m_pill->setStyleSheet(
        QStringLiteral("#perspective-view-toggle { background: rgba(35, 40, 46, 237); border-radius: 13px; }"));
    auto *pillLayout = new QHBoxLayout(m_pill);
    pillLayout->setContentsMargins(4, 4, 4, 4);
    pillLayout->setSpacing(4);
    m_first = pillButton();
    m_second = pillButton();
    pillLayout->addWidget(m_first);
    pillLayout->addWidget(m_second);
    // The first button stands for the starting view and the second for the result. What they
    // switch depends on the action at the time of the click, so the connections stay the same in
    // both modes. The state is held by a QPointer and may be destroyed before the canvas, hence
    // the null check.
    connect(m_first, &QPushButton::clicked, this, [this] {
        if (!m_state)
            return;
        if (m_state->action() == ViewerPerspectiveAction::alignDimensions)
            m_state->setShowBefore(true);
        else
            m_state->showCorners();
    });
    connect(m_second, &QPushButton::clicked, this, [this] {
        if (!m_state)
            return;
        if (m_state->action() == ViewerPerspectiveAction::alignDimensions)
            m_state->setShowBefore(false);
        else
            m_state->showPreviewPicture();
    });

    m_progress = new ProgressLayer(this);
    m_progress->setObjectName(QStringLiteral("perspective-progress"));
    auto *progressLayout = new QVBoxLayout(m_progress);
    progressLayout->addStretch();
    // Created without a parent; adding it to the layout hands it to the progress layer, which then
    // deletes it. The label below is owned the same way.
    auto *indicator = new ViewerLoadingIndicator(32, kAccent, QStringLiteral("Nalaganje"));
    progressLayout->addWidget(indicator, 0, Qt::AlignHCenter);
    progressLayout->addSpacing(12);
    m_progressText = new QLabel;
    m_progressText->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    m_progressText->setAlignment(Qt::AlignCenter);
    progressLayout->addWidget(m_progressText, 0, Qt::AlignHCenter);
    progressLayout->addStretch();
    m_progress->hide();

    // Must come last, as refresh() uses the buttons, the label and the progress layer without null
    // checks.
    refresh();
}

void ViewerPerspectiveCanvas::refresh()
{
    if (!m_state)
        return;
    const ViewerPerspectiveEditorState &s = *m_state;
    const bool align = s.action() == ViewerPerspectiveAction::alignDimensions;
    m_first->setText(align ? QStringLiteral("Prej") : QStringLiteral("Vogali"));
    m_second->setText(align ? QStringLiteral("Po robu") : QStringLiteral("Predogled"));
    // A click toggles a checkable button by itself, so both flags are set from the state here,
    // always as opposites.
    m_first->setChecked(align ? s.showBefore() : !s.showPreview());
    m_second->setChecked(align ? !s.showBefore() : s.showPreview());
    m_first->setEnabled(align || !s.busy());
    m_second->setEnabled(align || !s.busy());
    // Without a new text the label keeps its previous one.
    if (const std::optional<QString> text = s.progressText())
        m_progressText->setText(*text);
    m_progress->setVisible(s.busy());
    if (s.busy()) {
        m_progress->raise();
        // A drag held when the work began ends here: the layer takes the pointer from now on.
        m_pressPosition.reset();
        m_dragStarted = false;
    }
    // The new button texts can change the pill's size hint, so it is centred again even though the
    // canvas kept its size.
    layoutChildren();
    update();
}

QRectF ViewerPerspectiveCanvas::loupeRect() const
{
    // On a small canvas the magnifier keeps to a share of its shorter side.
    const double side = std::min<double>(kLoupeSize, std::round(std::min(width(), height()) * kLoupeShare));
    // On a 900 by 640 canvas the side is 132 and this box starts at x 754, y 14. On a 400 by 300
    // canvas the side is 0.3 * 300 = 90.
    const QRectF topRight(width() - kLoupeMargin - side, kLoupeMargin, side, side);
    const std::optional<NormalizedPoint> point = m_state ? m_state->loupePoint() : std::nullopt;
    if (!point)
        return topRight;
    // It never hides the point it magnifies (a corner of a photo that fills the canvas): over it, the
    // magnifier takes the next corner of the canvas.
    const QPointF at = toCanvas(*point, m_state->imageRect(size()));
    const double right = width() - kLoupeMargin - side;
    const double bottom = height() - kLoupeMargin - side;
    // Tried in order: top right, top left, bottom right, bottom left. On a 900 by 640 canvas the
    // first box with its clearance spans x 738 to 902 and y -2 to 162, so a point at (800, 100)
    // sends the magnifier to the top left.
    for (const QPointF corner : { QPointF(right, kLoupeMargin), QPointF(kLoupeMargin, kLoupeMargin),
             QPointF(right, bottom), QPointF(kLoupeMargin, bottom) }) {
        const QRectF box(corner, QSizeF(side, side));
        if (!box.adjusted(-kLoupeClearance, -kLoupeClearance, kLoupeClearance, kLoupeClearance).contains(at))
            return box;
    }
    // Reached when the point is too close to all four boxes, as at the centre of a 100 by 100
    // canvas.
    return topRight;
}

void ViewerPerspectiveCanvas::layoutChildren()
{
    m_progress->setGeometry(rect());
    const QSize hint = m_pill->sizeHint();
    // Keeps 12 px free on each side: a 200 px canvas limits the pill to 176. The inner maximum
    // stops a very narrow canvas from giving a negative width.
    const int pillWidth = std::min(hint.width(), std::max(0, width() - 24));
    m_pill->setGeometry((width() - pillWidth) / 2, height() - 10 - hint.height(), pillWidth, hint.height());
}

void ViewerPerspectiveCanvas::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutChildren();
}

// Holds a single picture, so switching between photo and preview scales again. The returned
// reference shows the new content after the next call with another picture or size.
const QPixmap &ViewerPerspectiveCanvas::scaledPicture(const QImage &source, const QRectF &rect)
{
    const double ratio = devicePixelRatioF();
    // Sizes are in device pixels: a width of 600.4 at ratio 1.5 becomes 901. The minimum of 1
    // keeps a very thin rectangle from producing an empty pixmap.
    const QSize size(
        std::max(1, int(std::lround(rect.width() * ratio))), std::max(1, int(std::lround(rect.height() * ratio))));
    if (m_scaledSourceKey != source.cacheKey() || m_scaledSize != size) {
        m_scaledSourceKey = source.cacheKey();
        m_scaledSize = size;
        m_scaled = QPixmap::fromImage(source.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        // Tells the painter that the pixmap is in device pixels; without it a picture on a 2x
        // screen would be drawn twice as large.
        m_scaled.setDevicePixelRatio(ratio);
    }
    return m_scaled;
}

const QImage &ViewerPerspectiveCanvas::previewImage()
{
    const std::optional<PhotoPerspectiveRenderResult> &preview = m_state->preview();
    // Dropping the cached image along with the preview gives a null image, which paintPicture()
    // skips.
    if (!preview) {
        m_previewBytes = nullptr;
        m_previewLength = 0;
        m_previewImage = QImage();
        return m_previewImage;
    }
    // The bytes are recognised by address and length, which avoids decoding or comparing the whole
    // PNG on each repaint.
    if (preview->pngBytes.constData() != m_previewBytes || preview->pngBytes.size() != m_previewLength) {
        m_previewBytes = preview->pngBytes.constData();
        m_previewLength = preview->pngBytes.size();
        m_previewImage = QImage::fromData(preview->pngBytes);
    }
    return m_previewImage;
}

void ViewerPerspectiveCanvas::paintPicture(QPainter &painter, const QRectF &rect)
{
    // The photo is the magnifier's bitmap (at most 2000 px long), decoded once by the editor.
    const QImage &source = m_state->showPreview() ? previewImage() : m_state->loupeImage();
    if (source.isNull() || rect.isEmpty())
        return;
    const QPixmap &picture = scaledPicture(source, rect);
    painter.drawPixmap(rect.topLeft(), picture);
}

// Needs a live state, like the other paint helpers; paintEvent() checks it before calling them.
void ViewerPerspectiveCanvas::paintPlane(QPainter &painter, const QRectF &rect) const
{
    const ViewerPerspectiveEditorState &s = *m_state;
    const QList<NormalizedPoint> corners = s.corners();
    QPolygonF outline;
    for (const NormalizedPoint &corner : corners)
        outline << toCanvas(corner, rect);
    const bool preview = s.showPreview();
    if (!preview) {
        // Rectangle and polygon share one odd-even path. A spot inside the plane is enclosed twice
        // and stays clear, while the rest of the photo is enclosed once and gets darkened.
        QPainterPath outside;
        outside.setFillRule(Qt::OddEvenFill);
        outside.addRect(rect);
        outside.addPolygon(outline);
        outside.closeSubpath();
        painter.fillPath(outside, withAlpha(Qt::black, 0.53));
        painter.setPen(QPen(kAccent, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPolygon(outline);
    }
    if (s.showGrid()) {
        // Corners being dragged may form a shape that validation rejects. The exception then costs
        // just the grid; outline and handles are still drawn so the user can move the corners
        // back. The reset matters because validate() throws after the value was assigned.
        std::optional<PhotoPerspectiveCorrection> correction;
        if (!preview) {
            try {
                correction = s.correction();
                correction->validate();
            } catch (const std::exception &) {
                correction.reset();
            }
        }
        // Five lines each way split the plane into sixths, the third at 3 / 6 = 0.5. In the
        // preview they run straight across the picture; over the photo both ends go through
        // sourcePointAt(), so the grid leans with the plane.
        for (int i = 1; i <= 5; ++i) {
            const double f = i / 6.0;
            if (preview) {
                gridLine(painter, toCanvas({ f, 0 }, rect), toCanvas({ f, 1 }, rect));
                gridLine(painter, toCanvas({ 0, f }, rect), toCanvas({ 1, f }, rect));
            } else if (correction) {
                gridLine(painter, toCanvas(correction->sourcePointAt(f, 0), rect),
                    toCanvas(correction->sourcePointAt(f, 1), rect));
                gridLine(painter, toCanvas(correction->sourcePointAt(0, f), rect),
                    toCanvas(correction->sourcePointAt(1, f), rect));
            }
        }
    }
    if (preview)
        return;
    // The position in the corner list is also the number that selectedPoint() reports, so the
    // order must not change on the way into the outline. The dark disc extends 4 px beyond the
    // handle in both sizes.
    for (qsizetype i = 0; i < outline.size(); ++i) {
        const bool selected = s.selectedPoint() == int(i);
        const QPointF centre = outline[i];
        disc(painter, centre, selected ? 17 : 14, withAlpha(QColor::fromRgb(0x13191D), 0.87));
        const double radius = selected ? 13 : 10;
        disc(painter, centre, radius, kAccent);
        ring(painter, centre, radius, 1.6, Qt::white);
        painter.setPen(QPen(Qt::white, 1));
        painter.drawLine(centre - QPointF(5, 0), centre + QPointF(5, 0));
        painter.drawLine(centre - QPointF(0, 5), centre + QPointF(0, 5));
    }
}

void ViewerPerspectiveCanvas::paintEdgeGuide(QPainter &painter, const QRectF &rect) const
{
    const ViewerPerspectiveEditorState &s = *m_state;
    const PhotoEdgeGuide &guide = s.guide();
    // The guide is drawn fainter until one is committed for the current axis.
    const bool committed = s.committedGuide(s.axis()).has_value();
    const QColor color = committed ? kGuide : withAlpha(kGuide, 0.53);
    const QPointF start = toCanvas(guide.start, rect);
    const QPointF end = toCanvas(guide.end, rect);
    painter.setPen(QPen(withAlpha(QColor::fromRgb(0x0B1117), 0.60), 6, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(start, end);
    painter.setPen(QPen(color, 2.5, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(start, end);
    // Index 0 is the start and 1 the end, matching selectedPoint().
    const QPointF ends[] = { start, end };
    for (int i = 0; i < 2; ++i) {
        const double radius = s.selectedPoint() == i ? 13 : 10;
        disc(painter, ends[i], radius, color);
        ring(painter, ends[i], radius, 1.5, Qt::white);
        disc(painter, ends[i], 2, Qt::white);
    }
    // A pending start exists apart from the guide's own ends and is drawn last, so it stays
    // visible where it overlaps them.
    if (const std::optional<NormalizedPoint> &pending = s.pendingGuideStart()) {
        const QPointF point = toCanvas(*pending, rect);
        disc(painter, point, 7, kAccent);
        ring(painter, point, 10, 1.5, Qt::white);
    }
}

void ViewerPerspectiveCanvas::paintBadge(QPainter &painter) const
{
    // The same font measures and draws the text, so the box fits it: an advance of 120 gives a box
    // 140 wide, 10 px spare on each side.
    QFont font = this->font();
    font.setPixelSize(10);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.1);
    const QFontMetricsF metrics(font);
    const QString text = m_state->badgeText();
    const QRectF box(14, 12, metrics.horizontalAdvance(text) + 20, metrics.height() + 10);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(kBackdrop, 0.80));
    painter.drawRoundedRect(box, 7, 7);
    painter.setFont(font);
    painter.setPen(withAlpha(Qt::white, 0.70));
    painter.drawText(box, Qt::AlignCenter, text);
}

void ViewerPerspectiveCanvas::paintLoupe(QPainter &painter) const
{
    const std::optional<NormalizedPoint> point = m_state->loupePoint();
    if (!point)
        return;
    const QImage &bitmap = m_state->loupeImage();
    const QRectF box = loupeRect();
    QPainterPath clip;
    clip.addRoundedRect(box.adjusted(2, 2, -2, -2), 15, 15);
    painter.save();
    painter.setClipPath(clip);
    painter.fillRect(box, kBackdrop);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const double scale = 4;
    // Places the enlarged bitmap so that the chosen point falls on the box's centre. With a 132 px
    // box, x = 0.5 and a bitmap 2000 px wide, the source below starts at 983.5 and is 132 / 4 = 33
    // pixels wide.
    const QPointF topLeft(box.left() + box.width() / 2 - point->x * bitmap.width() * scale,
        box.top() + box.height() / 2 - point->y * bitmap.height() * scale);
    // Only the part of the bitmap that lands in the box is drawn.
    const QRectF source((box.left() - topLeft.x()) / scale, (box.top() - topLeft.y()) / scale, box.width() / scale,
        box.height() / scale);
    painter.drawImage(box, bitmap, source);
    const QPointF centre = box.center();
    ring(painter, centre, 4, 2, kAccent);
    painter.setPen(QPen(Qt::white, 1));
    painter.drawLine(centre + QPointF(-16, 0), centre + QPointF(-6, 0));
    painter.drawLine(centre + QPointF(6, 0), centre + QPointF(16, 0));
    painter.drawLine(centre + QPointF(0, -16), centre + QPointF(0, -6));
    painter.drawLine(centre + QPointF(0, 6), centre + QPointF(0, 16));
    // Removes the clip before the frame is drawn; otherwise the outer half of its 2 px stroke
    // would be cut off.
    painter.restore();
    painter.setPen(QPen(kAccent, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(clip);
}

// Paints back to front: backdrop, picture, sketch, handles, badge, magnifier. The pill and the
// progress layer are child widgets, so Qt draws them above all of this.
void ViewerPerspectiveCanvas::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), kBackdrop);
    if (!m_state)
        return;
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF picture = m_state->imageRect(size());
    paintPicture(painter, picture);
    if (const std::optional<MeasurementDocument> &document = m_state->previewDocument();
        document && !picture.isEmpty()) {
        SketchPaintOptions options;
        options.accentColor = kAccent;
        options.hiddenLineIds = m_state->arguments().hiddenLineIds;
        options.showMeasurementUnits = m_state->arguments().showMeasurementUnits;
        // A picture smaller than the painter's reference size draws its labels and ends smaller with it.
        const double shorter = std::min(picture.width(), picture.height());
        // A shorter side of 500 gives 800 / 500 = 1.6, one of 1000 stays at 1, and one of 200
        // would give 4 but is held at 2.2. The division is sound because an empty picture never
        // gets here.
        options.zoomScale = std::clamp(kLabelReferenceSize / shorter, 1.0, kMaxLabelShrink);
        SketchDocumentPainter(picture, *document, std::move(options)).paint(painter, size());
    }
    if (!picture.isEmpty()) {
        if (m_state->action() == ViewerPerspectiveAction::alignDimensions)
            paintEdgeGuide(painter, picture);
        else
            paintPlane(painter, picture);
    }
    paintBadge(painter);
    paintLoupe(painter);
}

void ViewerPerspectiveCanvas::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_state) {
        QWidget::mousePressEvent(event);
        return;
    }
    event->accept();
    // Kept for mouseMoveEvent(), which measures the drag distance from here and starts the drag at
    // this spot.
    m_pressPosition = event->position();
    m_dragStarted = false;
    // Focus is taken when the state reports the press as handled, so that key presses then reach
    // this widget.
    if (m_state->tapDown(event->position(), size()))
        setFocus(Qt::MouseFocusReason);
}

void ViewerPerspectiveCanvas::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_pressPosition || !(event->buttons() & Qt::LeftButton) || !m_state)
        return;
    event->accept();
    if (!m_dragStarted) {
        // Small jitter during a click must not move a handle. With a start distance of 10, a move
        // of (6, 5) counts as 11 and begins the drag.
        if ((event->position() - *m_pressPosition).manhattanLength() < QApplication::startDragDistance())
            return;
        m_dragStarted = true;
        // The handle under the press is the one dragged.
        if (m_state->dragStart(*m_pressPosition, size()))
            setFocus(Qt::MouseFocusReason);
    }
    // The state decides whether a drag is really on. The move that starts one also falls through
    // to here, so the handle catches up with the pointer at once.
    if (m_state && m_state->dragging())
        m_state->dragUpdate(event->position(), size());
}

void ViewerPerspectiveCanvas::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    event->accept();
    // Copied before the fields are cleared, so the canvas is already ready for a new press when
    // dragEnd() runs. A plain click ends here without calling it.
    const bool dragged = m_dragStarted;
    m_pressPosition.reset();
    m_dragStarted = false;
    if (dragged && m_state && m_state->dragging())
        m_state->dragEnd();
}

void ViewerPerspectiveCanvas::keyPressEvent(QKeyEvent *event)
{
    // The last argument tells a press (false) from a release (true). Keys the state declines go to
    // QWidget, which leaves them for the parent widgets.
    if (m_state && m_state->key(event->key(), event->modifiers(), false)) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ViewerPerspectiveCanvas::keyReleaseEvent(QKeyEvent *event)
{
    if (m_state && m_state->key(event->key(), event->modifiers(), true)) {
        event->accept();
        return;
    }
    QWidget::keyReleaseEvent(event);
}

void ViewerPerspectiveCanvas::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    update();
}
