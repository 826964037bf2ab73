/*
 * Builds the labels, badges and icon buttons of the administration dialogs and empties or shows
 * their columns. Colours and fonts are read from the theme when a piece is built and fixed in its
 * style sheet, font or pixmap, so a later theme change does not reach an existing piece. The
 * builders set no parent; the caller takes ownership, usually by adding the widget to a layout.
 */
#include "src/admin_dialogs/viewer_admin_dialog_parts.h"

#include "theme/viewer_material_icon.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_text_roles.h"

#include <QLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace viewer_admin_parts {

QLabel *textLabel(const QString &text, const std::optional<PelvarTextStyle> &style, const QColor &color,
    std::optional<int> weight)
{
    auto *label = new QLabel(text);
    // Plain text keeps Qt from reading markup into a text that happens to contain tags.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    PelvarTextStyle used = viewerTextStyle(style);
    if (weight)
        used = used.withWeight(*weight);
    label->setFont(used.font());
    const QColor ink = color.isValid() ? color : viewerOvrikTheme().colorScheme.onSurface;
    // HexArgb keeps the colour's alpha, which the default name format would drop.
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(ink.name(QColor::HexArgb)));
    return label;
}

PelvarTextStyle smallStyle()
{
    return viewerTextStyle(viewerOvrikTheme().textTheme.bodySmall);
}

QColor errorColor()
{
    return viewerOvrikTheme().colorScheme.error;
}

// Replaces only the pixmap. A label from glyphLabel keeps its fixed size, so a later call should
// pass the size it was made with.
void setGlyph(QLabel *label, char32_t glyph, int size)
{
    const QColor primary = viewerOvrikTheme().colorScheme.primary;
    label->setPixmap(viewerMaterialIcon(glyph, primary, primary).pixmap(QSize(size, size)));
}

QLabel *glyphLabel(char32_t glyph, int size)
{
    auto *label = new QLabel;
    label->setFixedSize(size, size);
    label->setStyleSheet(QStringLiteral("background: transparent;"));
    setGlyph(label, glyph, size);
    return label;
}

QToolButton *iconButton(const QString &key, char32_t glyph, const QString &tooltip)
{
    const PelvarColorScheme &s = viewerOvrikTheme().colorScheme;
    auto *button = new QToolButton;
    button->setObjectName(key);
    button->setToolTip(tooltip);
    // The button has no text, so the tooltip also serves as the name that screen readers announce.
    button->setAccessibleName(tooltip);
    button->setIcon(viewerMaterialIcon(glyph, s.primary, withOpacity(s.onSurface, 0.38)));
    button->setIconSize(QSize(22, 22));
    button->setFixedSize(40, 40);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QLabel *badge(const QString &text)
{
    const PelvarColorScheme &s = viewerOvrikTheme().colorScheme;
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setFont(smallStyle().withWeight(600).font());
    const QColor tint = withOpacity(s.primary, 0.12);
    label->setStyleSheet(QStringLiteral("color: %1; background: rgba(%2, %3, %4, %5); border-radius: 8px; "
                                        "padding: 2px 8px;")
            .arg(s.primary.name(QColor::HexArgb))
            .arg(tint.red())
            .arg(tint.green())
            .arg(tint.blue())
            .arg(tint.alphaF()));
    return label;
}

void clearColumn(QVBoxLayout *column)
{
    // takeAt hands the item over to the caller, which is why each one is deleted here. Taking
    // index 0 until nothing is left avoids indexes that shift during removal.
    while (QLayoutItem *item = column->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // Hidden and detached at once so the old row disappears before new ones are added,
            // while deleteLater lets a signal handler of one of its own buttons finish first.
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        } else if (QLayout *inner = item->layout()) {
            // Widgets placed in a nested layout belong to the parent widget, not to the layout, so
            // deleting the layout alone would leave them on screen.
            while (QLayoutItem *child = inner->takeAt(0)) {
                if (QWidget *widget = child->widget())
                    widget->deleteLater();
                delete child;
            }
        }
        delete item;
    }
}

void showColumn(QVBoxLayout *column)
{
    for (int i = 0; i < column->count(); ++i)
        if (QWidget *widget = column->itemAt(i)->widget())
            widget->show();
}

} // namespace viewer_admin_parts
