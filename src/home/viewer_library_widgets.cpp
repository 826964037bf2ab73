/*
 * Builds the parts of the home library: section headers and panels, origin badges, elided text and
 * project cards. A header, panel or card remembers a left press and counts the release as a tap
 * when it is still inside; the header and panel then emit a signal and the card runs its callback,
 * so the owner decides what happens. The header moves its actions between its title row and a
 * horizontal scroller as its width crosses a limit. The card sends hover, focus and press through
 * setInteraction, which passes the resulting look on to its surface.
 */
#include "src/home/viewer_library_widgets.h"

#include "src/home/home_icons.h"
#include "src/home/home_theme.h"
#include "src/home/library_section_header.h"
#include "theme/viewer_keyboard_focus.h"
#include "theme/viewer_ovrik_surface.h"

#include <QApplication>
#include <QDialog>
#include <QEnterEvent>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Swallows the taps on its whole area so that they never reach the section behind it.
class TapCatcher : public QWidget
{
public:
    TapCatcher(const ViewerLibrarySectionHeader::PartMaker &makeChild, QWidget *parent)
        : QWidget(parent)
    {
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(makeChild(this));
    }

protected:
    // Qt passes an ignored mouse event on to the parent widget. Accepting it here keeps a click
    // beside or on a disabled action from toggling the section.
    void mousePressEvent(QMouseEvent *event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent *event) override { event->accept(); }
    void mouseDoubleClickEvent(QMouseEvent *event) override { event->accept(); }
};

// The circle that holds a section's icon.
class IconCircle : public QWidget
{
public:
    IconCircle(QIcon icon, QWidget *parent)
        : QWidget(parent)
        , m_icon(std::move(icon))
    {
        setFixedSize(40, 40);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const HomeTheme theme = HomeTheme::current();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = theme.primaryContainer;
        fill.setAlphaF(0.55f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawEllipse(rect());
        // The 40 pixel circle less 9 on each side leaves a 22 by 22 icon.
        m_icon.paint(&painter, rect().adjusted(9, 9, -9, -9));
    }

private:
    QIcon m_icon;
};

// Makers that hand over widgets already made.
QList<ViewerLibrarySectionHeader::PartMaker> makersOf(const QList<QWidget *> &widgets)
{
    QList<ViewerLibrarySectionHeader::PartMaker> makers;
    // Such a maker ignores the parent it is given and relies on the layout to adopt the widget. It
    // returns the same pointer at each call, so it is good for one use.
    for (QWidget *widget : widgets)
        makers.append([widget](QWidget *) { return widget; });
    return makers;
}

} // namespace

// --- ViewerElidedLabel ---

ViewerElidedLabel::ViewerElidedLabel(const QString &text, int maxLines, QWidget *parent)
    : QWidget(parent)
    , m_text(text)
    , m_maxLines(std::max(1, maxLines))
{
    // Ignored lets a layout make the label narrower than its text, which is then cut with an
    // ellipsis instead of widening the window.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // With a single line the height does not depend on the width, so a layout need not ask for it.
    if (m_maxLines > 1) {
        QSizePolicy policy = sizePolicy();
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
}

void ViewerElidedLabel::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    // Marks the cached lines as stale: lines returns early for widths of zero or less, so -1 never
    // matches a real request.
    m_linesWidth = -1;
    updateGeometry();
    update();
}

void ViewerElidedLabel::setColor(const QColor &color)
{
    // Line breaks do not depend on the colour, so the cache stays valid and a repaint is enough.
    m_color = color;
    update();
}

void ViewerElidedLabel::changeEvent(QEvent *event)
{
    // The breaks were measured with the old font. The base class then takes care of the repaint
    // and the new geometry.
    if (event->type() == QEvent::FontChange)
        m_linesWidth = -1;
    QWidget::changeEvent(event);
}

// Breaks the text with QTextLayout until the last allowed line, which takes all the remaining text
// and elides it. With m_maxLines 2, the first pass appends one wrapped line; in the second, the
// size 1 equals 2 - 1, so the rest is elided to the width and the loop ends. The result is cached
// for one width, because layout and painting ask for the same one again and again.
QStringList ViewerElidedLabel::lines(int width) const
{
    // An empty text still counts as one line, so the label keeps the height of a line.
    if (width <= 0 || m_text.isEmpty())
        return { m_text };
    if (width == m_linesWidth)
        return m_lines;
    const QFontMetrics metrics(font());
    QStringList result;
    QTextLayout layout(m_text, font());
    layout.beginLayout();
    while (result.size() < m_maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // The line's length is known only after its width is set, so this comes before textLength
        // is read.
        line.setLineWidth(width);
        if (result.size() == m_maxLines - 1) {
            result.append(metrics.elidedText(m_text.mid(line.textStart()), Qt::ElideRight, width));
            break;
        }
        // Drops the space at which the line was broken.
        result.append(m_text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    m_linesWidth = width;
    m_lines = result;
    return result;
}

// Asks for the whole text on one line, whatever m_maxLines is. An advance of 80.2 gives 81, and
// the extra pixel makes it 82.
QSize ViewerElidedLabel::sizeHint() const
{
    // Rounded up: a text one fraction of a pixel too wide would be cut.
    const QFontMetricsF metrics(font());
    return QSize(int(std::ceil(metrics.horizontalAdvance(m_text))) + 1, int(std::ceil(metrics.height())));
}

QSize ViewerElidedLabel::minimumSizeHint() const
{
    // Zero width lets the label shrink as far as a layout wants; the height of one line is kept.
    return QSize(0, QFontMetrics(font()).height());
}

int ViewerElidedLabel::heightForWidth(int width) const
{
    // Uses the same lines and line height as paintEvent, so the space asked for is the space
    // painted.
    return int(lines(width).size()) * QFontMetrics(font()).height();
}

void ViewerElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setFont(font());
    // An invalid colour means that none was set, and the palette decides.
    painter.setPen(m_color.isValid() ? m_color : palette().color(QPalette::WindowText));
    const int lineHeight = QFontMetrics(font()).height();
    int y = 0;
    for (const QString &line : lines(width())) {
        painter.drawText(QRect(0, y, width(), lineHeight), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += lineHeight;
    }
}

// --- ViewerLibrarySectionHeader ---

ViewerLibrarySectionHeader::ViewerLibrarySectionHeader(const QIcon &icon, QWidget *title,
    const QList<QWidget *> &actions, bool expanded, const QString &toggleKey, QWidget *parent)
    : ViewerLibrarySectionHeader(icon, title ? PartMaker([title](QWidget *) { return title; }) : PartMaker(),
        makersOf(actions), expanded, toggleKey, parent)
{
}

// Both constructors end here. The column holds the title row and, below it, a hidden scroller; the
// actions start in the row, the arrangement applyLayout calls wide.
ViewerLibrarySectionHeader::ViewerLibrarySectionHeader(const QIcon &icon, const PartMaker &makeTitle,
    const QList<PartMaker> &makeActions, bool expanded, const QString &toggleKey, QWidget *parent)
    : QWidget(parent)
    , m_expanded(expanded)
{
    setCursor(Qt::PointingHandCursor);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    // Every part is made in the widget it is shown in.
    auto *rowHost = new QWidget(this);
    m_row = new QHBoxLayout(rowHost);
    m_row->setContentsMargins(0, 0, 0, 0);
    m_row->setSpacing(12);

    auto *leading = new QWidget(rowHost);
    auto *leadingRow = new QHBoxLayout(leading);
    leadingRow->setContentsMargins(0, 0, 0, 0);
    leadingRow->setSpacing(14);
    leadingRow->addWidget(new IconCircle(icon, leading), 0, Qt::AlignVCenter);
    // Without a title, be it no maker or a maker that returns null, the stretch still pushes the
    // actions to the right.
    if (QWidget *title = makeTitle ? makeTitle(leading) : nullptr)
        leadingRow->addWidget(title, 1);
    else
        leadingRow->addStretch(1);

    m_actions = new QWidget(rowHost);
    auto *actionRow = new QHBoxLayout(m_actions);
    actionRow->setContentsMargins(0, 0, 0, 0);
    actionRow->setSpacing(6);
    for (const PartMaker &makeAction : makeActions)
        actionRow->addWidget(new TapCatcher(makeAction, m_actions));
    // A child of m_actions, so the toggle moves along with the actions when they change places.
    m_toggle = new QToolButton(m_actions);
    m_toggle->setObjectName(toggleKey);
    m_toggle->setAutoRaise(true);
    m_toggle->setCheckable(true);
    m_toggle->setIconSize(QSize(24, 24));
    // A checkable button flips itself before it emits clicked. With m_expanded true a click
    // unchecks it, and syncToggle checks it again until the owner calls setExpanded(false).
    connect(m_toggle, &QToolButton::clicked, this, [this] {
        // The owner decides; the button shows the state it is given.
        syncToggle();
        Q_EMIT onToggle();
    });
    actionRow->addWidget(m_toggle);

    m_row->addWidget(leading, 1);
    m_row->addWidget(m_actions, 0, Qt::AlignVCenter);
    column->addWidget(rowHost);

    m_scroller = new QScrollArea(this);
    m_scroller->setFrameShape(QFrame::NoFrame);
    m_scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroller->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The actions keep their own width inside the scroller; if they were resized to the viewport,
    // there would be nothing to scroll.
    m_scroller->setWidgetResizable(false);
    m_scroller->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_scroller->setAutoFillBackground(false);
    m_scroller->viewport()->setAutoFillBackground(false);
    m_scroller->hide();
    column->addWidget(m_scroller);

    syncToggle();
}

// Emits nothing, so an owner may call it from its onToggle slot without starting a loop.
void ViewerLibrarySectionHeader::setExpanded(bool expanded)
{
    m_expanded = expanded;
    syncToggle();
}

void ViewerLibrarySectionHeader::syncToggle()
{
    // setChecked does not emit clicked, so this does not lead back into the handler that calls
    // syncToggle.
    m_toggle->setChecked(m_expanded);
    m_toggle->setIcon(homeIcon(m_expanded ? HomeGlyph::expandLess : HomeGlyph::expandMore));
    m_toggle->setToolTip(m_expanded ? QStringLiteral("Skrči razdelek") : QStringLiteral("Razširi razdelek"));
    m_toggle->setAccessibleDescription(m_toggle->toolTip());
}

// Does work only when the width crosses the limit, so the many resize events in between cost
// nothing.
void ViewerLibrarySectionHeader::applyLayout(bool wide)
{
    if (wide == m_wide)
        return;
    m_wide = wide;
    if (wide) {
        // takeWidget makes the scroller give up m_actions without deleting it; the row then adopts
        // it again.
        m_scroller->takeWidget();
        m_scroller->hide();
        m_row->addWidget(m_actions, 0, Qt::AlignVCenter);
    } else {
        // Taken out of the row first, so that the row's layout no longer manages it. It needs
        // adjustSize because the scroller does not resize its content.
        m_row->removeWidget(m_actions);
        m_actions->adjustSize();
        m_scroller->setWidget(m_actions);
        // QScrollArea::setWidget turns the background fill on, so it is turned off again after
        // that call.
        m_actions->setAutoFillBackground(false);
        m_scroller->setFixedHeight(m_actions->sizeHint().height());
        m_scroller->show();
        // The actions start at their right end.
        QTimer::singleShot(0, m_scroller, [scroller = m_scroller] {
            // Waits for the event loop because the scroll range is not settled until the layout
            // has run. With the scroller as its context, the call is dropped if the scroller is
            // destroyed first.
            scroller->horizontalScrollBar()->setValue(scroller->horizontalScrollBar()->maximum());
        });
    }
    // A change of parent hides a widget, so the actions are shown again in either arrangement.
    m_actions->show();
}

void ViewerLibrarySectionHeader::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A width of exactly kWideLayoutWidth counts as wide.
    applyLayout(width() >= kWideLayoutWidth);
}

void ViewerLibrarySectionHeader::mousePressEvent(QMouseEvent *event)
{
    // A press of another button clears the flag too, so a right press while the left button is
    // held cancels the tap.
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void ViewerLibrarySectionHeader::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    // The widget that took the press also gets a release outside it, hence the test against the
    // rectangle.
    const bool tapped = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    // Cleared before the signal, so a slot finds no press still pending.
    m_pressed = false;
    if (tapped)
        Q_EMIT onToggle();
}

// --- ViewerLibrarySectionPanel ---

ViewerLibrarySectionPanel::ViewerLibrarySectionPanel(QWidget *child, QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *panel = new ViewerOvrikPanel(nullptr, QMargins(20, 20, 20, 20), this);
    layout->addWidget(panel);
    // The surface's first child is the frame that holds its content.
    m_column = child ? child : new QWidget(panel->findChild<QWidget *>(QString(), Qt::FindDirectChildrenOnly));
    panel->setChild(m_column);
}

// Follows the header's tap rule. A press that a child accepts, as the section header does, never
// arrives here, so one click does not both toggle and tap.
void ViewerLibrarySectionPanel::mousePressEvent(QMouseEvent *event)
{
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void ViewerLibrarySectionPanel::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    const bool tapped = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    if (tapped)
        Q_EMIT onTap();
}

// --- ViewerLibraryProjectOrigin ---

ViewerLibraryProjectOrigin::ViewerLibraryProjectOrigin(const QIcon &icon, const QString &tooltip, QWidget *parent)
    : QWidget(parent)
    , m_icon(icon)
{
    setToolTip(tooltip);
    setFixedSize(sizeHint());
}

QSize ViewerLibraryProjectOrigin::sizeHint() const
{
    return QSize(34, 24);
}

void ViewerLibraryProjectOrigin::paintEvent(QPaintEvent *)
{
    const HomeTheme theme = HomeTheme::current();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(theme.primaryContainer);
    // The half pixel inset keeps the smooth edge inside the widget: 34 by 24 becomes 33 by 23, and
    // the radius of 11.5 makes both ends half circles.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    // QRect::center rounds down to (16, 11) here. Less 7 the icon starts at (9, 4), which leaves 9
    // pixels on either side of its 16 and 4 above and below; an offset of 8 would put it off
    // centre.
    m_icon.paint(&painter, QRect(QPoint(0, 0), QSize(16, 16)).translated(rect().center() - QPoint(7, 7)));
}

// --- LibraryOriginChip ---

LibraryOriginChip::LibraryOriginChip(const QString &label, const QIcon &icon, bool emphasised, QWidget *parent)
    : QWidget(parent)
    , m_label(label)
    , m_icon(icon)
    , m_emphasised(emphasised)
{
    QFont chipFont = HomeTheme::current().bodySmall.font();
    chipFont.setPixelSize(11);
    chipFont.setWeight(QFont::Bold);
    chipFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    // Set on the widget so that sizeHint measures with the font paintEvent draws with.
    setFont(chipFont);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize LibraryOriginChip::sizeHint() const
{
    const QFontMetrics metrics(font());
    // The icon's 14 pixels and a gap of 5 are the 19 by which paintEvent moves the text, so the
    // two must change together. A label 30 pixels wide gives a chip of 10 + 19 + 30 + 10 = 69, or
    // 50 without an icon.
    const int iconWidth = m_icon.isNull() ? 0 : 14 + 5;
    return QSize(10 + iconWidth + metrics.horizontalAdvance(m_label) + 10, 22);
}

void LibraryOriginChip::paintEvent(QPaintEvent *)
{
    const HomeTheme theme = HomeTheme::current();
    QColor background = m_emphasised ? theme.primaryContainer : theme.surfaceContainerHighest;
    const QColor foreground = m_emphasised ? theme.primary : theme.onSurfaceVariant;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(background);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    int x = 10;
    if (!m_icon.isNull()) {
        m_icon.paint(&painter, QRect(x, (height() - 14) / 2, 14, 14));
        x += 19;
    }
    painter.setPen(foreground);
    painter.setFont(font());
    painter.drawText(QRect(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, m_label);
}

ViewerLibrarySectionHeader *buildLibrarySectionHeader(bool expanded, const QString &toggleKey, const QIcon &icon,
    const QString &title, const QString &subtitle, const QString &originLabel,
    const QList<ViewerLibrarySectionHeader::PartMaker> &actions, QWidget *parent)
{
    // Capturing by reference is fine because the constructor calls the maker before it returns; a
    // maker kept for later would need copies.
    const auto makeTitle
        = [&](QWidget *inside) { return buildLibrarySectionTitle(title, subtitle, originLabel, inside); };
    return new ViewerLibrarySectionHeader(icon, makeTitle, actions, expanded, toggleKey, parent);
}

QWidget *buildLibrarySectionTitle(
    const QString &title, const QString &subtitle, const QString &originLabel, QWidget *parent)
{
    const HomeTheme theme = HomeTheme::current();
    auto *titleBlock = new QWidget(parent);
    auto *column = new QVBoxLayout(titleBlock);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(10);
    column->addLayout(titleRow);
    auto *titleLabel = new ViewerElidedLabel(title, 1, titleBlock);
    titleLabel->setObjectName(QStringLiteral("home-section-title"));
    QFont titleFont = theme.titleLarge.font();
    titleFont.setWeight(QFont::DemiBold);
    titleLabel->setFont(titleFont);
    titleLabel->setColor(theme.onSurface);
    // Replaces the label's Ignored policy: the title now asks for the width of its text, so the
    // chip follows right behind it and the stretch takes the rest. When space is short the title
    // is elided, down to 40 pixels.
    titleLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    titleLabel->setMinimumWidth(40);
    titleRow->addWidget(titleLabel, 0, Qt::AlignVCenter);
    titleRow->addWidget(new LibraryOriginChip(originLabel, QIcon(), false, titleBlock), 0, Qt::AlignVCenter);
    titleRow->addStretch(1);
    auto *subtitleLabel = new QLabel(subtitle, titleBlock);
    // Markup in a subtitle is shown as written instead of being interpreted.
    subtitleLabel->setTextFormat(Qt::PlainText);
    subtitleLabel->setObjectName(QStringLiteral("home-section-subtitle"));
    subtitleLabel->setWordWrap(true);
    subtitleLabel->setFont(theme.bodyMedium.font());
    QPalette palette = subtitleLabel->palette();
    palette.setColor(QPalette::WindowText, theme.onSurfaceVariant);
    subtitleLabel->setPalette(palette);
    column->addWidget(subtitleLabel);
    return titleBlock;
}

// --- ViewerLibraryProjectCard ---

namespace {

// The card's content, tinted while the card is highlighted.
class CardContent : public QWidget
{
public:
    bool tinted = false;

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (!tinted)
            return;
        QColor tint = HomeTheme::current().primary;
        tint.setAlphaF(0.08f);
        // A parent paints before its children, so the tint lies behind the header, preview and
        // title.
        QPainter(this).fillRect(rect(), tint);
    }
};

} // namespace

ViewerLibraryProjectCard::ViewerLibraryProjectCard(const QString &surfaceKey, QWidget *header, QWidget *preview,
    const QString &title, QWidget *action, QWidget *parent)
    : QWidget(parent)
{
    auto *outer = new QVBoxLayout(this);
    m_surface = new ViewerOvrikSurface(16, ViewerOvrikElevation::relief);
    m_surface->setObjectName(surfaceKey);
    m_surface->setClipBehavior(ViewerOvrikClip::antiAlias);
    // Room for the surface's shadow below and to the right, which the card's own edges would cut square.
    const QSize reach = m_surface->dropShadowReach();
    outer->setContentsMargins(0, 0, reach.width(), reach.height());
    outer->addWidget(m_surface);

    auto *content = new CardContent;
    m_content = content;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(10);
    m_header = header;
    m_preview = preview;
    m_action = action;
    if (header)
        column->addWidget(header, 0, Qt::AlignLeft);
    // The fixed height is kept even without a preview, so the titles of cards with like headers
    // line up.
    auto *previewBox = new QWidget;
    previewBox->setFixedHeight(kPreviewHeight);
    auto *previewLayout = new QVBoxLayout(previewBox);
    previewLayout->setContentsMargins(0, 0, 0, 0);
    if (preview)
        previewLayout->addWidget(preview);
    column->addWidget(previewBox);
    // Two lines make the label's height depend on its width, so a narrower card may grow taller.
    auto *titleLabel = new ViewerElidedLabel(title, 2);
    m_title = titleLabel;
    titleLabel->setObjectName(QStringLiteral("project-card-title"));
    QFont titleFont = HomeTheme::current().bodyMedium.font();
    titleFont.setWeight(QFont::DemiBold);
    titleLabel->setFont(titleFont);
    column->addWidget(titleLabel);
    if (action)
        column->addWidget(action, 0, Qt::AlignRight);
    m_surface->setChild(content);

    // A card cannot take the focus until setOnTap gives it something to do.
    setFocusPolicy(Qt::NoFocus);
    // The surface draws the card's focus ring.
    markViewerOwnFocusIndicator(this);
    syncLook();
}

void ViewerLibraryProjectCard::setOnTap(std::function<void()> onTap)
{
    m_onTap = std::move(onTap);
    if (m_onTap) {
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
    } else {
        unsetCursor();
        setFocusPolicy(Qt::NoFocus);
        // A new focus policy does not take away a focus the card already has.
        if (hasFocus())
            clearFocus();
    }
    // Without arguments the three states are kept, but they are checked against enabled() again,
    // so a card that has just been disabled drops its hover and press.
    setInteraction();
}

QString ViewerLibraryProjectCard::title() const
{
    return m_title->text();
}

void ViewerLibraryProjectCard::setTitle(const QString &title)
{
    m_title->setText(title);
}

void ViewerLibraryProjectCard::resetInteraction()
{
    if (hasFocus())
        clearFocus();
    setInteraction(false, false, false);
}

void ViewerLibraryProjectCard::setHighlighted(bool highlighted)
{
    m_highlighted = highlighted;
    // The cast holds because the constructor puts a CardContent into m_content. The tint is
    // separate from hover and focus and leaves the surface's look alone.
    static_cast<CardContent *>(m_content)->tinted = highlighted;
    m_content->update();
}

// The one place that changes the hover, focus and press flags. An empty argument keeps its state:
// a leave passes (false, nullopt, false), which ends hover and press but keeps the focus.
void ViewerLibraryProjectCard::setInteraction(
    std::optional<bool> hovered, std::optional<bool> focused, std::optional<bool> pressed)
{
    bool nextHovered = hovered.value_or(m_hovered);
    bool nextFocused = focused.value_or(m_focused);
    bool nextPressed = pressed.value_or(m_pressed);
    if (!enabled())
        nextHovered = nextFocused = nextPressed = false;
    // Stopping here when nothing changed spares the surface a new look for every repeated event.
    if (nextHovered == m_hovered && nextFocused == m_focused && nextPressed == m_pressed)
        return;
    // While hovered the card watches for a menu or a dialog that takes the pointer without a leave.
    if (nextHovered != m_hovered) {
        // A filter on the application sees the events of every widget, so it is installed only
        // while the pointer is over the card. Acting on a change of hover alone keeps installs and
        // removals in pairs.
        if (nextHovered)
            qApp->installEventFilter(this);
        else
            qApp->removeEventFilter(this);
    }
    m_hovered = nextHovered;
    m_focused = nextFocused;
    m_pressed = nextPressed;
    syncLook();
}

void ViewerLibraryProjectCard::syncLook()
{
    // Starts from the current look, so fields not set here keep their values.
    ViewerOvrikSurfaceLook look = m_surface->look();
    look.highlighted = m_hovered || m_focused;
    look.focused = m_focused;
    look.lifted = m_hovered;
    // The press wins: a card both hovered and pressed gets 0.72, one hovered or focused 1.12, one
    // at rest 1.0.
    look.depth = m_pressed ? 0.72 : ((m_hovered || m_focused) ? 1.12 : 1.0);
    m_surface->setLook(look);
}

bool ViewerLibraryProjectCard::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show && watched != this && watched->isWidgetType()) {
        const auto *shown = static_cast<QWidget *>(watched);
        // Popup windows and dialogs count; tooltips and ordinary widgets being shown do not. The
        // focus is left as it is, and ending the hover also takes this filter off the application
        // again.
        if ((shown->isWindow() && shown->windowType() == Qt::Popup) || qobject_cast<const QDialog *>(shown))
            setInteraction(false, std::nullopt, false);
    }
    return QWidget::eventFilter(watched, event);
}

bool ViewerLibraryProjectCard::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::Enter:
        setInteraction(true);
        break;
    case QEvent::Leave:
        setInteraction(false, std::nullopt, false);
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void ViewerLibraryProjectCard::mousePressEvent(QMouseEvent *event)
{
    // Accepted even when the card has no callback, so a click on it does not count as a tap on the
    // section behind.
    event->accept();
    if (event->button() == Qt::LeftButton)
        setInteraction(std::nullopt, std::nullopt, true);
}

void ViewerLibraryProjectCard::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    // Worked out before the next call clears m_pressed. The callback comes last, and nothing of
    // the card is touched after it.
    const bool tapped = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    setInteraction(std::nullopt, std::nullopt, false);
    if (tapped && m_onTap)
        m_onTap();
}

void ViewerLibraryProjectCard::keyPressEvent(QKeyEvent *event)
{
    // Without a callback these keys go to the base class like any other, so a parent widget can
    // handle them.
    if (m_onTap && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)) {
        event->accept();
        m_onTap();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ViewerLibraryProjectCard::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    // The focus shows when the keyboard (or the program) brought it; a click, the right one for the
    // menu included, does not show it, and the focus coming back from a menu or another window shows
    // what it showed before.
    switch (event->reason()) {
    case Qt::MouseFocusReason:
        m_keyboardFocus = false;
        break;
    case Qt::PopupFocusReason:
    case Qt::ActiveWindowFocusReason:
        break;
    default:
        m_keyboardFocus = true;
        break;
    }
    // m_keyboardFocus outlives the loss of focus. After Tab it is true; a menu takes the focus and
    // the ring goes; the focus returns with PopupFocusReason, the flag is still true and the ring
    // is back. After a click it is false, and the same return shows no ring.
    setInteraction(std::nullopt, m_keyboardFocus);
}

void ViewerLibraryProjectCard::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    // Ends only the visible focus; clearing m_keyboardFocus as well would lose the ring when a
    // menu closes.
    setInteraction(std::nullopt, false);
}
