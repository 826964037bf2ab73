/*
 * Shows content in a framed panel over a barrier, either as a child widget covering its parent (an
 * overlay) or as a frameless window. build() makes the header, body and footer once; layoutFrame()
 * measures them and places the frame, and runs again when the size, the texts or the sections
 * change. Overlays enter a shared list when shown and leave it when hidden; the newest one owns
 * the keyboard, and an application-wide filter holds back shortcuts from outside it. setVisible()
 * remembers the focus before showing and gives it back after hiding, once the dialog has left the
 * list.
 */
#include "theme/viewer_modal_dialog.h"

#include "theme/viewer_clamped_text.h"
#include "theme/viewer_focus_region.h"
#include "theme/viewer_keyboard_focus.h"
#include "theme/viewer_material_icon.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_ovrik_surface.h"
#include "theme/viewer_ovrik_toolkit_defaults.h"
#include "theme/viewer_window_translucency.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr int headerTop = 18;
constexpr int headerRight = 14;
constexpr int headerBottom = 18;
constexpr int iconBoxSize = 44;
constexpr double iconBoxRadius = 14;
constexpr int iconGap = 14;
constexpr int closeGap = 10;
constexpr int subtitleGap = 3;
constexpr int footerGap = 14;
constexpr int actionSpacing = 10;
constexpr int titleMaxLines = 2;
constexpr int titleWeight = 700;

// Set once a dialog has said by name whether Escape closes it, rather than with its barrier.
constexpr char escapeSetByName[] = "viewerEscapeSetByName";

// Side padding of the header and the footer. The body does not use it: it keeps the padding that
// came with the content.
int widePadding(bool wide)
{
    return wide ? 24 : 16;
}

// Asked for at each use, so whatever paints straight from it shows the current theme at the next
// repaint. The labels and the close icon hold copies of the colours they got in build().
const PelvarThemeData &theme()
{
    return viewerOvrikTheme();
}

// Falls back from the missing style to the theme's body text, and from that to a default style, so
// a theme without text styles still yields one.
PelvarTextStyle textStyleOr(const std::optional<PelvarTextStyle> &style)
{
    return style.value_or(theme().textTheme.bodyMedium.value_or(PelvarTextStyle {}));
}

// Text of at most `maxLines` lines, wrapped at word boundaries and cut with an ellipsis on the last line.
class ClampedText : public QWidget
{
public:
    ClampedText(PelvarTextStyle style, int maxLines, QWidget *parent = nullptr)
        : QWidget(parent)
        , m_style(std::move(style))
        , m_maxLines(maxLines)
    {
        // Measuring and painting both use font(), so the style's font has to be on the widget
        // itself. The height-for-width flag makes the layouts ask for the wrapped height.
        setFont(m_style.font());
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    void setText(const QString &text)
    {
        m_text = text;
        setAccessibleName(text);
        // The new text may wrap to another number of lines, so the layouts above have to ask for
        // the height again; update() alone would only repaint.
        updateGeometry();
        update();
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return lineCount(width) * lineHeight(); }
    QSize sizeHint() const override
    {
        // The preferred width is that of the whole text on one line. An empty text has width 0, so
        // the height is asked for at 1 at least.
        const int width = QFontMetrics(font()).horizontalAdvance(m_text);
        return { width, heightForWidth(std::max(1, width)) };
    }
    // Width 0 lets a layout squeeze the text below its one-line width, which is what makes it
    // wrap.
    QSize minimumSizeHint() const override { return { 0, lineHeight() }; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setPen(m_style.color);
        painter.setFont(font());
        const QFontMetricsF metrics(font());
        const QStringList lines = visibleLines(width());
        // Centres the font's ascent and descent in the line. With a line height of 24, an ascent
        // of 15 and a descent of 4 the baseline lies at (24 - 19) / 2 + 15 = 17.5 below the top of
        // its line.
        const double baselineInset = (lineHeight() - (metrics.ascent() + metrics.descent())) / 2 + metrics.ascent();
        for (int i = 0; i < lines.size(); ++i)
            painter.drawText(QPointF(0, i * lineHeight() + baselineInset), lines[i]);
    }

private:
    // Rounded up to whole pixels, so that the height reported and the lines painted use the same
    // step and no line is cut at the bottom.
    int lineHeight() const { return int(std::ceil(m_style.lineHeight())); }

    // At least one, so an empty text still takes the height of a line. A label that should take no
    // room has to be hidden, as setSubtitle() does.
    int lineCount(int width) const { return int(std::max<qsizetype>(1, visibleLines(width).size())); }

    // The lines to draw at `width`: the wrapped lines, the last one holding the rest of the text, elided.
    QStringList visibleLines(int width) const { return viewerClampedTextLines(m_text, font(), width, m_maxLines); }

    PelvarTextStyle m_style;
    int m_maxLines;
    QString m_text;
};

// The 44 × 44 box of the header's icon or leading widget.
class IconBox : public QWidget
{
public:
    IconBox(std::optional<char32_t> icon, QWidget *leading, QWidget *parent = nullptr)
        : QWidget(parent)
        , m_icon(icon)
    {
        setFixedSize(iconBoxSize, iconBoxSize);
        if (leading) {
            auto *layout = new QHBoxLayout(this);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->addWidget(leading, 0, Qt::AlignCenter);
            // A leading widget wins over an icon: without the reset the glyph would be painted
            // behind it.
            m_icon.reset();
        }
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const PelvarColorScheme &s = theme().colorScheme;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath box;
        box.addRoundedRect(rect(), iconBoxRadius, iconBoxRadius);
        painter.fillPath(box, s.primaryContainer.isValid() ? s.primaryContainer : s.primary);
        if (m_icon) {
            const double size = theme().iconTheme.size;
            const QRectF glyph(QPointF(0, 0), QSizeF(size, size));
            // Moves the glyph's square so that its centre falls on the centre of the box, whatever
            // icon size the theme gives.
            paintViewerMaterialGlyph(
                painter, glyph.translated(QRectF(rect()).center() - glyph.center()), *m_icon, s.primary);
        }
    }

private:
    std::optional<char32_t> m_icon;
};

// A hairline across the frame in the theme's divider colour.
class Divider : public QWidget
{
public:
    explicit Divider(QWidget *parent = nullptr)
        : QWidget(parent)
    {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const PelvarThemeData &t = theme();
        QPainter painter(this);
        painter.fillRect(rect(), t.dividerTheme ? t.dividerTheme->color : t.dividerColor);
    }
};

// A widget inside a padding; its natural height is the padded height of the content at a width.
class PaddedHost : public QWidget
{
public:
    PaddedHost(QWidget *content, const QMargins &padding, QWidget *parent = nullptr)
        : QWidget(parent)
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(padding);
        layout->setSpacing(0);
        if (content)
            layout->addWidget(content);
    }

    int naturalHeight(int width) const
    {
        // The layout's totals include its margins: a body of 200 with 20 above and below gives
        // 240. A layout without height for width answers the same for each width.
        const QLayout *l = layout();
        return l->hasHeightForWidth() ? l->totalHeightForWidth(width) : l->totalSizeHint().height();
    }
};

// The scrolling body: transparent, vertical only; the padding scrolls with the body.
class BodyScrollArea : public QScrollArea
{
public:
    explicit BodyScrollArea(PaddedHost *host, QWidget *parent = nullptr)
        : QScrollArea(parent)
        , m_host(host)
    {
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The host takes the width of the viewport, so the body wraps instead of being cut off, as
        // there is no horizontal scroll bar.
        setWidgetResizable(true);
        // The scroll area owns the host from here on and would delete it with itself;
        // setScrollable() has to take it out first.
        setWidget(host);
        viewport()->setAutoFillBackground(false);
        host->setAutoFillBackground(false);
        setBackgroundRole(QPalette::NoRole);
        viewport()->setBackgroundRole(QPalette::NoRole);
    }

    // The scroll area's own size hint is no measure of the content's full height, so the question
    // goes to the host.
    int naturalHeight(int width) const { return m_host->naturalHeight(width); }

private:
    PaddedHost *m_host;
};

// Items in rows from the start, each row aligned to the end; rows wrap when the width runs out.
class EndWrapLayout : public QLayout
{
public:
    explicit EndWrapLayout(QWidget *parent)
        : QLayout(parent)
    {
        setContentsMargins(0, 0, 0, 0);
    }
    ~EndWrapLayout() override
    {
        // Deletes the layout items only. The widgets in them belong to their parent widget.
        while (QLayoutItem *item = takeAt(0))
            delete item;
    }

    void addItem(QLayoutItem *item) override { m_items.append(item); }
    int count() const override { return int(m_items.size()); }
    // Gives null for an index out of range, which is how Qt's walks over a layout find the end.
    QLayoutItem *itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem *takeAt(int index) override
    {
        return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
    }
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    // A dry run of the placing code, so that the height promised and the height used cannot
    // differ. The height of 0 in the rectangle is not read.
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    // The size with everything in one row: two buttons of 90 and 110 give 90 + 10 + 110 = 210.
    // Hidden actions count as empty items and take neither room nor a gap.
    QSize sizeHint() const override
    {
        int width = 0;
        int height = 0;
        for (const QLayoutItem *item : m_items) {
            if (item->isEmpty())
                continue;
            width += (width > 0 ? actionSpacing : 0) + item->sizeHint().width();
            height = std::max(height, item->sizeHint().height());
        }
        return { width, height };
    }
    // The widest and the tallest single item, as in the narrowest case each action has a row to
    // itself.
    QSize minimumSize() const override
    {
        QSize size;
        for (const QLayoutItem *item : m_items)
            size = size.expandedTo(item->minimumSize());
        return size;
    }
    void setGeometry(const QRect &rect) override
    {
        QLayout::setGeometry(rect);
        arrange(rect, true);
    }

private:
    // Fills rows by preferred width, then places each row against the right edge, and returns the
    // height used. Items of 100, 120 and 90 in a width of 250: the first two take 230, the third
    // would make 330 and starts a second row. The rows begin at x = 20 and x = 160; with a height
    // of 36 each, the result is 36 + 10 + 36 = 82.
    int arrange(const QRect &rect, bool apply) const
    {
        QList<QList<QLayoutItem *>> rows { {} };
        int rowWidth = 0;
        for (QLayoutItem *item : m_items) {
            if (item->isEmpty())
                continue;
            const int width = item->sizeHint().width();
            // The test for an empty row lets an item wider than the whole width have a row of its
            // own, rather than leave an empty row before it.
            if (!rows.last().isEmpty() && rowWidth + actionSpacing + width > rect.width()) {
                rows.append(QList<QLayoutItem *>());
                rowWidth = 0;
            }
            rowWidth += (rows.last().isEmpty() ? 0 : actionSpacing) + width;
            rows.last().append(item);
        }
        int y = rect.top();
        bool first = true;
        for (const QList<QLayoutItem *> &row : rows) {
            // With no visible item the one row made at the start stays empty, and the height is 0.
            if (row.isEmpty())
                continue;
            if (!first)
                y += actionSpacing;
            first = false;
            int width = 0;
            int height = 0;
            for (const QLayoutItem *item : row) {
                width += (width > 0 ? actionSpacing : 0) + item->sizeHint().width();
                height = std::max(height, item->sizeHint().height());
            }
            // QRect::right() is the last column inside the rectangle, one less than left plus
            // width, hence the + 1.
            int x = rect.right() + 1 - width;
            for (QLayoutItem *item : row) {
                const QSize size = item->sizeHint();
                if (apply)
                    item->setGeometry(QRect(QPoint(x, y), size));
                x += size.width() + actionSpacing;
            }
            y += height;
        }
        return y - rect.top();
    }

    QList<QLayoutItem *> m_items;
};

// Column sections whose natural height at a width is asked for while the frame lays out.
int naturalHeight(const QWidget *widget, int width)
{
    // A dialog without actions and footer has no footer section.
    if (!widget)
        return 0;
    if (const auto *scroll = dynamic_cast<const BodyScrollArea *>(widget))
        return scroll->naturalHeight(width);
    if (const auto *host = dynamic_cast<const PaddedHost *>(widget))
        return host->naturalHeight(width);
    const QLayout *layout = widget->layout();
    if (layout && layout->hasHeightForWidth())
        return layout->totalHeightForWidth(width);
    return widget->sizeHint().height();
}

// Overlays that are shown, oldest first; the last one holds the keyboard. A dialog leaves the list in its
// own destructor, so the list never holds one that is half destroyed.
QList<QPointer<QWidget>> &shownOverlays()
{
    static QList<QPointer<QWidget>> overlays;
    return overlays;
}

ViewerModalDialog *topOverlay()
{
    QList<QPointer<QWidget>> &overlays = shownOverlays();
    // Entries whose widget is gone have turned null; they have to go before last() is read.
    overlays.removeAll(nullptr);
    // The cast holds because showEvent() is the one place that adds to the list, and it adds the
    // dialog itself.
    return overlays.isEmpty() ? nullptr : static_cast<ViewerModalDialog *>(overlays.last().data());
}

} // namespace

// Keeps the shortcuts of the window under an overlay from firing while the overlay is shown.
class ViewerModalDialog::ShortcutGuard : public QObject
{
public:
    static void ensureInstalled()
    {
        // One filter serves all dialogs, as a second one would only repeat the work. It belongs to
        // the application object, and the guarded pointer turns null with it, so a later
        // application object gets a filter of its own.
        static QPointer<ShortcutGuard> guard;
        if (!guard && qApp) {
            guard = new ShortcutGuard(qApp);
            qApp->installEventFilter(guard);
        }
    }

protected:
    bool eventFilter(QObject *receiver, QEvent *event) override
    {
        ViewerModalDialog *top = topOverlay();
        if (!top)
            return false;
        // Keys pressed inside the dialog go to the dialog: no shortcut of the window takes them first
        // (Escape, for one, reaches the dialog).
        if (event->type() == QEvent::ShortcutOverride && top->holds(receiver)) {
            // Accepting this event tells Qt to deliver the key as an ordinary key press instead of
            // trying the shortcuts. Returning true ends its delivery here, before the receiver
            // sees it.
            event->accept();
            return true;
        }
        // Shortcuts that fire without a key press inside the dialog, as when the focus is still in
        // the window, are sorted out by their owner.
        return event->type() == QEvent::Shortcut && top->filterShortcut(receiver, event);
    }

private:
    using QObject::QObject;
};

// With a parent the dialog becomes a plain child widget, without one it stays a frameless window.
// The flags have to be settled before build(), because the first layout follows from them.
ViewerModalDialog::ViewerModalDialog(ViewerModalDialogContent content, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
    , m_content(std::move(content))
{
    if (parent) {
        // A child of the parent: the barrier is painted over the parent's pixels, with or without a
        // compositor.
        setWindowFlags(Qt::Widget);
        setFocusPolicy(Qt::NoFocus);
        // Needed for the drag handlers below to be called at all: Qt passes a drag over a widget
        // that takes no drops on to its parent.
        setAcceptDrops(true);
        // A child widget would otherwise appear together with its parent; hidden explicitly, it
        // waits until it is opened.
        hide();
    } else if (viewerTranslucentWindowsSupported()) {
        setAttribute(Qt::WA_TranslucentBackground);
    }
    setAttribute(Qt::WA_StyledBackground, false);
    setAutoFillBackground(false);
    // The application's sheet gives dialogs their panel colour and this one none (see the style sheet).
    setSizeGripEnabled(false);
    // Its pages rebuild and hide their parts: the focus stays in the dialog.
    markViewerFocusRegion(this);
    build();
}

ViewerModalDialog::~ViewerModalDialog()
{
    // hideEvent() of this class does not run any more once the base destructor hides the widget,
    // so the entry is taken out here too.
    shownOverlays().removeAll(this);
}

// Runs once, from the constructor. The widgets made here stay for the dialog's life, except the
// scroll area, which setScrollable() adds and removes; the setters change them in place.
void ViewerModalDialog::build()
{
    const PelvarThemeData &t = theme();
    m_surface = new ViewerOvrikSurface(ViewerOvrikSurfaceLook { .radius = surfaceRadius,
                                           .elevation = ViewerOvrikElevation::raised,
                                           .highlighted = false,
                                           .focused = false,
                                           .lifted = true,
                                           .opacity = 1.0,
                                           .depth = 1 },
        this);
    m_surface->setObjectName(QStringLiteral("viewer-modal-opaque-surface"));

    auto *column = new QWidget;
    auto *columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(0);

    // The header.
    m_header = new QWidget;
    auto *headerLayout = new QHBoxLayout(m_header);
    headerLayout->setSpacing(0);
    if (m_content.leading || m_content.icon) {
        headerLayout->addWidget(new IconBox(m_content.icon, m_content.leading), 0, Qt::AlignVCenter);
        headerLayout->addSpacing(iconGap);
    }
    auto *titleBlock = new QWidget;
    auto *titleLayout = new QVBoxLayout(titleBlock);
    titleLayout->setContentsMargins(0, 0, 0, 0);
    titleLayout->setSpacing(0);
    auto *title = new ClampedText(
        textStyleOr(t.textTheme.titleLarge).withWeight(titleWeight).withColor(t.colorScheme.onSurface), titleMaxLines);
    title->setObjectName(QStringLiteral("viewer-modal-title"));
    title->setText(m_content.title);
    titleLayout->addWidget(title);
    m_title = title;
    const QColor muted
        = t.colorScheme.onSurfaceVariant.isValid() ? t.colorScheme.onSurfaceVariant : t.colorScheme.onSurface;
    auto *subtitle = new ClampedText(textStyleOr(t.textTheme.bodySmall).withColor(muted), titleMaxLines);
    subtitle->setObjectName(QStringLiteral("viewer-modal-subtitle"));
    // setSubtitle() finds this gap as item 1 of the layout, between title and subtitle. Another
    // item put before it would break that.
    titleLayout->addSpacing(subtitleGap);
    titleLayout->addWidget(subtitle);
    m_subtitle = subtitle;
    headerLayout->addWidget(titleBlock, 1, Qt::AlignVCenter);
    if (m_content.showCloseButton) {
        headerLayout->addSpacing(closeGap);
        // Stays null when the content asks for no close button, so each use elsewhere has to check
        // or cope with that.
        m_closeButton = new QToolButton;
        m_closeButton->setObjectName(QStringLiteral("viewer-modal-close-button"));
        const QColor foreground
            = t.iconButtonTheme ? t.iconButtonTheme->foregroundColor : t.colorScheme.onSurfaceVariant;
        m_closeButton->setIcon(viewerMaterialIcon(viewerCloseGlyph, foreground,
            withOpacity(t.colorScheme.onSurface, viewer_ovrik_defaults::disabledOpacity)));
        m_closeButton->setIconSize(
            QSize(viewer_ovrik_defaults::iconButtonIconSize, viewer_ovrik_defaults::iconButtonIconSize));
        m_closeButton->setToolTip(QStringLiteral("Zapri"));
        m_closeButton->setAccessibleName(QStringLiteral("Zapri"));
        m_closeButton->setCursor(Qt::PointingHandCursor);
        // Goes through closePressed(), as Escape does, so that the content's own close callback is
        // asked in both cases.
        connect(m_closeButton, &QToolButton::clicked, this, [this] { closePressed(); });
        headerLayout->addWidget(m_closeButton, 0, Qt::AlignVCenter);
    }
    columnLayout->addWidget(m_header);
    columnLayout->addWidget(new Divider);

    // The body.
    auto *host = new PaddedHost(m_content.body, m_content.bodyPadding);
    // The host is kept apart from the section shown: it holds the body in both modes, while
    // m_bodySection is either the host or a scroll area around it.
    m_bodyHost = host;
    if (m_content.scrollable)
        m_bodySection = new BodyScrollArea(host);
    else
        m_bodySection = host;
    // The body's preferred height is ignored in the column, so it takes what header and footer
    // leave. The frame's height comes from layoutFrame(), which asks for the natural height
    // itself.
    m_bodySection->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    columnLayout->addWidget(m_bodySection, 1);

    // The footer and the actions.
    if (!m_content.actions.isEmpty() || m_content.footer) {
        // Exists only with a footer or actions. The section and its divider are made together, so
        // testing the section is enough for both.
        m_footerDivider = new Divider;
        columnLayout->addWidget(m_footerDivider);
        m_footerSection = new QWidget;
        auto *footerLayout = new QVBoxLayout(m_footerSection);
        footerLayout->setSpacing(0);
        if (m_content.footer)
            footerLayout->addWidget(m_content.footer);
        if (m_content.footer && !m_content.actions.isEmpty())
            footerLayout->addSpacing(footerGap);
        if (!m_content.actions.isEmpty()) {
            auto *actions = new QWidget;
            auto *wrap = new EndWrapLayout(actions);
            for (QWidget *action : m_content.actions)
                wrap->addWidget(action);
            footerLayout->addWidget(actions);
        }
        columnLayout->addWidget(m_footerSection);
    }

    m_surface->setChild(column);
    // The frame follows the natural height of what it holds.
    for (QWidget *section : std::initializer_list<QWidget *> { m_header, host, m_footerSection }) {
        // The filter sits on the host rather than on the scroll area, so it goes on working when
        // setScrollable() swaps the section.
        if (section)
            section->installEventFilter(this);
    }
    // The setters bring the fresh widgets into the state the content asks for: a missing subtitle
    // is hidden with its gap, and the close button is enabled or disabled.
    setSubtitle(m_content.subtitle);
    setCanClose(m_content.canClose);
    layoutFrame();
}

// Sets Escape along with the barrier, so the order of the two setters counts:
// setEscapeDismissible(false) followed by setBarrierDismissible(true) leaves Escape dismissible.
// To give them different values, call this one first.
void ViewerModalDialog::setBarrierDismissible(bool dismissible)
{
    m_barrierDismissible = dismissible;
    m_escapeDismissible = dismissible;
}

// The property records that Escape was set on purpose. keyPressEvent() needs it, since with a
// close button a value that only came from the barrier does not stop Escape.
void ViewerModalDialog::setEscapeDismissible(bool dismissible)
{
    m_escapeDismissible = dismissible;
    setProperty(escapeSetByName, true);
}

void ViewerModalDialog::setFooterVisible(bool visible)
{
    // Returns when nothing would change: asked to show, a section that is not hidden gives false
    // != true. isHidden() is the section's own state, so this also works before the dialog is
    // shown.
    if (!m_footerSection || m_footerSection->isHidden() != visible)
        return;
    m_footerDivider->setVisible(visible);
    m_footerSection->setVisible(visible);
    layoutFrame();
}

void ViewerModalDialog::setMaxWidth(double maxWidth)
{
    if (maxWidth == m_content.maxWidth)
        return;
    m_content.maxWidth = maxWidth;
    layoutFrame();
}

void ViewerModalDialog::setTitle(const QString &title)
{
    m_content.title = title;
    // build() makes both labels as ClampedText, though the members have a more general type.
    static_cast<ClampedText *>(m_title)->setText(title);
    layoutFrame();
}

void ViewerModalDialog::setSubtitle(const std::optional<QString> &subtitle)
{
    m_content.subtitle = subtitle;
    static_cast<ClampedText *>(m_subtitle)->setText(subtitle.value_or(QString()));
    // Only a missing subtitle is hidden; one that is present but empty keeps the height of a line.
    m_subtitle->setVisible(subtitle.has_value());
    // The gap above the subtitle goes with it.
    auto *titleLayout = static_cast<QVBoxLayout *>(m_subtitle->parentWidget()->layout());
    if (QSpacerItem *gap = titleLayout->itemAt(1)->spacerItem())
        gap->changeSize(0, subtitle ? subtitleGap : 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    // A spacer changed in place does not tell its layout, which would go on using the old sizes
    // and give layoutFrame() a wrong header height.
    titleLayout->invalidate();
    layoutFrame();
}

// Swaps the section in the column between the host itself and a scroll area around it. The body
// and its host are moved, not rebuilt, so the body keeps its state.
void ViewerModalDialog::setScrollable(bool scrollable)
{
    if (scrollable == m_content.scrollable)
        return;
    m_content.scrollable = scrollable;
    auto *column = static_cast<QBoxLayout *>(m_bodySection->parentWidget()->layout());
    // Remembered before the removal, so that the new section goes back to the same place between
    // header and footer.
    const int index = column->indexOf(m_bodySection);
    auto *host = static_cast<PaddedHost *>(m_bodyHost);
    QWidget *previous = m_bodySection;
    column->removeWidget(previous);
    if (scrollable) {
        m_bodySection = new BodyScrollArea(host);
    } else {
        // Takes the host out of the scroll area before that is deleted, which would otherwise
        // delete the body too. The cast holds because the mode changes here, so it was scrollable
        // until now.
        static_cast<BodyScrollArea *>(previous)->takeWidget();
        m_bodySection = host;
    }
    m_bodySection->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    column->insertWidget(index, m_bodySection, 1);
    // On the way to scrolling, the previous section is the host, which lives on inside the new
    // scroll area.
    if (previous != host) {
        previous->hide();
        previous->deleteLater();
    }
    // Changing its parent hides a widget, so both have to be shown again.
    host->show();
    m_bodySection->show();
    layoutFrame();
}

// The button's enabled state is also what keyPressEvent() looks at, so this stops and allows
// Escape together with the button.
void ViewerModalDialog::setCanClose(bool canClose)
{
    m_content.canClose = canClose;
    if (m_closeButton)
        m_closeButton->setEnabled(canClose);
}

QAbstractButton *ViewerModalDialog::closeButton() const
{
    return m_closeButton;
}

bool ViewerModalDialog::isWide() const
{
    // Goes by the width of the whole dialog, barrier included, not by that of the frame; otherwise
    // the frame's width would depend on itself.
    return width() >= wideFromWidth;
}

QMargins ViewerModalDialog::windowMargins() const
{
    return isWide() ? QMargins(24, 28, 24, 28) : QMargins(12, 16, 12, 16);
}

// Gives the frame its place. With wide margins in a dialog of 1000 × 700 the area is 952 × 644; a
// maximum width of 560 puts the left edge at 24 + (952 - 560) / 2 = 220, and a natural height of
// 300 puts the top at 28 + (644 - 300) / 2 = 200.
void ViewerModalDialog::layoutFrame()
{
    // Events can arrive before build() has made the surface.
    if (!m_surface)
        return;
    const bool wide = isWide();
    const int padding = widePadding(wide);
    // The paddings come first because the natural heights measured below include them.
    m_header->layout()->setContentsMargins(padding, headerTop, headerRight, headerBottom);
    if (m_footerSection)
        m_footerSection->layout()->setContentsMargins(padding, padding, padding, padding);

    const QMargins margins = windowMargins();
    const QRect area = rect().marginsRemoved(margins);
    // Never below 0: a dialog smaller than its margins leaves an area of negative size.
    const int width = std::max(0, std::min(int(std::floor(m_content.maxWidth)), area.width()));
    int maxHeight = std::max(0, area.height());
    if (m_content.maxHeight)
        maxHeight = std::min(maxHeight, int(std::floor(*m_content.maxHeight)));
    // A body that does not scroll gets the full height allowed; only a scrollable one lets the
    // frame shrink to its content.
    int height = maxHeight;
    if (m_content.scrollable) {
        // The column's natural height: header, divider, body, and the divider and footer when shown.
        int natural = naturalHeight(m_header, width) + 1 + naturalHeight(m_bodySection, width);
        if (m_footerSection && !m_footerSection->isHidden())
            natural += 1 + naturalHeight(m_footerSection, width);
        height = std::min(natural, maxHeight);
    }
    int top = m_content.topAligned ? area.top() : area.top() + (area.height() - height) / 2;
    // Once shown, the frame grows and shrinks below its top, so that what lies under the pointer stays
    // there; it moves up only as far as it must to stay inside the margins.
    if (m_anchoredTop)
        top = std::clamp(*m_anchoredTop, area.top(), std::max(area.top(), area.top() + area.height() - height));
    m_surface->setGeometry(QRect(area.left() + (area.width() - width) / 2, top, width, height));
}

// A close callback replaces the rejection: the dialog then stays open unless the callback closes
// it.
void ViewerModalDialog::closePressed()
{
    if (m_content.onClose)
        m_content.onClose();
    else
        reject();
}

void ViewerModalDialog::paintEvent(QPaintEvent *)
{
    const PelvarThemeData &t = theme();
    // The toolkit's barrier is black at 54 %.
    const QColor barrier
        = t.dialogTheme && t.dialogTheme->barrierColor ? *t.dialogTheme->barrierColor : QColor(0, 0, 0, 138);
    QPainter painter(this);
    // A window that cannot be translucent shows the barrier over the surface colour.
    if (isWindow() && !testAttribute(Qt::WA_TranslucentBackground))
        painter.fillRect(rect(), t.colorScheme.surface);
    painter.fillRect(rect(), barrier);
}

void ViewerModalDialog::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    // A new window size centres the frame again.
    m_anchoredTop.reset();
    layoutFrame();
    // Before the first showing there is no place to hold on to; showEvent() sets the anchor then.
    if (isVisible())
        m_anchoredTop = m_surface->y();
}

void ViewerModalDialog::showEvent(QShowEvent *event)
{
    coverParentWindow();
    QDialog::showEvent(event);
    // QDialog may move the dialog while it handles the event, so the geometry is set again
    // afterwards.
    coverParentWindow();
    m_anchoredTop.reset();
    layoutFrame();
    // Taken after the layout, so the anchor is the centred or top-aligned place of this showing
    // and not one from an earlier time.
    m_anchoredTop = m_surface->y();
    if (isOverlay()) {
        raise();
        // Removed first, so that a dialog shown again is listed once, and as the newest.
        shownOverlays().removeAll(this);
        shownOverlays().append(this);
        ShortcutGuard::ensureInstalled();
        // Comes last, because only visible widgets can be given the focus.
        focusFirstChild();
    }
}

void ViewerModalDialog::hideEvent(QHideEvent *event)
{
    // Has to happen while hiding: returnFocus() runs right after and must find the overlay below
    // this one as the top.
    shownOverlays().removeAll(this);
    m_anchoredTop.reset();
    QDialog::hideEvent(event);
}

bool ViewerModalDialog::isAnyOverlayShown()
{
    return topOverlay() != nullptr;
}

ViewerModalDialog *ViewerModalDialog::topOverlayIn(const QWidget *window)
{
    QList<QPointer<QWidget>> &overlays = shownOverlays();
    overlays.removeAll(nullptr);
    // From the newest to the oldest, so the first match is the one on top. Overlays of other
    // windows are passed over.
    for (auto it = overlays.crbegin(); it != overlays.crend(); ++it) {
        if ((*it)->window() == window && (*it)->isVisible())
            return static_cast<ViewerModalDialog *>(it->data());
    }
    return nullptr;
}

void ViewerModalDialog::coverParentWindow()
{
    // An overlay covers its parent; a window covers its parent's window.
    QWidget *covered = parentWidget() ? (isOverlay() ? parentWidget() : parentWidget()->window()) : nullptr;
    // The parent can change between two showings; the filter then moves along, so that only the
    // widget covered now makes the dialog follow it.
    if (covered != m_coveredWindow) {
        if (m_coveredWindow)
            m_coveredWindow->removeEventFilter(this);
        m_coveredWindow = covered;
        if (covered)
            covered->installEventFilter(this);
    }
    if (!covered)
        return;
    // An overlay lies in its parent's coordinates and starts at 0, 0, while a window needs the
    // place on the screen.
    if (isOverlay())
        setGeometry(covered->rect());
    else
        setGeometry(QRect(covered->mapToGlobal(QPoint(0, 0)), covered->size()));
}

void ViewerModalDialog::focusFirstChild()
{
    const QWidget *focus = QApplication::focusWidget();
    // Focus already inside stays where it is, so showing the dialog does not undo a choice its
    // content has made.
    if (focus && holds(focus))
        return;
    // A widget of the dialog that asked for the focus before it was shown.
    QWidget *wanted = focusWidget();
    if (wanted && wanted != this && holds(wanted) && wanted->isVisible() && wanted->isEnabled()) {
        wanted->setFocus(Qt::OtherFocusReason);
        return;
    }
    // The first field, else the main action, else the first stop; the close button last. Content that
    // is still loading gets it once there.
    focusViewerInitialStop(this, { m_closeButton });
}

// Wraps showing and hiding to remember and return the focus. isHidden() is used rather than
// isVisible(), so a dialog inside a hidden parent counts as shown and a repeated call does nothing
// more.
void ViewerModalDialog::setVisible(bool visible)
{
    const bool wasShown = !isHidden();
    if (visible && !wasShown) {
        // An inactive window has no application focus; the widget it gives the focus back to counts.
        QWidget *focus = QApplication::focusWidget();
        if (!focus && parentWidget())
            focus = parentWidget()->window()->focusWidget();
        // Read before QDialog shows the dialog, as showing moves the focus inside. A widget of the
        // dialog itself is no place to return to.
        m_focusBefore = focus && !holds(focus) ? focus : nullptr;
    }
    QDialog::setVisible(visible);
    if (!visible && wasShown)
        returnFocus();
}

// Tries the widget that had the focus before, then the nearest usable parent, then the overlay
// still on top. It runs after hiding, when this dialog is out of the list.
void ViewerModalDialog::returnFocus()
{
    // Focus that another widget or dialog has taken meanwhile stays there.
    const QWidget *focus = QApplication::focusWidget();
    if (focus && !holds(focus) && focus->isVisible())
        return;
    // Under another overlay that is still shown, the focus stays inside that one.
    ViewerModalDialog *top = topOverlay();
    const auto usable = [this, top](const QWidget *widget) {
        return widget && !holds(widget) && widget->isVisible() && widget->isEnabled()
            && (!top || top->holds(widget));
    };
    QWidget *target = m_focusBefore.data();
    // Used once; the next showing stores a new one.
    m_focusBefore = nullptr;
    if (!usable(target)) {
        // The widget the dialog covers, or the nearest of its parents that is shown.
        target = parentWidget();
        // Ends with null when no parent is usable, for instance when another overlay is on top and
        // does not hold any of them.
        while (target && !usable(target))
            target = target->parentWidget();
    }
    // A dialog as target would take the focus on its frame, where no widget shows it, so its own
    // first stop gets it.
    if (auto *dialog = qobject_cast<ViewerModalDialog *>(target))
        dialog->focusNextPrevChild(true); // the first of its own widgets
    else if (target)
        target->setFocus(Qt::OtherFocusReason);
    else if (top)
        top->focusFirstChild();
}

// Walks the focus chain, which runs in a circle through the whole window, and stops at the first
// visible, enabled Tab stop the dialog holds. A dialog with one button comes back to that button.
bool ViewerModalDialog::focusNextPrevChild(bool next)
{
    if (!isOverlay())
        return QDialog::focusNextPrevChild(next);
    // Tab moves around the dialog's own widgets only.
    QWidget *start = QApplication::focusWidget();
    if (!start || !holds(start))
        start = this;
    QWidget *widget = start;
    do {
        widget = next ? widget->nextInFocusChain() : widget->previousInFocusChain();
        if (widget != this && holds(widget) && widget->isVisible() && widget->isEnabled()
            && (widget->focusPolicy() & Qt::TabFocus)) {
            widget->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return true;
        }
    } while (widget && widget != start);
    // Still true when no stop was found: false would let the parent look for one outside the
    // dialog.
    return true;
}

// Whether the object is the dialog or lies below it. The parent chain goes on through windows, so
// a menu or popup whose parent is inside the dialog counts as well.
bool ViewerModalDialog::holds(const QObject *object) const
{
    if (const auto *shortcut = qobject_cast<const QShortcut *>(object))
        object = shortcut->parent();
    if (const auto *action = qobject_cast<const QAction *>(object)) {
        // An action's parent says little about where it is used, so what counts is whether one of
        // the objects it was added to lies in the dialog. An action added to nothing is not held.
        const QList<QObject *> owners = action->associatedObjects();
        return std::any_of(owners.begin(), owners.end(), [this](const QObject *owner) { return holds(owner); });
    }
    for (const QObject *o = object; o; o = o->parent())
        if (o == this)
            return true;
    return false;
}

bool ViewerModalDialog::filterShortcut(QObject *receiver, QEvent *event)
{
    if (holds(receiver))
        return false;
    // Accepted and filtered out, the shortcut neither runs its receiver nor is offered to anything
    // else.
    event->accept();
    return true;
}

bool ViewerModalDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_coveredWindow && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        coverParentWindow();
    // A section's content changed its size: lay the frame out again once the section has done so.
    if (event->type() == QEvent::LayoutRequest && watched != m_coveredWindow && !m_relayoutPending) {
        m_relayoutPending = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_relayoutPending = false;
                layoutFrame();
            },
            Qt::QueuedConnection);
    }
    return QDialog::eventFilter(watched, event);
}

void ViewerModalDialog::keyPressEvent(QKeyEvent *event)
{
    // Escape ends here in each case, since QDialog's own handling would reject without asking.
    // With a close button, setBarrierDismissible(false) alone leaves Escape working, while
    // setEscapeDismissible(false) stops it.
    if (event->matches(QKeySequence::Cancel)) {
        event->accept();
        // With a close button Escape does what the button does, whatever the barrier, and nothing while
        // the button waits for a step (disabled) or the dialog refused Escape by name; without one it
        // rejects while Escape is dismissible.
        const bool closes = m_closeButton
            ? m_closeButton->isEnabled() && (m_escapeDismissible || !property(escapeSetByName).toBool())
            : m_escapeDismissible;
        if (closes)
            closePressed();
        return;
    }
    QDialog::keyPressEvent(event);
    // Keys the dialog leaves do not reach the widgets under it.
    if (isOverlay())
        event->accept();
}

void ViewerModalDialog::keyReleaseEvent(QKeyEvent *event)
{
    QDialog::keyReleaseEvent(event);
    // An event left unaccepted goes on to the parent widget, which for an overlay is the content
    // it covers. The handlers below accept for the same reason; a separate window needs none of
    // this.
    if (isOverlay())
        event->accept();
}

void ViewerModalDialog::mousePressEvent(QMouseEvent *event)
{
    // Only a press outside the frame dismisses, and it does so on the press, not the release. It
    // skips closePressed(), so the content's close callback is not asked.
    if (!m_surface->geometry().contains(event->position().toPoint()) && m_barrierDismissible) {
        event->accept();
        reject();
        return;
    }
    QDialog::mousePressEvent(event);
    if (isOverlay())
        event->accept();
}

void ViewerModalDialog::mouseReleaseEvent(QMouseEvent *event)
{
    QDialog::mouseReleaseEvent(event);
    if (isOverlay())
        event->accept();
}

void ViewerModalDialog::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Qt's default handling calls mousePressEvent(), so a double click on the barrier is judged
    // like a press.
    QDialog::mouseDoubleClickEvent(event);
    if (isOverlay())
        event->accept();
}

void ViewerModalDialog::mouseMoveEvent(QMouseEvent *event)
{
    QDialog::mouseMoveEvent(event);
    if (isOverlay())
        event->accept();
}

void ViewerModalDialog::wheelEvent(QWheelEvent *event)
{
    // A list in the dialog that has reached its end passes the wheel up to here; without accepting
    // it the page underneath would scroll.
    QDialog::wheelEvent(event);
    if (isOverlay())
        event->accept();
}

// Files dragged over an overlay are refused rather than passed to the window under it.
void ViewerModalDialog::dragEnterEvent(QDragEnterEvent *event)
{
    // The two calls work together: accepting keeps the drag with this widget, and the ignore
    // action tells the source that nothing will be dropped.
    event->setDropAction(Qt::IgnoreAction);
    event->accept();
}

void ViewerModalDialog::dragMoveEvent(QDragMoveEvent *event)
{
    // Each move is answered anew, so the refusal has to be repeated here.
    event->setDropAction(Qt::IgnoreAction);
    event->accept();
}

void ViewerModalDialog::dropEvent(QDropEvent *event)
{
    event->setDropAction(Qt::IgnoreAction);
    event->accept();
}

void ViewerModalDialog::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    // Both can change the heights of texts and buttons, and with them the natural height of the
    // frame.
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange)
        layoutFrame();
}
