/*
 * Draws and handles input for the small widgets a photo tree is assembled from, and arranges items
 * in centred, wrapping rows. A state setter stores the new state and hands a target look to the
 * widget's animator, which requests repaints; paintEvent then asks the animator for the blend of
 * that moment. The container label's static measuring and painting functions are shared with the
 * selectable title, so both have the same content. Mouse handlers turn raw events into signals,
 * and selection changes only through the setters, while an expandable node toggles itself. All
 * geometry is in fixed pixels, and several constants in constructors, size hints and paint code
 * must be changed together.
 */
#include "src/project_tree/project_tree_tiles.h"

#include "src/project_tree/project_tree_internal.h"
#include "theme/viewer_material_icon.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_ovrik_theme.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "theme/motion_policy.h"
#include "theme/viewer_plain_tool_tip.h"

#include <algorithm>

using project_tree_internal::scheme;

namespace {

// Takes the colour by value, so a shared theme colour passed in keeps its own alpha. The old alpha
// is replaced, not multiplied.
QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

// Family and style come from the widget's font, while size and weight are fixed here. Measuring
// and painting must use the same size and weight, or elision and centring go wrong.
QFont labelFont(const QFont &base, int pixelSize, int weight = 400)
{
    QFont font = base;
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::Weight(weight));
    return font;
}

// The badge: an 11-px white glyph on an accent circle of radius 9.
class BadgeWidget : public QWidget
{
public:
    BadgeWidget(char32_t glyph, QWidget *parent)
        : QWidget(parent)
        , m_glyph(glyph)
    {
        setFixedSize(18, 18);
        // The badge lies over the thumbnail, so without this it would take the clicks and hover
        // moves meant for the tile below.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ViewerOvrikColors::indigo);
        painter.drawEllipse(QRectF(0, 0, 18, 18));
        // The offset 3.5 is (18 - 11) / 2, which centres the glyph in the circle.
        paintViewerMaterialGlyph(painter, QRectF(3.5, 3.5, 11, 11), m_glyph, Qt::white);
    }

private:
    char32_t m_glyph;
};

} // namespace

// ---------------------------------------------------------------------------------------------
ProjectTreeLook ProjectTreeLook::lerp(const ProjectTreeLook &a, const ProjectTreeLook &b, double t)
{
    // Border width and glow are blended linearly: from width 0 to 2 at t = 0.25 the result is 0.5.
    return { lerpColor(a.fill, b.fill, t), lerpColor(a.border, b.border, t),
        a.borderWidth + (b.borderWidth - a.borderWidth) * t, a.glow + (b.glow - a.glow) * t };
}

// The animation is a child of the owner and is deleted with it, so the animator needs no
// destructor. It only runs a progress value from 0 to 1 with the easing already applied; the looks
// themselves are blended in current().
ProjectTreeLookAnimator::ProjectTreeLookAnimator(QWidget *owner, int milliseconds, QEasingCurve::Type curve)
    : m_owner(owner)
    , m_milliseconds(milliseconds)
    , m_animation(new QVariantAnimation(owner))
{
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    m_animation->setEasingCurve(curve);
    QObject::connect(m_animation, &QVariantAnimation::valueChanged, owner, [owner] { owner->update(); });
}

ProjectTreeLook ProjectTreeLookAnimator::current() const
{
    // Covers an animation that has finished, was stopped or was never started: the target is then
    // the look to paint.
    if (m_animation->state() != QAbstractAnimation::Running)
        return m_to;
    return ProjectTreeLook::lerp(m_from, m_to, m_animation->currentValue().toDouble());
}

void ProjectTreeLookAnimator::setTarget(const ProjectTreeLook &look)
{
    // Compares with the target, not with the look on screen, so repeating a request during a
    // transition does not restart it.
    if (look == m_to)
        return;
    const int duration = MotionPolicy::animationMilliseconds(std::chrono::milliseconds(m_milliseconds));
    // Must come before m_to is overwritten and before the stop, because current() depends on both.
    // A change in mid-transition thus starts from what is on screen: a border halfway from 0 to 2
    // under linear easing starts its way back at 1.
    m_from = current();
    m_to = look;
    m_animation->stop();
    // When no animation is started, the stop above already makes current() return the new target.
    if (duration > 0 && m_owner->isVisible()) {
        m_animation->setDuration(duration);
        m_animation->start();
    }
    // Needed for the case without animation, where no value change would request the repaint.
    m_owner->update();
}

// ---------------------------------------------------------------------------------------------
ProjectTreeFlowLayout::ProjectTreeFlowLayout(int spacing, QWidget *parent)
    : QLayout(parent)
    , m_gap(spacing)
{
    setContentsMargins(0, 0, 0, 0);
}

ProjectTreeFlowLayout::~ProjectTreeFlowLayout()
{
    // Takes each item out of the list before deleting it. Deleting a widget's layout item leaves
    // the widget itself alive, since that belongs to its parent widget.
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void ProjectTreeFlowLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
}

QLayoutItem *ProjectTreeFlowLayout::itemAt(int index) const
{
    // Qt walks a layout by raising the index until it gets null, so an index out of range must
    // return null and not fail.
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

QLayoutItem *ProjectTreeFlowLayout::takeAt(int index)
{
    // The item leaves the list and the caller then owns it. Null on an empty list is what ends the
    // destructor's loop.
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

int ProjectTreeFlowLayout::heightForWidth(int width) const
{
    // Runs the same row breaking as the real layout without moving anything. The height of 0 is
    // harmless because arrange() does not read the rectangle's height.
    return arrange(QRect(0, 0, width, 0), false);
}

QSize ProjectTreeFlowLayout::sizeHint() const
{
    // Reports room for the largest single item only; the height of the wrapped rows comes from
    // heightForWidth().
    return minimumSize();
}

QSize ProjectTreeFlowLayout::minimumSize() const
{
    QSize size;
    // Width and height grow separately, so the result may combine the width of one item with the
    // height of another.
    for (const QLayoutItem *item : m_items)
        size = size.expandedTo(item->minimumSize());
    const QMargins margins = contentsMargins();
    return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
}

void ProjectTreeFlowLayout::setGeometry(const QRect &rect)
{
    // The base class stores the rectangle that geometry() returns.
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

// Splits the items into rows, then centres and places each row, and returns the total height
// including margins. With gap 8 and width 100, three items 40 wide give a row of 88 starting at x
// = 6 (a third would need 136) and a row of 40 starting at x = 30. Measuring and placing share
// this code so that the promised height matches the result.
int ProjectTreeFlowLayout::arrange(const QRect &rect, bool apply) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    QList<QList<QLayoutItem *>> rows;
    int rowWidth = 0;
    for (QLayoutItem *item : m_items) {
        // Items of hidden widgets count as empty and take up neither width nor a gap.
        if (item->isEmpty())
            continue;
        const int width = item->sizeHint().width();
        // The rowWidth check keeps a row from being broken before it has any width, so an item
        // wider than the area gets a row of its own without an empty row above it.
        if (rows.isEmpty() || (rowWidth > 0 && rowWidth + m_gap + width > area.width())) {
            rows.append(QList<QLayoutItem *>());
            rowWidth = 0;
        }
        rowWidth += (rows.last().isEmpty() ? 0 : m_gap) + width;
        rows.last().append(item);
    }
    int y = area.top();
    for (int r = 0; r < rows.size(); ++r) {
        int width = 0;
        int height = 0;
        for (QLayoutItem *item : rows[r]) {
            width += (width ? m_gap : 0) + item->sizeHint().width();
            height = std::max(height, item->sizeHint().height());
        }
        // The lower bound of 0 makes a row that is too wide start at the left edge and overflow to
        // the right only.
        int x = area.left() + std::max(0, (area.width() - width) / 2);
        for (QLayoutItem *item : rows[r]) {
            const QSize size = item->sizeHint();
            // Items keep their size hint and are aligned to the top of the row, even when a
            // neighbour is taller.
            if (apply)
                item->setGeometry(QRect(QPoint(x, y), size));
            x += size.width() + m_gap;
        }
        // The gap is added between rows only, so the last row leaves no trailing space.
        y += height + (r + 1 < rows.size() ? m_gap : 0);
    }
    // y started below the top margin, so subtracting rect.top() counts that margin and only the
    // bottom one is added. Without items the result is just the two margins.
    return y - rect.top() + contentsMargins().bottom();
}

// ---------------------------------------------------------------------------------------------
ProjectTreeContainerLabel::ProjectTreeContainerLabel(const QString &text, char32_t glyph, QWidget *parent)
    : QWidget(parent)
    , m_glyph(glyph)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setText(text);
}

void ProjectTreeContainerLabel::setText(const QString &text)
{
    m_text = text;
    setToolTip(viewerPlainToolTip(text));
    setAccessibleName(text);
    update();
}

// The height is the 16-px icon, a 2-px gap and one text line. The width stops at 120: a text 200
// px wide asks for 120 and is elided when painted at that width.
QSize ProjectTreeContainerLabel::sizeFor(const QString &text, const QFont &base)
{
    const QFontMetrics metrics(labelFont(base, 11, 600));
    return { std::min(120, metrics.horizontalAdvance(text)), 16 + 2 + metrics.height() };
}

// Sets the painter's font and pen and does not restore them, so a caller that draws more
// afterwards must set its own.
void ProjectTreeContainerLabel::paint(
    QPainter &painter, const QRect &box, const QString &text, char32_t glyph, const QFont &base)
{
    paintViewerMaterialGlyph(
        painter, QRectF(box.left() + (box.width() - 16) / 2.0, box.top(), 16, 16), glyph, scheme().onSurfaceVariant);
    const QFont font = labelFont(base, 11, 600);
    painter.setFont(font);
    painter.setPen(scheme().onSurface);
    const QFontMetrics metrics(font);
    // The 18 is the icon height plus the gap, as counted in sizeFor().
    const QRect textRect(box.left(), box.top() + 18, box.width(), metrics.height());
    painter.drawText(
        textRect, Qt::AlignHCenter | Qt::AlignVCenter, metrics.elidedText(text, Qt::ElideRight, box.width()));
}

QSize ProjectTreeContainerLabel::sizeHint() const
{
    return sizeFor(m_text, font());
}

QSize ProjectTreeContainerLabel::minimumSizeHint() const
{
    // The width may shrink to that of the icon, because the text is elided to whatever room is
    // left.
    return { 16, sizeHint().height() };
}

void ProjectTreeContainerLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paint(painter, rect(), m_text, m_glyph, font());
}

// ---------------------------------------------------------------------------------------------
ProjectTreeDecoratedBox::ProjectTreeDecoratedBox(QWidget *parent)
    : QWidget(parent)
    , m_layout(new QVBoxLayout(this))
    , m_look(this, 160, QEasingCurve::OutCubic)
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
}

void ProjectTreeDecoratedBox::setDecoration(const Decoration &decoration)
{
    if (m_decoration == decoration)
        return;
    m_decoration = decoration;
    // The radius is not part of the animated look; paintEvent reads it straight from the
    // decoration.
    m_look.setTarget({ decoration.fill, decoration.border, decoration.borderWidth, 0 });
}

ProjectTreeDecoratedBox::Decoration ProjectTreeDecoratedBox::photoDropDecoration(bool active)
{
    // The inactive decoration keeps the active one's radius, so the corners hold their shape while
    // the fill and border fade out.
    if (!active)
        return { .radius = 12 };
    return {
        .fill = withAlpha(scheme().primaryContainer, 0.6), .border = scheme().primary, .borderWidth = 2, .radius = 12
    };
}

void ProjectTreeDecoratedBox::paintEvent(QPaintEvent *)
{
    const ProjectTreeLook look = m_look.current();
    if (look.fill.alpha() == 0 && (look.borderWidth <= 0 || look.border.alpha() == 0))
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A stroke is centred on its path, so moving the path in by half the width keeps it inside the
    // widget: a 2-px border runs at 1 and covers 0 to 2.
    const double inset = look.borderWidth / 2;
    const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    painter.setBrush(look.fill);
    // Qt draws a pen of width 0 as a one-pixel line, so having no border needs Qt::NoPen.
    painter.setPen(look.borderWidth > 0 ? QPen(look.border, look.borderWidth) : QPen(Qt::NoPen));
    painter.drawRoundedRect(box, m_decoration.radius, m_decoration.radius);
}

// ---------------------------------------------------------------------------------------------
ProjectTreeSelectableTitle::ProjectTreeSelectableTitle(const QString &text, char32_t glyph, QWidget *parent)
    : QAbstractButton(parent)
    , m_glyph(glyph)
{
    // Checkable only to carry the selected state. The class overrides nextCheckState() to do
    // nothing, so a click emits clicked() and the selection waits for setSelected().
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setText(text);
    setToolTip(viewerPlainToolTip(text));
    setAccessibleName(text);
}

void ProjectTreeSelectableTitle::setSelected(bool selected)
{
    if (isChecked() != selected) {
        setChecked(selected);
        update();
    }
}

QSize ProjectTreeSelectableTitle::sizeHint() const
{
    // The extra 8 px are the 4 px on each side that paintEvent takes off again.
    return ProjectTreeContainerLabel::sizeFor(text(), font()) + QSize(8, 8);
}

QSize ProjectTreeSelectableTitle::minimumSizeHint() const
{
    return { 24, sizeHint().height() };
}

void ProjectTreeSelectableTitle::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isChecked()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(withAlpha(scheme().primary, 0.12));
        painter.drawRoundedRect(QRectF(rect()), 4, 4);
    }
    ProjectTreeContainerLabel::paint(painter, rect().adjusted(4, 4, -4, -4), text(), m_glyph, font());
}

// ---------------------------------------------------------------------------------------------
ProjectTreeNode::ProjectTreeNode(QWidget *title, bool expanded, QWidget *parent)
    : QWidget(parent)
    , m_title(title)
    , m_headerLayout(new QHBoxLayout)
    , m_body(new QWidget(this))
    , m_bodyLayout(new QVBoxLayout(m_body))
    , m_expanded(expanded)
    , m_look(this, 150, QEasingCurve::Linear)
{
    // The outer layout stacks the header row above the body. Adding the header layout to it hands
    // over that layout and places the title inside this node.
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 0, 2, 2);
    layout->setSpacing(0);
    m_headerLayout->setContentsMargins(2, 2, 2, 2);
    m_headerLayout->setSpacing(2);
    m_headerLayout->addWidget(title, 1, Qt::AlignVCenter);
    // Room for the expand icon, which the node paints.
    m_headerLayout->addSpacing(14);
    // The strut sets a minimum height of 38 px, which with the 2-px margins above and below makes
    // 42.
    m_headerLayout->addStrut(42 - 4);
    layout->addLayout(m_headerLayout);
    m_bodyLayout->setContentsMargins(0, 0, 0, 0);
    m_bodyLayout->setSpacing(0);
    layout->addWidget(m_body);
    m_body->setVisible(expanded);
}

QRect ProjectTreeNode::headerRect() const
{
    // Comes from the layout, so it is meaningful only once the node has been laid out. Painting
    // and hit testing both use it, which keeps the click area and the drawn header the same.
    return m_headerLayout->geometry();
}

void ProjectTreeNode::setExpanded(bool expanded)
{
    // An unchanged value emits no signal, so a listener that calls back with the same value causes
    // no loop.
    if (m_expanded == expanded)
        return;
    m_expanded = expanded;
    m_body->setVisible(expanded);
    update();
    // Emitted last, so listeners already see the new state and the body's new visibility.
    Q_EMIT expansionChanged(expanded);
}

void ProjectTreeNode::setHighlighted(bool highlighted)
{
    if (m_highlighted == highlighted)
        return;
    m_highlighted = highlighted;
    // Removing the highlight fades to the default look, which is transparent and has no border.
    m_look.setTarget(highlighted
            ? ProjectTreeLook { withAlpha(scheme().primaryContainer, 0.68), scheme().primary, 2, 0 }
            : ProjectTreeLook {});
}

void ProjectTreeNode::mousePressEvent(QMouseEvent *event)
{
    // Accepting keeps the press from reaching the parent widget, which may be an enclosing node.
    // Presses on the body or with other buttons are passed on.
    if (event->button() == Qt::LeftButton && headerRect().contains(event->position().toPoint()))
        event->accept();
    else
        event->ignore();
}

void ProjectTreeNode::mouseReleaseEvent(QMouseEvent *event)
{
    // Toggling waits for the release, so moving the pointer out of the header before letting go
    // changes nothing.
    if (event->button() == Qt::LeftButton && headerRect().contains(event->position().toPoint())) {
        event->accept();
        setExpanded(!m_expanded);
        return;
    }
    event->ignore();
}

void ProjectTreeNode::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ProjectTreeLook look = m_look.current();
    if (look.fill.alpha() > 0 || look.border.alpha() > 0) {
        painter.setPen(look.borderWidth > 0 ? QPen(look.border, look.borderWidth) : QPen(Qt::NoPen));
        painter.setBrush(look.fill);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 12, 12);
    }
    const QRect header = headerRect();
    // The icon is painted in the 14 px the constructor adds after the title, so the two sizes must
    // change together.
    const QRectF icon(header.right() - 2 - 14, header.center().y() - 7, 14, 14);
    paintViewerMaterialGlyph(painter, icon, m_expanded ? ProjectTreeGlyphs::expandLess : ProjectTreeGlyphs::expandMore,
        scheme().onSurfaceVariant);
}

// ---------------------------------------------------------------------------------------------
ProjectTreeCaptureTile::ProjectTreeCaptureTile(QString captureId, int thumbnailSize, Badge badge, QWidget *parent)
    : QAbstractButton(parent)
    , m_captureId(std::move(captureId))
    , m_size(thumbnailSize)
    , m_badge(badge)
    , m_look(this, 170, QEasingCurve::Linear)
{
    // Reads the member because the parameter has already been moved from.
    setObjectName(QStringLiteral("capture-") + m_captureId);
    setCheckable(true);
    setFixedSize(m_size + 6, m_size + 6);
    // Without tracking, Qt sends move events only while a button is held, and hover positions
    // would not be reported.
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
    // The 18-px badge starts at 3 + size - 16: for a 72-px thumbnail it runs from 59 to 77 in a
    // tile 78 px wide, so it still fits inside.
    if (badge != Badge::none) {
        m_badgeWidget
            = new BadgeWidget(badge == Badge::floorPlan ? ProjectTreeGlyphs::map : ProjectTreeGlyphs::addPhoto, this);
        // Overlapping the thumbnail's bottom-right corner by 2 px.
        m_badgeWidget->move(3 + m_size - 16, 3 + m_size - 16);
    }
}

void ProjectTreeCaptureTile::setThumbnail(QWidget *thumbnail)
{
    // The tile owns its thumbnail and destroys the old one first, so the argument must be a
    // different widget. Passing null just clears it.
    delete m_thumbnail;
    m_thumbnail = thumbnail;
    if (!thumbnail)
        return;
    thumbnail->setParent(this);
    thumbnail->setFixedSize(m_size, m_size);
    thumbnail->move(3, 3);
    QPainterPath corners;
    corners.addRoundedRect(QRectF(0, 0, m_size, m_size), 6, 6);
    // The mask is in the thumbnail's own coordinates and depends on the fixed size set above. It
    // cuts at whole pixels, so the corners are not antialiased.
    thumbnail->setMask(QRegion(corners.toFillPolygon().toPolygon()));
    // setParent() hides a widget, so it has to be shown again.
    thumbnail->show();
    // A newly added child is stacked above its siblings and would cover the badge.
    if (m_badgeWidget)
        m_badgeWidget->raise();
}

void ProjectTreeCaptureTile::setStates(bool selected, bool highlighted)
{
    if (m_selected == selected && m_highlighted == highlighted)
        return;
    m_selected = selected;
    m_highlighted = highlighted;
    setChecked(selected);
    // A highlight takes precedence over selection. The plain state keeps the accent colours at
    // alpha 0, so fading out changes their opacity and not their hue.
    if (highlighted)
        m_look.setTarget({ ViewerOvrikColors::indigoMist, ViewerOvrikColors::indigo, 2, 0.32 });
    else if (selected)
        m_look.setTarget({ ViewerOvrikColors::indigoMist, withAlpha(ViewerOvrikColors::indigo, 0.65), 1, 0 });
    else
        m_look.setTarget(
            { withAlpha(ViewerOvrikColors::indigoMist, 0), withAlpha(ViewerOvrikColors::indigo, 0), 0, 0 });
}

void ProjectTreeCaptureTile::setDragging(bool dragging)
{
    if (m_dragging == dragging)
        return;
    m_dragging = dragging;
    if (dragging) {
        // The effect covers the thumbnail and badge too, since it applies to the widget with its
        // children. The tile takes ownership of it, and setting null deletes it.
        auto *effect = new QGraphicsOpacityEffect(this);
        effect->setOpacity(0.42);
        setGraphicsEffect(effect);
    } else {
        setGraphicsEffect(nullptr);
    }
}

void ProjectTreeCaptureTile::paintEvent(QPaintEvent *)
{
    const ProjectTreeLook look = m_look.current();
    if (look.fill.alpha() == 0 && look.border.alpha() == 0 && look.glow <= 0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect());
    if (look.glow > 0) {
        // The glow: a few widening strokes of the accent at falling strength.
        painter.setBrush(Qt::NoBrush);
        // Goes from the widest stroke to the narrowest so the stronger ones lie on top. At glow
        // 0.32 the widths 6, 4 and 2 get alphas of 0.08, about 0.11 and 0.16.
        for (int i = 3; i >= 1; --i) {
            painter.setPen(QPen(withAlpha(ViewerOvrikColors::indigo, look.glow / (i + 1)), i * 2));
            painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), 10, 10);
        }
    }
    painter.setBrush(look.fill);
    painter.setPen(look.borderWidth > 0 ? QPen(look.border, look.borderWidth) : QPen(Qt::NoPen));
    // At least half a pixel of inset remains even when there is no border.
    const double inset = std::max(0.5, look.borderWidth / 2);
    painter.drawRoundedRect(box.adjusted(inset, inset, -inset, -inset), 10, 10);
}

void ProjectTreeCaptureTile::mousePressEvent(QMouseEvent *event)
{
    // The button base class is bypassed on purpose of the drag: the press position is only
    // remembered here, and whether it becomes a click or a drag is decided later.
    if (event->button() == Qt::LeftButton) {
        m_pressPosition = event->position().toPoint();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void ProjectTreeCaptureTile::mouseMoveEvent(QMouseEvent *event)
{
    // The distance is the sum of the horizontal and vertical moves: with a threshold of 10, a move
    // of 6 and 4 starts the drag.
    if (m_pressPosition && m_draggable && (event->buttons() & Qt::LeftButton)
        && (event->position().toPoint() - *m_pressPosition).manhattanLength() >= QApplication::startDragDistance()) {
        // Cleared before the signal, so the same press can neither request a second drag nor end
        // as a click.
        m_pressPosition.reset();
        Q_EMIT dragRequested();
        return;
    }
    // Hover is not reported while the left button is down, including a press that has not yet
    // moved far enough to drag.
    if (!(event->buttons() & Qt::LeftButton))
        Q_EMIT hovered(event->globalPosition().toPoint());
}

void ProjectTreeCaptureTile::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && m_pressPosition) {
        m_pressPosition.reset();
        // The release must be inside the tile to count as a click. The false argument is fixed and
        // does not tell the selected state.
        if (rect().contains(event->position().toPoint()))
            Q_EMIT clicked(false);
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void ProjectTreeCaptureTile::enterEvent(QEnterEvent *event)
{
    // Reports hover at once on entry, without waiting for the first move inside the tile.
    Q_EMIT hovered(event->globalPosition().toPoint());
}

void ProjectTreeCaptureTile::leaveEvent(QEvent *)
{
    Q_EMIT left();
}

void ProjectTreeCaptureTile::contextMenuEvent(QContextMenuEvent *event)
{
    // Accepting keeps the event from reaching the parent widgets as well.
    event->accept();
    Q_EMIT contextMenuRequested(event->globalPos());
}

// ---------------------------------------------------------------------------------------------
ProjectTreeFloorButton::ProjectTreeFloorButton(
    char32_t glyph, const QString &name, const QString &label, QWidget *parent)
    : QAbstractButton(parent)
    , m_glyph(glyph)
    , m_label(label)
    , m_look(this, 160, QEasingCurve::Linear)
{
    setCheckable(true);
    setFixedSize(46, 46);
    // The button is not visible yet, so this initial look applies at once and does not fade in.
    m_look.setTarget({ scheme().surface, scheme().outlineVariant, 1, 0 });
    setToolTip(viewerPlainToolTip(name));
    setAccessibleName(name);
    setText(label);
    setCursor(Qt::PointingHandCursor);
}

void ProjectTreeFloorButton::setSelected(bool selected)
{
    if (isChecked() == selected)
        return;
    setChecked(selected);
    // Both looks have a border of at least 1 px, which is why paintEvent needs no branch for a
    // missing one.
    m_look.setTarget(selected ? ProjectTreeLook { scheme().primaryContainer, scheme().primary, 1.5, 0 }
                              : ProjectTreeLook { scheme().surface, scheme().outlineVariant, 1, 0 });
}

void ProjectTreeFloorButton::paintEvent(QPaintEvent *)
{
    const PelvarColorScheme &colors = scheme();
    const bool selected = isChecked();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ProjectTreeLook look = m_look.current();
    const double inset = look.borderWidth / 2;
    painter.setPen(QPen(look.border, look.borderWidth));
    painter.setBrush(look.fill);
    painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), 11, 11);

    // Text and icon colour follow the checked state at once, while the fill and border behind them
    // are still changing.
    const QColor foreground = selected ? colors.primary : colors.onSurfaceVariant;
    const QFont font = labelFont(this->font(), 10, selected ? 800 : 600);
    const QFontMetrics metrics(font);
    // Icon, 1-px gap and text line are centred as one block. With a 12-px line the block is 30
    // high, so the icon starts at 8 and the text at 26.
    const double contentHeight = 17 + 1 + metrics.height();
    const double top = (height() - contentHeight) / 2;
    paintViewerMaterialGlyph(painter, QRectF((width() - 17) / 2.0, top, 17, 17), m_glyph, foreground);
    painter.setFont(font);
    painter.setPen(foreground);
    const QRect textRect(2, int(top + 18), width() - 4, metrics.height());
    painter.drawText(textRect, Qt::AlignCenter, metrics.elidedText(m_label, Qt::ElideRight, textRect.width()));
}
