/*
 * Draws a row of tabs and rebuilds it whole on each setValues call. makeTab assembles one TabFrame
 * with its icon, title, optional dot and close button; its handlers hold only the tab's index and
 * look up the current values when they fire. A choice or a close goes out through the owner's
 * callbacks, and the strip changes its own selection only when new values come in. Since a rebuild
 * replaces the widgets, setValues carries the focus over by key and, when needed, schedules
 * revealSelected for after the layout.
 */
#include "src/workspace/viewer_workspace_tabs.h"

#include "theme/viewer_keyboard_focus.h"
#include "theme/viewer_material_icon.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_ovrik_theme.h"
#include "theme/viewer_plain_tool_tip.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>

namespace {

constexpr int tabHeight = 44;
constexpr int tabMinWidth = 144;
constexpr int tabMaxWidth = 238;
constexpr double tabRadius = 12;
constexpr int underlineHeight = 2;
constexpr int tabIconSize = 17;
constexpr int closeIconSize = 16;
constexpr char32_t folderGlyph = 0xE2C7; // folder, outlined
constexpr char32_t imageGlyph = 0xE3F4; // image, outlined

// A raised tab: rounded top corners, a thin outline, and in the selected tab the underline in the
// primary colour. The strip paints nothing of its own, so the tabs stand on the backdrop.
class TabFrame : public QWidget
{
public:
    TabFrame(bool selected)
        : m_selected(selected)
    {
        setFocusPolicy(Qt::StrongFocus);
    }

    std::function<void()> onClick;
    // Left and Right (Up and Down too) choose the tab before or after this one.
    std::function<void(int)> onStep;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        const int key = event->key();
        // The keypad flag is let through because the numeric Enter key carries it. With Ctrl, Alt
        // or Shift held, the key goes to the base class, so shortcuts are not taken for a choice.
        if (event->modifiers() & ~Qt::KeypadModifier) {
            QWidget::keyPressEvent(event);
            return;
        }
        if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) && onClick) {
            // A held key selects once; its repeats are swallowed here rather than passed on to the
            // parent.
            if (!event->isAutoRepeat())
                onClick();
            return;
        }
        // Left and Up give -1, Right and Down give 1, and other keys give 0, which falls through
        // to the base class.
        const int step = key == Qt::Key_Left || key == Qt::Key_Up ? -1 : key == Qt::Key_Right || key == Qt::Key_Down ? 1 : 0;
        if (step != 0 && onStep) {
            onStep(step);
            return;
        }
        QWidget::keyPressEvent(event);
    }

    void mousePressEvent(QMouseEvent *event) override
    {
        // Selection happens on press, not on release. The callback may rebuild the strip while
        // this frame is still handling the event; setValues therefore deletes the old row later,
        // and the base call below still has a living object.
        if (event->button() == Qt::LeftButton && onClick)
            onClick();
        QWidget::mousePressEvent(event);
    }

    void paintEvent(QPaintEvent *) override
    {
        const PelvarThemeData &theme = viewerOvrikTheme();
        const PelvarColorScheme &s = theme.colorScheme;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A pen one pixel wide is centred on its path, so the half-pixel inset puts the left, top
        // and right outlines on whole pixels. The bottom is not inset, so the tab reaches the
        // lower edge.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, 0);
        QPainterPath shape;
        shape.moveTo(box.bottomLeft());
        shape.lineTo(box.left(), box.top() + tabRadius);
        // Angles run counter-clockwise from three o'clock: this arc starts at 180 (left) and
        // sweeps -90 to the top. The second starts at 90 (top) and ends at the right side.
        shape.arcTo(QRectF(box.left(), box.top(), 2 * tabRadius, 2 * tabRadius), 180, -90);
        shape.lineTo(box.right() - tabRadius, box.top());
        shape.arcTo(QRectF(box.right() - 2 * tabRadius, box.top(), 2 * tabRadius, 2 * tabRadius), 90, -90);
        shape.lineTo(box.bottomRight());
        const QColor fill = m_selected
            ? s.surface
            : ViewerOvrikColors::panel(
                ViewerOvrikColors::isDark(theme) ? PelvarBrightness::dark : PelvarBrightness::light);
        painter.fillPath(shape, fill);
        painter.setPen(QPen(s.outlineVariant.isValid() ? s.outlineVariant : s.outline, 1));
        // The path is left open between the bottom corners: filling closes it implicitly, but
        // stroking does not, so no line is drawn along the bottom.
        painter.drawPath(shape);
        if (m_selected)
            painter.fillRect(QRectF(0, height() - underlineHeight, width(), underlineHeight), s.primary);
    }

private:
    bool m_selected;
};

// A glyph of the icon font at a fixed size.
class GlyphLabel : public QWidget
{
public:
    GlyphLabel(char32_t glyph, QColor color, int size, QWidget *parent)
        : QWidget(parent)
        , m_glyph(glyph)
        , m_color(std::move(color))
    {
        setFixedSize(size, size);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        paintViewerMaterialGlyph(painter, QRectF(rect()), m_glyph, m_color, ViewerMaterialIconFamily::outlined);
    }

private:
    char32_t m_glyph;
    QColor m_color;
};

QWidget *makeTab(const ViewerWorkspaceTab &tab, bool selected, QWidget *parent, std::function<void()> select,
    std::function<void()> close, std::function<void(int)> step)
{
    const PelvarColorScheme &s = viewerOvrikTheme().colorScheme;
    const QColor muted = s.onSurfaceVariant.isValid() ? s.onSurfaceVariant : s.onSurface;
    auto *frame = new TabFrame(selected);
    frame->setParent(parent);
    frame->setObjectName(QStringLiteral("viewer-tab-") + tab.id);
    frame->onClick = std::move(select);
    frame->onStep = std::move(step);
    frame->setFixedHeight(tabHeight);
    frame->setMinimumWidth(tabMinWidth);
    frame->setMaximumWidth(tabMaxWidth);
    frame->setProperty("selected", selected);
    // The dot for unsaved changes is purely visual, so the accessible name says it in words.
    frame->setAccessibleName(tab.isDirty ? tab.title + QStringLiteral(", neshranjene spremembe") : tab.title);
    frame->setToolTip(viewerPlainToolTip(tab.title));

    auto *layout = new QHBoxLayout(frame);
    // The bottom margin keeps the children clear of the underline that TabFrame paints there.
    layout->setContentsMargins(12, 0, 4, underlineHeight);
    layout->setSpacing(8);
    auto *icon
        = new GlyphLabel(tab.isPackage ? folderGlyph : imageGlyph, selected ? s.primary : muted, tabIconSize, frame);
    icon->setObjectName(QStringLiteral("viewer-tab-icon"));
    layout->addWidget(icon);

    auto *title = new QLabel(frame);
    title->setTextFormat(Qt::PlainText);
    title->setObjectName(QStringLiteral("viewer-tab-title"));
    QFont font = title->font();
    font.setWeight(selected ? QFont::DemiBold : QFont::Normal);
    title->setFont(font);
    QPalette palette = title->palette();
    palette.setColor(QPalette::WindowText, s.onSurface);
    title->setPalette(palette);
    // The text is shortened once, for the widest tab: 238 - 100 leaves 138 pixels, the rest being
    // room for icon, margins, gaps, dot and close button. The tooltip keeps the whole title.
    title->setText(title->fontMetrics().elidedText(tab.title, Qt::ElideRight, tabMaxWidth - 100));
    layout->addWidget(title, 1);

    if (tab.isDirty) {
        auto *dot = new QLabel(frame);
        dot->setObjectName(QStringLiteral("viewer-tab-dirty-dot"));
        dot->setFixedSize(7, 7);
        dot->setStyleSheet(QStringLiteral("background: %1; border-radius: 3px;").arg(s.primary.name()));
        layout->addSpacing(-2);
        layout->addWidget(dot);
    }

    auto *closeButton = new QToolButton(frame);
    closeButton->setObjectName(QStringLiteral("viewer-tab-close-") + tab.id);
    closeButton->setToolTip(QStringLiteral("Zapri ") + tab.title);
    closeButton->setIcon(viewerMaterialIcon(viewerCloseGlyph, muted, withOpacity(s.onSurface, 0.38)));
    closeButton->setIconSize(QSize(closeIconSize, closeIconSize));
    closeButton->setFixedSize(30, 36);
    closeButton->setAutoRaise(true);
    // A bare glyph: the tab is the surface.
    closeButton->setStyleSheet(QStringLiteral("QToolButton { background: transparent; border: none; padding: 0px; }"
                                              "QToolButton:hover { background: %1; border-radius: 8px; }")
                                   .arg(QStringLiteral("rgba(%1, %2, %3, %4)")
                                            .arg(s.onSurface.red())
                                            .arg(s.onSurface.green())
                                            .arg(s.onSurface.blue())
                                            .arg(20)));
    // With the frame as context, the connection ends when the frame is destroyed.
    QObject::connect(closeButton, &QToolButton::clicked, frame, std::move(close));
    layout->addWidget(closeButton);
    return frame;
}

} // namespace

ViewerWorkspaceTabs::ViewerWorkspaceTabs(QWidget *parent) : QScrollArea(parent)
{
    setObjectName(QStringLiteral("viewer-project-tabs"));
    // The row follows the viewport's width but does not shrink below its layout's minimum. Five
    // tabs need 5 * 144 + 4 * 2 = 728 pixels; in a narrower viewport the scroll bar appears.
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // No band of its own: the strip, its viewport and its row are transparent.
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    // Room for the scroll bar is reserved even while it is hidden, so its appearance neither
    // covers the tabs nor changes the strip's height.
    setFixedHeight(tabHeight + horizontalScrollBar()->sizeHint().height());
}

void ViewerWorkspaceTabs::setValues(Values values)
{
    // An index outside the list counts as no selection and gives an empty id.
    const auto selectedId = [](const Values &v) {
        return v.selectedIndex >= 0 && v.selectedIndex < v.tabs.size() ? v.tabs[v.selectedIndex].id : QString();
    };
    // This has to be worked out before m_values is overwritten. The strip scrolls only on the
    // first build, another selected id or another number of tabs; a changed title or dirty mark
    // leaves the user's scroll position alone.
    const bool reveal = !m_row || selectedId(values) != selectedId(m_values) || values.tabs.size() != m_values.tabs.size();
    m_values = std::move(values);

    // The focus on a tab or its close button stays on it through the rebuild; from a tab that closed it
    // goes to the selected tab, so that a second Return closes nothing else.
    QWidget *focus = window()->focusWidget();
    const QString focusKey = focus && isAncestorOf(focus) ? viewerFocusKey(focus) : QString();
    // The strip itself holds the focus while the row is exchanged, since the focused child is
    // about to go. The check after the exchange restores the focus only if it is still parked
    // here.
    if (!focusKey.isEmpty())
        setFocus(Qt::OtherFocusReason);

    auto *row = new QWidget;
    row->setAutoFillBackground(false);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    QHash<QString, QPointer<QWidget>> keys;
    for (int index = 0; index < m_values.tabs.size(); ++index) {
        const auto &tab = m_values.tabs[index];
        auto select = [this, index] {
            if (m_values.enabled && m_values.onSelected)
                m_values.onSelected(index);
        };
        auto close = [this, index] {
            if (m_values.enabled && m_values.onClose)
                m_values.onClose(index);
        };
        auto step = [this, index](int by) {
            // There is no wrap-around: from index 0 a step of -1 gives -1 and does nothing, as
            // does a step past the last tab.
            const int to = index + by;
            if (!m_values.enabled || !m_values.onSelected || to < 0 || to >= m_values.tabs.size())
                return;
            // The focus goes with the choice: the rebuild keeps it on the chosen tab.
            if (QWidget *chosen = m_tabKeys.value(m_values.tabs[to].id))
                chosen->setFocus(Qt::TabFocusReason);
            // The focus has to move before this call, because the owner may answer with setValues
            // at once, and that reads the focused widget's key.
            m_values.onSelected(to);
        };
        QWidget *widget = makeTab(tab, index == m_values.selectedIndex, row, select, close, step);
        layout->addWidget(widget);
        keys.insert(tab.id, widget);
    }
    // The stretch takes the width left over once the tabs reach their maximum, which keeps them at
    // the left.
    layout->addStretch(1);
    // The previous row may hold the button whose click led here: let it go after the event.
    if (QWidget *previous = takeWidget())
        previous->deleteLater();
    setWidget(row);
    row->setAutoFillBackground(false);
    m_row = row;
    // The map is replaced only now, together with the row, so its ids lead to the new widgets when
    // the focus target is looked up.
    m_tabKeys = std::move(keys);
    if (!focusKey.isEmpty() && window()->focusWidget() == this) {
        QWidget *target = nullptr;
        // The search covers tabs and close buttons alike, so the focus returns to the same kind of
        // control. A disabled match is passed over, because it could not take the focus.
        for (QWidget *child : row->findChildren<QWidget *>())
            if (viewerFocusKey(child) == focusKey && child->isEnabled())
                target = child;
        if (!target && m_values.selectedIndex >= 0 && m_values.selectedIndex < m_values.tabs.size())
            target = m_tabKeys.value(m_values.tabs[m_values.selectedIndex].id);
        if (target)
            target->setFocus(Qt::OtherFocusReason);
    }

    // The new row has no final geometry yet, so the scrolling waits for the event loop. With this
    // object as context, the call is dropped if the strip is destroyed first.
    if (reveal)
        QTimer::singleShot(0, this, [this] { revealSelected(); });
}

void ViewerWorkspaceTabs::revealSelected()
{
    if (m_values.selectedIndex < 0 || m_values.selectedIndex >= m_values.tabs.size())
        return;
    QWidget *tab = m_tabKeys.value(m_values.tabs[m_values.selectedIndex].id);
    if (!tab || !isVisible())
        return;
    // Puts the tab's middle at the viewport's middle: x 600, width 200 and a viewport of 500 give
    // 600 + 100 - 250 = 450. The scroll bar clamps values outside its range, so the first and last
    // tabs stop at the ends.
    const int centre = tab->x() + tab->width() / 2 - viewport()->width() / 2;
    horizontalScrollBar()->setValue(centre);
}
