#include "theme/viewer_ovrik_style.h"

#include "theme/viewer_keyboard_focus.h"

#include "theme/viewer_ovrik_blur.h"
#include "theme/viewer_ovrik_fields.h"
#include "theme/viewer_ovrik_theme.h"
#include "theme/viewer_ovrik_toolkit_defaults.h"
#include "theme/viewer_window_translucency.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QStyleFactory>
#include <QStyleOption>
#include <QtMath>

#include <algorithm>

using namespace viewer_ovrik_defaults;

namespace {

// The text of a non-editable combo box is drawn 1 px inside its edit field; an editor keeps 2 px.
constexpr int comboLabelInset = 1;
constexpr int editorInset = 2;

// The drop shadow of a menu at its elevation: the menu's shape moved down by half the elevation and
// blurred by a box-shadow radius of the elevation.
struct MenuShadow
{
    double offset = 0;
    double sigma = 0;
};

MenuShadow menuShadow(const PelvarMenuTheme &menu)
{
    return {menu.elevation / 2, viewerOvrikBlurSigma(menu.elevation)};
}

// Room around a translucent drop-down pop-up for its shadow: none above (the shadow falls down), the
// blur's reach at the sides and the offset plus that reach below.
QMargins dropDownShadowMargins(const PelvarMenuTheme &menu)
{
    const MenuShadow shadow = menuShadow(menu);
    if (shadow.sigma <= 0)
        return {};
    const int reach = qCeil(2 * shadow.sigma);
    return {reach, 0, reach, qCeil(shadow.offset) + reach};
}

// Gives a translucent drop-down pop-up the room for its shadow each time it opens. The combo box sets
// the pop-up's geometry before showing it, counting the pop-up's top and bottom margins in its height
// but not its side margins; the pop-up grows by what that geometry lacks, so the menu keeps the
// combo box's width and place.
class DropDownShadowRoom : public QObject
{
public:
    DropDownShadowRoom(QMargins margins, QObject *parent)
        : QObject(parent)
        , m_margins(margins)
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *popup = qobject_cast<QWidget *>(watched);
        if (event->type() == QEvent::Show && popup && popup->testAttribute(Qt::WA_TranslucentBackground)) {
            // Grow first, then take the margins: the other order squeezes the list for a moment, which
            // shows the pop-up's scroll arrows, and they stay.
            const QMargins counted = popup->contentsMargins();
            popup->setGeometry(popup->geometry().adjusted(-m_margins.left(), counted.top() - m_margins.top(),
                m_margins.right(), m_margins.bottom() - counted.bottom()));
            popup->setContentsMargins(m_margins);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QMargins m_margins;
};

// A drop-down inside a scrolling page takes the wheel only while it has focus; otherwise the wheel
// goes on to the page, which scrolls.
class DropDownWheelGate : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *box = qobject_cast<QComboBox *>(watched);
        if (event->type() != QEvent::Wheel || !box || box->hasFocus())
            return QObject::eventFilter(watched, event);
        for (QWidget *up = box->parentWidget(); up; up = up->isWindow() ? nullptr : up->parentWidget()) {
            if (qobject_cast<QAbstractScrollArea *>(up)) {
                event->ignore();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

// The pop-up window of a drop-down, painted as the theme's menu: over its shadow where the window is
// translucent, edge to edge with square corners where it is not.
void drawDropDownPopup(
    const PelvarMenuTheme &menu, const QStyleOption *option, QPainter *painter, const QWidget *widget)
{
    // Rounded only where the pop-up window can be translucent; square otherwise.
    const bool translucent = viewerTranslucentWindowsSupported();
    const double radius = translucent ? menu.radius : 0.0;
    const double edge = menu.side.width > 0 ? double(qRound(menu.side.width)) : 0.0;
    const QRectF menuRect = translucent && widget ? QRectF(option->rect.marginsRemoved(widget->contentsMargins()))
                                                  : QRectF(option->rect);
    const QRectF box = menuRect.adjusted(edge / 2, edge / 2, -edge / 2, -edge / 2);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // A translucent window starts clear; an opaque one starts as the menu, so that a translucent
    // border blends with the menu's colour rather than with black.
    painter->setCompositionMode(QPainter::CompositionMode_Source);
    painter->fillRect(option->rect, radius > 0 ? QColor(Qt::transparent) : menu.backgroundColor);
    painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
    const MenuShadow shadow = menuShadow(menu);
    if (translucent && shadow.sigma > 0 && menu.shadowColor.alpha() > 0) {
        const QRectF cast = menuRect.translated(0, shadow.offset);
        viewerOvrikBlurredLayer(*painter, cast, shadow.sigma, [&](QPainter &layer) {
            layer.setPen(Qt::NoPen);
            layer.setBrush(menu.shadowColor);
            layer.drawRoundedRect(cast, radius, radius);
        }).draw(*painter);
    }
    painter->setPen(edge > 0 ? QPen(menu.side.color, edge) : QPen(Qt::NoPen));
    painter->setBrush(menu.backgroundColor);
    painter->drawRoundedRect(box, std::max(0.0, radius - edge / 2), std::max(0.0, radius - edge / 2));
    painter->restore();
}

} // namespace

ViewerOvrikStyle::ViewerOvrikStyle(PelvarThemeData theme)
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
    , m_theme(std::move(theme))
{
}

int ViewerOvrikStyle::styleHint(
    StyleHint hint, const QStyleOption *option, const QWidget *widget, QStyleHintReturn *returnData) const
{
    if (hint == SH_ToolTip_WakeUpDelay && m_theme.tooltipTheme)
        return int(m_theme.tooltipTheme->waitDuration.count());
    // A drop-down's pop-up is painted as the menu (PE_PanelMenu), without a frame of its own.
    if (hint == SH_ComboBox_PopupFrameStyle && m_theme.menuTheme)
        return QFrame::NoFrame;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

QIcon ViewerOvrikStyle::standardIcon(StandardPixmap standardIcon, const QStyleOption *option, const QWidget *widget) const
{
    // Only the direction of the option tells apart the icons of one pixmap (arrows); the widget does not.
    const bool rightToLeft
        = option ? option->direction == Qt::RightToLeft : QGuiApplication::layoutDirection() == Qt::RightToLeft;
    const std::pair<int, bool> key(int(standardIcon), rightToLeft);
    auto found = m_standardIcons.constFind(key);
    if (found == m_standardIcons.constEnd())
        found = m_standardIcons.insert(key, QProxyStyle::standardIcon(standardIcon, option, widget));
    return *found;
}

int ViewerOvrikStyle::pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const
{
    switch (metric) {
    case PM_SmallIconSize:
    case PM_ButtonIconSize:
        return qRound(m_theme.iconTheme.size);
    case PM_ToolBarIconSize:
        return iconButtonIconSize;
    case PM_IndicatorWidth:
    case PM_IndicatorHeight:
        return checkBoxSize;
    case PM_ExclusiveIndicatorWidth:
    case PM_ExclusiveIndicatorHeight:
        return radioSize;
    case PM_ToolTipLabelFrameWidth:
        // Tooltips are drawn by the style sheet, without a frame.
        return m_theme.tooltipTheme ? 0 : QProxyStyle::pixelMetric(metric, option, widget);
    case PM_SpinBoxFrameWidth:
        // A field's border lies inside its content padding.
        return m_theme.inputDecorationTheme ? 0 : QProxyStyle::pixelMetric(metric, option, widget);
    default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

void ViewerOvrikStyle::drawPrimitive(
    PrimitiveElement element, const QStyleOption *option, QPainter *painter, const QWidget *widget) const
{
    switch (element) {
    case PE_IndicatorCheckBox:
        drawCheckBox(option, painter);
        return;
    case PE_IndicatorRadioButton:
        drawRadioButton(option, painter);
        return;
    case PE_PanelMenu:
        if (m_theme.menuTheme && widget && widget->inherits("QComboBoxPrivateContainer")) {
            drawDropDownPopup(*m_theme.menuTheme, option, painter, widget);
            return;
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    case PE_PanelLineEdit:
        // The frameless editor of a combo or spin box lies on the field the box draws.
        if (m_theme.inputDecorationTheme && widget && widget->parentWidget()
            && (qobject_cast<const QComboBox *>(widget->parentWidget())
                || qobject_cast<const QAbstractSpinBox *>(widget->parentWidget()))) {
            const auto *frame = qstyleoption_cast<const QStyleOptionFrame *>(option);
            if (frame && frame->lineWidth == 0)
                return;
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    default:
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
}

ViewerOvrikFieldMetrics ViewerOvrikStyle::fieldMetrics() const
{
    return ViewerOvrikFieldMetrics::of(*m_theme.inputDecorationTheme, viewerOvrikFieldTextStyle(m_theme));
}

bool ViewerOvrikStyle::drawsField(ComplexControl control, const QStyleOption *option) const
{
    if (!m_theme.inputDecorationTheme)
        return false;
    if (control == CC_ComboBox) {
        const auto *combo = qstyleoption_cast<const QStyleOptionComboBox *>(option);
        return combo && combo->frame;
    }
    if (control == CC_SpinBox) {
        const auto *spin = qstyleoption_cast<const QStyleOptionSpinBox *>(option);
        return spin && spin->frame;
    }
    return false;
}

void ViewerOvrikStyle::drawComplexControl(
    ComplexControl control, const QStyleOptionComplex *option, QPainter *painter, const QWidget *widget) const
{
    if (!drawsField(control, option)) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    drawField(option, widget, painter);
    const bool enabled = option->state & State_Enabled;
    if (control == CC_ComboBox) {
        drawChevron(subControlRect(control, option, SC_ComboBoxArrow, widget), true, enabled, painter);
        return;
    }
    // Under a style sheet the step buttons are laid out by the sheet; draw the chevrons where it put them.
    const QStyle *layout = widget ? widget->style() : this;
    const auto *spin = qstyleoption_cast<const QStyleOptionSpinBox *>(option);
    drawChevron(layout->subControlRect(control, option, SC_SpinBoxUp, widget), false,
        enabled && (spin->stepEnabled & QAbstractSpinBox::StepUpEnabled), painter);
    drawChevron(layout->subControlRect(control, option, SC_SpinBoxDown, widget), true,
        enabled && (spin->stepEnabled & QAbstractSpinBox::StepDownEnabled), painter);
}

QRect ViewerOvrikStyle::subControlRect(
    ComplexControl control, const QStyleOptionComplex *option, SubControl subControl, const QWidget *widget) const
{
    if (!drawsField(control, option))
        return QProxyStyle::subControlRect(control, option, subControl, widget);
    const PelvarInputDecorationTheme &input = *m_theme.inputDecorationTheme;
    const ViewerOvrikFieldMetrics metrics = fieldMetrics();
    const int edge = qRound(viewerOvrikFieldBorder(input, ViewerOvrikFieldState::enabled)
                                .value_or(PelvarBorderSide{Qt::transparent, 0})
                                .width);
    const QRect r = option->rect;
    const int buttonWidth = qRound(metrics.buttonWidth);
    const QRect buttons(r.right() - buttonWidth + 1, r.top(), buttonWidth, r.height());
    auto editField = [&](int inset) {
        return QRect(r.left() + qRound(metrics.padding.left) - inset, r.top() + edge,
            r.width() - qRound(metrics.padding.left) + inset - buttonWidth, r.height() - 2 * edge);
    };
    if (control == CC_ComboBox) {
        switch (subControl) {
        case SC_ComboBoxFrame:
            return r;
        case SC_ComboBoxArrow:
            return buttons;
        case SC_ComboBoxEditField: {
            const auto *combo = qstyleoption_cast<const QStyleOptionComboBox *>(option);
            return editField(combo->editable ? editorInset : comboLabelInset);
        }
        default:
            return QProxyStyle::subControlRect(control, option, subControl, widget);
        }
    }
    switch (subControl) {
    case SC_SpinBoxFrame:
        return r;
    case SC_SpinBoxUp:
        return buttons.adjusted(0, 0, 0, -(r.height() - r.height() / 2));
    case SC_SpinBoxDown:
        return buttons.adjusted(0, r.height() / 2, 0, 0);
    case SC_SpinBoxEditField:
        return editField(editorInset);
    default:
        return QProxyStyle::subControlRect(control, option, subControl, widget);
    }
}

QSize ViewerOvrikStyle::sizeFromContents(
    ContentsType type, const QStyleOption *option, const QSize &contentsSize, const QWidget *widget) const
{
    const ComplexControl control = type == CT_ComboBox ? CC_ComboBox : CC_SpinBox;
    if ((type != CT_ComboBox && type != CT_SpinBox) || !drawsField(control, option))
        return QProxyStyle::sizeFromContents(type, option, contentsSize, widget);
    const ViewerOvrikFieldMetrics metrics = fieldMetrics();
    const int width = contentsSize.width() + qRound(metrics.padding.left) + qRound(metrics.buttonWidth);
    return {width, std::max(qRound(metrics.height), contentsSize.height())};
}

void ViewerOvrikStyle::drawField(const QStyleOption *option, const QWidget *widget, QPainter *painter) const
{
    const PelvarInputDecorationTheme &input = *m_theme.inputDecorationTheme;
    const bool error = widget && widget->property(viewerInputErrorProperty).toBool();
    ViewerOvrikFieldState state = ViewerOvrikFieldState::enabled;
    if (!(option->state & State_Enabled))
        state = ViewerOvrikFieldState::disabled;
    else if (option->state & State_HasFocus)
        state = error ? ViewerOvrikFieldState::focusedError : ViewerOvrikFieldState::focused;
    else if (error)
        state = ViewerOvrikFieldState::error;
    const std::optional<PelvarBorderSide> side = viewerOvrikFieldBorder(input, state);
    const double width = side ? double(qRound(side->width)) : 0.0;
    const double half = width / 2;
    const double radius = std::max(0.0, input.borderRadius - half);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(width > 0 ? QPen(side->color, width) : QPen(Qt::NoPen));
    painter->setBrush(input.filled ? QBrush(input.fillColor) : QBrush(Qt::NoBrush));
    painter->drawRoundedRect(QRectF(option->rect).adjusted(half, half, -half, -half), radius, radius);
    painter->restore();
}

void ViewerOvrikStyle::drawChevron(const QRect &rect, bool down, bool enabled, QPainter *painter) const
{
    if (rect.isEmpty())
        return;
    const PelvarColorScheme &s = m_theme.colorScheme;
    const QColor color = enabled ? s.onSurfaceVariant : withOpacity(s.onSurface, disabledOpacity);
    const QPointF c = QRectF(rect).center();
    const double halfWidth = 4;
    const double rise = down ? 2 : -2;
    QPainterPath chevron;
    chevron.moveTo(c.x() - halfWidth, c.y() - rise);
    chevron.lineTo(c.x(), c.y() + rise);
    chevron.lineTo(c.x() + halfWidth, c.y() - rise);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(color, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter->setBrush(Qt::NoBrush);
    painter->drawPath(chevron);
    painter->restore();
}

void ViewerOvrikStyle::drawCheckBox(const QStyleOption *option, QPainter *painter) const
{
    const PelvarColorScheme &s = m_theme.colorScheme;
    const bool enabled = option->state & State_Enabled;
    const bool on = option->state & State_On;
    const bool partial = option->state & State_NoChange;
    const double radius = m_theme.checkboxTheme ? m_theme.checkboxTheme->radius : checkBoxRadius;
    const QRectF box = QRectF(0, 0, checkBoxSize, checkBoxSize)
                           .translated(QRectF(option->rect).center() - QPointF(checkBoxSize / 2.0, checkBoxSize / 2.0));

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (on || partial) {
        // A selected box is filled and has no border; its mark is in onPrimary.
        const QColor fill = !enabled ? withOpacity(s.onSurface, disabledOpacity)
                                     : (m_theme.checkboxTheme && m_theme.checkboxTheme->selectedFillColor
                                             ? *m_theme.checkboxTheme->selectedFillColor
                                             : s.primary);
        painter->setPen(Qt::NoPen);
        painter->setBrush(fill);
        painter->drawRoundedRect(box, radius, radius);
        QPen mark(enabled ? s.onPrimary : s.surface, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter->setPen(mark);
        painter->setBrush(Qt::NoBrush);
        if (partial) {
            painter->drawLine(
                QPointF(box.left() + 4.5, box.center().y()), QPointF(box.right() - 4.5, box.center().y()));
        } else {
            QPainterPath check;
            check.moveTo(box.left() + 4.2, box.top() + 9.2);
            check.lineTo(box.left() + 7.6, box.top() + 12.6);
            check.lineTo(box.left() + 13.8, box.top() + 5.6);
            painter->drawPath(check);
        }
    } else {
        const PelvarBorderSide side
            = m_theme.checkboxTheme ? m_theme.checkboxTheme->side : PelvarBorderSide{s.onSurfaceVariant, 2};
        const QColor color = enabled ? side.color : withOpacity(s.onSurface, disabledOpacity);
        const double half = side.width / 2;
        painter->setPen(QPen(color, side.width));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(
            box.adjusted(half, half, -half, -half), std::max(0.0, radius - half), std::max(0.0, radius - half));
    }
    painter->restore();
}

void ViewerOvrikStyle::drawRadioButton(const QStyleOption *option, QPainter *painter) const
{
    const PelvarColorScheme &s = m_theme.colorScheme;
    const bool enabled = option->state & State_Enabled;
    const bool on = option->state & State_On;
    QColor color = on ? (m_theme.radioTheme ? m_theme.radioTheme->selectedFillColor : s.primary)
                      : (m_theme.radioTheme ? m_theme.radioTheme->unselectedFillColor : s.onSurfaceVariant);
    if (!enabled)
        color = withOpacity(s.onSurface, disabledOpacity);
    const QPointF centre = QRectF(option->rect).center();

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(color, 2));
    painter->setBrush(Qt::NoBrush);
    painter->drawEllipse(centre, radioSize / 2.0 - 1, radioSize / 2.0 - 1);
    if (on) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(color);
        painter->drawEllipse(centre, 5, 5);
    }
    painter->restore();
}

void ViewerOvrikStyle::polish(QWidget *widget)
{
    QProxyStyle::polish(widget);
    // The application's style sheet reads this when it polishes the widget, after the style has.
    if (qobject_cast<QAbstractItemView *>(widget))
        widget->setProperty(viewerFloatingListProperty, widget->isWindow());
    // A wheel passing over a drop-down neither focuses it nor, inside a scrolling page, changes it.
    if (auto *box = qobject_cast<QComboBox *>(widget)) {
        if (box->focusPolicy() == Qt::WheelFocus)
            box->setFocusPolicy(Qt::StrongFocus);
        const QString name = QStringLiteral("viewer-drop-down-wheel-gate");
        auto *gate = findChild<QObject *>(name, Qt::FindDirectChildrenOnly);
        if (!gate) {
            gate = new DropDownWheelGate(this);
            gate->setObjectName(name);
        }
        box->removeEventFilter(gate);
        box->installEventFilter(gate);
    }
    // Rounded pop-ups need a translucent window for their corners; where the platform cannot show one,
    // the style sheet squares their corners instead (see applyViewerOvrikTheme).
    if (isRoundedPopup(widget) && viewerTranslucentWindowsSupported()) {
        widget->setAttribute(Qt::WA_TranslucentBackground);
        if (m_theme.menuTheme && widget->inherits("QComboBoxPrivateContainer")) {
            const QString name = QStringLiteral("viewer-drop-down-shadow-room");
            auto *room = findChild<QObject *>(name, Qt::FindDirectChildrenOnly);
            if (!room) {
                room = new DropDownShadowRoom(dropDownShadowMargins(*m_theme.menuTheme), this);
                room->setObjectName(name);
            }
            widget->removeEventFilter(room);
            widget->installEventFilter(room);
        }
    }
}

bool ViewerOvrikStyle::isRoundedPopup(const QWidget *widget)
{
    return qobject_cast<const QMenu *>(widget) || widget->inherits("QTipLabel")
        || widget->inherits("QComboBoxPrivateContainer");
}

namespace {

std::optional<PelvarThemeData> &appliedTheme()
{
    static std::optional<PelvarThemeData> theme;
    return theme;
}

} // namespace

void applyViewerOvrikTheme(QApplication &app, const PelvarThemeData &theme)
{
    appliedTheme() = theme;
    app.setStyle(new ViewerOvrikStyle(theme));
    app.setPalette(viewerOvrikPalette(theme));
    if (theme.textTheme.bodyMedium)
        app.setFont(theme.textTheme.bodyMedium->font());
    QString sheet = viewerOvrikStyleSheet(theme);
    if (!viewerTranslucentWindowsSupported())
        sheet += QStringLiteral("QMenu, QToolTip { border-radius: 0px; }\n");
    app.setStyleSheet(sheet);
    installViewerKeyboardFocus(app);
}

const PelvarThemeData &viewerOvrikTheme()
{
    std::optional<PelvarThemeData> &theme = appliedTheme();
    if (!theme)
        theme = buildViewerOvrikTheme(PelvarBrightness::light);
    return *theme;
}
