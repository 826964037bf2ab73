/*
 * Builds the widgets the dialogs are put together from: action and icon buttons, a captioned text
 * field and a painted choice row. The builder functions name each widget after the caller's key
 * and leave its ownership to the caller. Colours and text styles come from the viewer theme when a
 * widget is built, and a choice row reads its colours again on every paint. A row leaves the
 * checked state to QAbstractButton and mirrors it in the mark's pixmap and in the painted
 * background, both renewed through updateMark().
 */
#include "src/structure_dialogs/structure_dialog_parts.h"

#include "theme/viewer_dialog_action_button.h"
#include "theme/viewer_material_icon.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_text_roles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyleOptionFocusRect>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace structure_dialog_parts {

namespace {

const PelvarColorScheme &scheme()
{
    return viewerOvrikTheme().colorScheme;
}

// Writes #AARRGGBB, a form Qt style sheets accept; the default form of QColor::name() would drop
// the alpha.
QString css(const QColor &color)
{
    return color.name(QColor::HexArgb);
}

constexpr int rowRadius = 14;
constexpr int rowGlyphSize = 22;
// The mark with its margins takes 10 + 22 + 10 = 42 pixels, so by the mark alone a row would be
// lower than this floor.
constexpr int minimumRowHeight = 52;

} // namespace

QPushButton *actionButton(const QString &key, const QString &text, const char *variant, std::optional<char32_t> icon)
{
    QPushButton *button = viewerDialogActionButton(text, variant, icon);
    button->setObjectName(key);
    // Enter belongs to the dialog's field, never to whichever button would be the default.
    button->setAutoDefault(false);
    return button;
}

void useErrorColors(QPushButton *button)
{
    const PelvarColorScheme &s = scheme();
    // A scheme may leave onError unset, and an invalid QColor would be written into the sheet as
    // black.
    const QColor onError = s.onError.isValid() ? s.onError : QColor(Qt::white);
    // This replaces any style sheet set on the button itself. Hover is a tenth brighter than the
    // error colour and pressed is darker by the same factor.
    button->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: %2; }"
                                         "QPushButton:hover { background-color: %3; }"
                                         "QPushButton:pressed { background-color: %4; }")
                              .arg(css(s.error), css(onError), css(s.error.lighter(110)), css(s.error.darker(110))));
    // Whatever glyph the button had becomes the delete glyph, recoloured to match the new text; a
    // button made without an icon stays without one.
    if (!button->icon().isNull())
        button->setIcon(viewerMaterialIcon(deleteGlyph, onError, withOpacity(onError, 0.38)));
}

QToolButton *iconButton(const QString &key, char32_t glyph, const QString &tooltip)
{
    auto *button = new QToolButton;
    button->setObjectName(key);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setIconSize(QSize(20, 20));
    button->setFixedSize(36, 36);
    const PelvarColorScheme &s = scheme();
    button->setIcon(viewerMaterialIcon(glyph, viewerMutedColor(), withOpacity(s.onSurface, 0.38)));
    // A disabled button keeps its tooltip, which says why.
    button->setAttribute(Qt::WA_AlwaysShowToolTips, true);
    return button;
}

// The caption, field and counter become children of the returned box through its layout, so the
// field pointer is valid only while the box lives.
LabelledField labelledField(const QString &key, const QString &caption, const QString &initialValue, int maxLength,
    std::optional<char32_t> leadingGlyph, bool counted)
{
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    QLabel *label = textLabel(caption, viewerOvrikTheme().textTheme.labelLarge, viewerMutedColor());
    column->addWidget(label);

    auto *field = new QLineEdit(initialValue);
    field->setObjectName(key);
    field->setAccessibleName(caption);
    // Set after the initial text, so a longer initial value is cut as well: with a limit of 5,
    // "Kitchen" becomes "Kitch".
    field->setMaxLength(maxLength);
    label->setBuddy(field);
    if (leadingGlyph) {
        const QColor muted = viewerMutedColor();
        field->addAction(viewerMaterialIcon(*leadingGlyph, muted, muted), QLineEdit::LeadingPosition);
    }
    column->addWidget(field);

    if (counted) {
        QLabel *counter = textLabel(QString(), viewerOvrikTheme().textTheme.bodySmall, viewerMutedColor());
        counter->setObjectName(key + QStringLiteral("-counter"));
        counter->setWordWrap(false);
        counter->setAlignment(Qt::AlignRight);
        // size() counts UTF-16 units, the same units the length limit uses, so an emoji outside
        // the basic plane adds 2 to the count.
        const auto count = [counter, maxLength](const QString &text) {
            counter->setText(QStringLiteral("%1/%2").arg(text.size()).arg(maxLength));
        };
        // Fills the counter for the initial text, because textChanged reports only later changes.
        count(field->text());
        QObject::connect(field, &QLineEdit::textChanged, counter, count);
        column->addWidget(counter);
    }
    return { box, field };
}

ChoiceRow::ChoiceRow(const QString &key, char32_t glyph, const QString &title, const std::optional<QString> &subtitle,
    bool radio, QWidget *parent)
    : QAbstractButton(parent)
    , m_title(title)
    , m_glyph(glyph)
    , m_radio(radio)
{
    setObjectName(key);
    // paintEvent() does not draw the button text; the title label below shows it.
    setText(title);
    setAccessibleName(title);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // A row without a radio mark is not checkable, so isChecked() stays false for it and it keeps
    // its own glyph.
    setCheckable(radio);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Layouts measure a widget with a layout by that layout, clamped to the widget's minimum.
    setMinimumHeight(minimumRowHeight);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(14);
    m_mark = new QLabel;
    m_mark->setTextFormat(Qt::PlainText);
    m_mark->setFixedSize(rowGlyphSize, rowGlyphSize);
    // Lets the fill painted by the row show behind the mark.
    m_mark->setStyleSheet(QStringLiteral("background: transparent;"));
    row->addWidget(m_mark, 0, Qt::AlignVCenter);

    auto *texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    QLabel *titleLabel = textLabel(title, viewerOvrikTheme().textTheme.titleSmall, {}, true);
    titleLabel->setObjectName(QStringLiteral("choice-title"));
    texts->addWidget(titleLabel);
    // Only a missing subtitle leaves the label out; an empty string still adds one.
    if (subtitle) {
        QLabel *subtitleLabel = textLabel(*subtitle, viewerOvrikTheme().textTheme.bodySmall, viewerMutedColor());
        subtitleLabel->setObjectName(QStringLiteral("choice-subtitle"));
        texts->addWidget(subtitleLabel);
    }
    row->addLayout(texts, 1);
    // The labels lie on top of the row, so without this a press on the text or the mark might not
    // reach the button as its own.
    for (QLabel *label : findChildren<QLabel *>())
        label->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    updateMark();
}

// Both size methods apply the same floor: a layout height of 44 is reported as 52, while 70 stays
// 70.
QSize ChoiceRow::sizeHint() const
{
    return layout()->sizeHint().expandedTo(QSize(0, minimumRowHeight));
}

int ChoiceRow::heightForWidth(int width) const
{
    // The same height the row is laid out with, so that a dialog measuring its rows gets what they take.
    return std::max(minimumRowHeight, layout()->totalHeightForWidth(width));
}

// Draws only the background and the outline; the labels are child widgets and paint themselves on
// top.
void ChoiceRow::paintEvent(QPaintEvent *)
{
    const PelvarColorScheme &s = scheme();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen is centred on its path, so the half-pixel inset keeps a 1 pixel outline whole and
    // sharp inside the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill = Qt::transparent;
    // The order sets the priority: checked wins over pressed, and pressed over hovered, so a
    // checked row looks the same under the pointer.
    if (isChecked())
        fill = withOpacity(s.primary, 0.12);
    else if (isDown())
        fill = withOpacity(s.onSurface, 0.12);
    else if (underMouse())
        fill = withOpacity(s.onSurface, 0.06);
    const QColor outline = s.outlineVariant.isValid() ? s.outlineVariant : withOpacity(s.onSurface, 0.2);
    painter.setPen(QPen(isChecked() ? s.primary : outline, hasFocus() ? 2 : 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(box, rowRadius, rowRadius);
}

// Reached when setChecked() is called from code, so a row checked or unchecked that way also gets
// the right mark.
void ChoiceRow::checkStateSet()
{
    QAbstractButton::checkStateSet();
    updateMark();
}

void ChoiceRow::nextCheckState()
{
    // A choice is made, never unmade, by a press.
    setChecked(true);
    // Qt holds back checkStateSet() while it handles a click, so the mark has to be renewed here
    // too.
    updateMark();
}

// A radio row shows the on or off glyph, muted while off; any other row shows its own glyph in the
// primary colour. Needs m_mark to exist, so the constructor calls it last.
void ChoiceRow::updateMark()
{
    const PelvarColorScheme &s = scheme();
    const char32_t glyph = m_radio ? (isChecked() ? radioOnGlyph : radioOffGlyph) : m_glyph;
    const QColor color = m_radio && !isChecked() ? viewerMutedColor() : s.primary;
    m_mark->setPixmap(viewerMaterialIcon(glyph, color, color).pixmap(QSize(rowGlyphSize, rowGlyphSize)));
    // The fill and the outline depend on the checked state too, so the row itself is repainted
    // along with the label.
    update();
}

} // namespace structure_dialog_parts
