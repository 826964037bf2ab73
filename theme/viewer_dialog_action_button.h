#pragma once

#include "pelvar_design_system/src/theme/pelvar_colors.h"
#include "theme/viewer_material_icon.h"
#include "theme/viewer_ovrik_style.h"

#include <QByteArrayView>
#include <QPushButton>

#include <optional>

// A dialog's action button in `variant` ("filled", "text", anything else outlined), with an optional
// 18-pixel icon in the variant's content colour. UI thread.
inline QPushButton *viewerDialogActionButton(const QString &text, const char *variant, std::optional<char32_t> icon)
{
    auto *button = new QPushButton(text);
    button->setProperty(viewerButtonVariantProperty, QString::fromLatin1(variant));
    button->setCursor(Qt::PointingHandCursor);
    if (icon) {
        const PelvarColorScheme &s = viewerOvrikTheme().colorScheme;
        const QColor color = QByteArrayView(variant) == "filled" ? s.onPrimary : s.primary;
        button->setIcon(viewerMaterialIcon(*icon, color, withOpacity(s.onSurface, 0.38)));
        button->setIconSize(QSize(18, 18));
    }
    return button;
}
