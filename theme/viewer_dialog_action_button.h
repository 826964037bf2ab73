#pragma once

#include "pelvar_design_system/src/theme/pelvar_colors.h"
#include "theme/viewer_material_icon.h"
#include "theme/viewer_ovrik_style.h"

#include <QByteArrayView>
#include <QPushButton>
#include <QStyle>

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

// A text button whose content starts on the layout's edge (no start padding): one that lines up with the
// column of text above it. Returns `button`.
inline QPushButton *viewerFlushStart(QPushButton *button)
{
    button->setProperty(viewerButtonFlushStartProperty, true);
    if (button->testAttribute(Qt::WA_WState_Polished)) {
        button->style()->unpolish(button);
        button->style()->polish(button);
    }
    return button;
}
