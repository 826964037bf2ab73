#pragma once

// The labels the dialogs build their texts and glyphs from. Each returns a new label without a
// parent. UI thread.

#include "pelvar_design_system/src/theme/pelvar_typography.h"

#include <QColor>
#include <QLabel>
#include <QString>

#include <optional>

namespace viewer_dialog_labels {

// A word-wrapped plain-text label in `style` (bodyMedium when none) and `color` (the theme's text colour
// when invalid), bold when `bold`.
QLabel *textLabel(const QString &text, const std::optional<PelvarTextStyle> &style = std::nullopt,
    const QColor &color = {}, bool bold = false);
// A glyph of `size` pixels in `color`.
QLabel *glyphLabel(char32_t glyph, int size, const QColor &color);

} // namespace viewer_dialog_labels
