/*
 * Builds labels whose font and colours are written in once at creation; nothing here updates them
 * when the theme changes later.
 */
#include "theme/viewer_dialog_labels.h"

#include "theme/viewer_material_icon.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_text_roles.h"

namespace viewer_dialog_labels {

QLabel *textLabel(const QString &text, const std::optional<PelvarTextStyle> &style, const QColor &color, bool bold)
{
    auto *label = new QLabel(text);
    // QLabel's default guesses the format, so text holding HTML tags could be rendered as markup.
    label->setTextFormat(Qt::PlainText);
    PelvarTextStyle chosen = viewerTextStyle(style ? style : viewerOvrikTheme().textTheme.bodyMedium);
    if (bold)
        chosen = chosen.withWeight(700);
    label->setFont(chosen.font());
    label->setWordWrap(true);
    const QColor shown = color.isValid() ? color : viewerOvrikTheme().colorScheme.onSurface;
    // HexArgb keeps the alpha: black at alpha 128 becomes #80000000, where the default name would
    // drop it.
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(shown.name(QColor::HexArgb)));
    return label;
}

QLabel *glyphLabel(char32_t glyph, int size, const QColor &color)
{
    auto *label = new QLabel;
    label->setPixmap(viewerMaterialIcon(glyph, color, color).pixmap(QSize(size, size)));
    label->setFixedSize(size, size);
    label->setStyleSheet(QStringLiteral("background: transparent;"));
    return label;
}

} // namespace viewer_dialog_labels
