/*
 * Supplies the widgets the team pages are put together from, such as cards, labels, notices and
 * search fields, and a layout that wraps its items into rows. The builders return widgets without
 * a parent, coloured and set in type from the current theme, for the caller to place in a layout.
 * The eliding label and check box keep their full text and shorten it again at each resize. In the
 * flow layout, place() does both measuring and positioning, so the height it reports matches the
 * rows it lays out.
 */
#include "src/team_dialogs/viewer_team_dialog_parts.h"

#include "theme/viewer_discard_widget.h"
#include "theme/viewer_material_icon.h"
#include "theme/viewer_ovrik_blur.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_ovrik_surface.h"
#include "theme/viewer_ovrik_theme.h"
#include "theme/viewer_plain_tool_tip.h"
#include "theme/viewer_text_roles.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QResizeEvent>
#include <QStyle>
#include <QStyleOptionButton>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace viewer_team_dialog_parts {

// takeAt() hands over the item but not the widget inside it, so both are disposed of. The column
// itself stays usable and can be filled again at once.
void clearLiveColumn(QVBoxLayout *column)
{
    while (QLayoutItem *item = column->takeAt(0)) {
        viewerDiscardWidget(item->widget());
        delete item;
    }
}

QWidget *teamCard(const QList<QWidget *> &children, int spacing)
{
    auto *box = new QWidget;
    auto *outer = new QVBoxLayout(box);
    ViewerOvrikSurfaceLook look;
    look.radius = 18;
    auto *surface = new ViewerOvrikSurface(look);
    // The surface's shadow falls down and to the right, outside it: room for it inside the box, whose
    // edges cut what passes them.
    const QSize reach = surface->dropShadowReach();
    // The bottom margin is at least 12, which also separates stacked cards. A shadow reach of 6 by
    // 8 gives margins of 6 right and 12 below; 6 by 20 gives 6 and 20.
    outer->setContentsMargins(0, 0, reach.width(), std::max(12, reach.height()));
    surface->setPadding(QMargins(18, 18, 18, 18));
    auto *inner = new QWidget;
    auto *column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    // Buttons keep their own width at the left edge; other children get the full width of the
    // card.
    for (QWidget *child : children)
        column->addWidget(child, 0, qobject_cast<QAbstractButton *>(child) ? Qt::AlignLeft : Qt::Alignment());
    surface->setChild(inner);
    outer->addWidget(surface);
    return box;
}

void setLabelColor(QLabel *label, const QColor &color)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    label->setPalette(palette);
}

// An absent style means bodyMedium and an invalid colour means onSurface. The weight is applied
// last, so it overrides that of the style. Plain text format keeps markup in names from being
// interpreted.
QLabel *textLabel(const QString &text, const std::optional<PelvarTextStyle> &style, const QColor &color,
    std::optional<int> weight)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    PelvarTextStyle chosen = viewerTextStyle(style ? style : viewerOvrikTheme().textTheme.bodyMedium);
    if (weight)
        chosen = chosen.withWeight(*weight);
    label->setFont(chosen.font());
    label->setWordWrap(true);
    setLabelColor(label, color.isValid() ? color : viewerOvrikTheme().colorScheme.onSurface);
    return label;
}

QLabel *elidedLine(const QString &text, const QColor &color, std::optional<int> weight)
{
    auto *label = new ViewerElidedLabel(text);
    PelvarTextStyle style = viewerTextStyle(viewerOvrikTheme().textTheme.bodyMedium);
    if (weight)
        style = style.withWeight(*weight);
    label->setFont(style.font());
    setLabelColor(label, color.isValid() ? color : viewerOvrikTheme().colorScheme.onSurface);
    return label;
}

ViewerElidedLabel::ViewerElidedLabel(QString text, QWidget *parent)
    : QLabel(parent)
    , m_full(std::move(text))
{
    setTextFormat(Qt::PlainText);
    setToolTip(viewerPlainToolTip(m_full));
    // The ignored width keeps the text out of the layout's width calculation; otherwise each
    // shortened text would change the size hint it was cut to fit.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setText(QString(m_full).replace(QLatin1Char('&'), QStringLiteral("&&")));
}

// A minimum width of 0 lets a long text shrink with its row instead of forcing the dialog wider.
QSize ViewerElidedLabel::minimumSizeHint() const
{
    return QSize(0, QLabel::minimumSizeHint().height());
}

void ViewerElidedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    // Shortened from m_full, not from the text shown, so that widening the label brings the cut
    // part back.
    setText(fontMetrics().elidedText(m_full, Qt::ElideRight, event->size().width()));
}

ViewerElidedCheckBox::ViewerElidedCheckBox(QString text, QWidget *parent)
    : QCheckBox(parent)
    , m_full(std::move(text))
{
    setToolTip(viewerPlainToolTip(m_full));
    // The visible text may be cut, so assistive tools get the full title.
    setAccessibleName(m_full);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setText(QString(m_full).replace(QLatin1Char('&'), QStringLiteral("&&")));
}

QSize ViewerElidedCheckBox::minimumSizeHint() const
{
    return QSize(0, QCheckBox::minimumSizeHint().height());
}

void ViewerElidedCheckBox::resizeEvent(QResizeEvent *event)
{
    QCheckBox::resizeEvent(event);
    // The room the title has beside the box at this width.
    QStyleOptionButton option;
    initStyleOption(&option);
    option.rect = QRect(QPoint(0, 0), event->size());
    const int room = style()->subElementRect(QStyle::SE_CheckBoxContents, &option, this).width();
    // "&" would mark a shortcut: the title is plain text.
    const QString shown = fontMetrics().elidedText(m_full, Qt::ElideRight, std::max(0, room - 4)).replace(QLatin1Char('&'), QStringLiteral("&&"));
    if (shown != text())
        setText(shown);
}

QWidget *teamHeading(const QString &text)
{
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 24, 0, 12);
    column->addWidget(textLabel(text, viewerOvrikTheme().textTheme.titleMedium, QColor(), 700));
    return box;
}

QWidget *teamNotice(const QString &text, bool error)
{
    const PelvarColorScheme &s = viewerOvrikTheme().colorScheme;
    const QColor fill = error ? s.errorContainer : s.primaryContainer;
    const QColor ink = error ? s.onErrorContainer : s.onPrimaryContainer;
    auto *box = new QWidget;
    box->setObjectName(QStringLiteral("team-notice"));
    // Lets a plain QWidget paint its style sheet background. The id selector keeps that background
    // off the label inside.
    box->setAttribute(Qt::WA_StyledBackground, true);
    box->setStyleSheet(QStringLiteral("#team-notice { background: %1; border-radius: 14px; }").arg(fill.name(QColor::HexArgb)));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(14, 14, 14, 14);
    QLabel *label = textLabel(text, std::nullopt, ink);
    label->setObjectName(error ? QStringLiteral("team-notice-error") : QStringLiteral("team-notice-text"));
    column->addWidget(label);
    return box;
}

QWidget *spacer(int height)
{
    auto *gap = new QWidget;
    gap->setFixedHeight(height);
    return gap;
}

// Joins values into one comparable key for follow() or liveColumn(). The separator after each part
// keeps {"ab", "c"} and {"a", "bc"} apart, and an empty part still counts. Parts must not contain
// the separator themselves.
QString teamKey(std::initializer_list<QString> parts)
{
    QString key;
    for (const QString &part : parts) {
        key += part;
        key += QChar(0x1f);
    }
    return key;
}

QLineEdit *teamSearchField(const QString &key, const QString &label, const QString &stored, char32_t glyph)
{
    // The stored text is set on construction, before a caller can connect to the field, so
    // restoring it does not look like typing.
    auto *field = new QLineEdit(stored);
    field->setObjectName(key);
    field->setPlaceholderText(label);
    field->setAccessibleName(label);
    field->setClearButtonEnabled(true);
    const PelvarColorScheme &s = viewerOvrikTheme().colorScheme;
    field->addAction(viewerMaterialIcon(glyph, s.onSurfaceVariant, s.onSurfaceVariant), QLineEdit::LeadingPosition);
    return field;
}

} // namespace viewer_team_dialog_parts

ViewerTeamFlowLayout::ViewerTeamFlowLayout(int spacing, int runSpacing, QWidget *parent)
    : QLayout(parent)
    , m_spacing(spacing)
    , m_runSpacing(runSpacing)
{
    // place() uses its rectangle as given and does not subtract contents margins, so they are set
    // to zero.
    setContentsMargins(0, 0, 0, 0);
}

ViewerTeamFlowLayout::~ViewerTeamFlowLayout()
{
    // The layout owns its items but not the widgets in them; those belong to their parent widget.
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

// The function receives the whole layout width and replaces the items' hinted widths in place(),
// which still limits the answer to between 1 and the layout width. sizeHint() does not take it
// into account.
void ViewerTeamFlowLayout::setItemWidth(std::function<int(int layoutWidth)> itemWidth)
{
    m_itemWidth = std::move(itemWidth);
    invalidate();
}

void ViewerTeamFlowLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
}

QLayoutItem *ViewerTeamFlowLayout::itemAt(int index) const
{
    // Qt walks a layout until it gets null, so an index out of range must give null here and in
    // takeAt().
    return index >= 0 && index < m_items.size() ? m_items[index] : nullptr;
}

QLayoutItem *ViewerTeamFlowLayout::takeAt(int index)
{
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

int ViewerTeamFlowLayout::heightForWidth(int width) const
{
    return place(QRect(0, 0, width, 0), false);
}

// The size of everything in a single row: items 50 and 60 wide with a spacing of 10 give 120, and
// the height is that of the tallest.
QSize ViewerTeamFlowLayout::sizeHint() const
{
    int width = 0;
    int height = 0;
    for (const QLayoutItem *item : m_items) {
        if (item->isEmpty())
            continue;
        const QSize hint = item->sizeHint();
        width += (width > 0 ? m_spacing : 0) + hint.width();
        height = std::max(height, hint.height());
    }
    return QSize(width, height);
}

// The largest single item, since in the narrowest case each item has a row to itself.
QSize ViewerTeamFlowLayout::minimumSize() const
{
    QSize size;
    for (const QLayoutItem *item : m_items) {
        if (!item->isEmpty())
            size = size.expandedTo(item->minimumSize());
    }
    return size;
}

void ViewerTeamFlowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    place(rect, true);
}

// Walks the items left to right, starts a new row when one does not fit, and returns the total
// height; items move only with `apply`. At width 100 with both spacings 10, items of 40x20, 40x30
// and 40x20 put two in the first row, the third at y = 30 + 10 = 40, and give a height of 60.
// Empty items take no space.
int ViewerTeamFlowLayout::place(const QRect &rect, bool apply) const
{
    int x = rect.x();
    int y = rect.y();
    int rowHeight = 0;
    for (QLayoutItem *item : m_items) {
        if (item->isEmpty())
            continue;
        QSize hint = item->sizeHint();
        if (m_itemWidth)
            hint.setWidth(m_itemWidth(rect.width()));
        // The width is settled before the height is asked for, because wrapped text gets taller as
        // it is narrowed. An item wider than the layout is cut to the full row.
        hint.setWidth(std::max(1, std::min(hint.width(), std::max(rect.width(), 1))));
        if (item->hasHeightForWidth())
            hint.setHeight(item->heightForWidth(hint.width()));
        // The first item of a row never wraps, so no empty row arises. QRect::right() is x + width
        // - 1, hence the + 1: an item ending exactly at the edge still fits.
        if (x > rect.x() && x + hint.width() > rect.right() + 1) {
            x = rect.x();
            y += rowHeight + m_runSpacing;
            rowHeight = 0;
        }
        if (apply)
            item->setGeometry(QRect(QPoint(x, y), hint));
        x += hint.width() + m_spacing;
        rowHeight = std::max(rowHeight, hint.height());
    }
    return y + rowHeight - rect.y();
}
