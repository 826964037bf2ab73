#pragma once

// Small pieces shared by the administration widgets. Each returns a new widget without a parent. UI thread.

#include "pelvar_design_system/src/theme/pelvar_typography.h"

#include <QColor>
#include <QLabel>
#include <QString>

#include <optional>

class QToolButton;
class QVBoxLayout;

namespace viewer_admin_parts {

inline constexpr char32_t adminGlyph = 0xEF3D; // admin_panel_settings
inline constexpr char32_t blockGlyph = 0xE14B; // block
inline constexpr char32_t unlockGlyph = 0xE898; // lock_open
inline constexpr char32_t deleteGlyph = 0xE872; // delete
inline constexpr char32_t refreshGlyph = 0xE5D5; // refresh
inline constexpr char32_t searchGlyph = 0xE8B6; // search
inline constexpr char32_t previousGlyph = 0xE408; // navigate_before
inline constexpr char32_t nextGlyph = 0xE409; // navigate_next

inline const QString kSubtitle = QStringLiteral("Zorvel Viewer in Zorvel Cloud");
inline const QString kConsoleTitle = QStringLiteral("Upravljanje uporabnikov");

// A word-wrapped plain-text label in `style` (bodyMedium when none) and `color` (the theme's text colour
// when invalid), in the given weight when set.
QLabel *textLabel(const QString &text, const std::optional<PelvarTextStyle> &style = std::nullopt,
    const QColor &color = {}, std::optional<int> weight = std::nullopt);
// The theme's small text style.
PelvarTextStyle smallStyle();
// The scheme's error colour.
QColor errorColor();
// A plain label showing `glyph` at `size` in the scheme's primary: a dialog's leading icon.
QLabel *glyphLabel(char32_t glyph, int size = 24);
void setGlyph(QLabel *label, char32_t glyph, int size = 24);
// A 40 × 40 flat icon button named `key` with `tooltip`.
QToolButton *iconButton(const QString &key, char32_t glyph, const QString &tooltip);
// A small label on a tinted background with soft corners.
QLabel *badge(const QString &text);
// Removes and deletes every item of `column`.
void clearColumn(QVBoxLayout *column);
// Shows every widget of `column` now (a widget added to a shown parent's layout shows only later).
void showColumn(QVBoxLayout *column);

} // namespace viewer_admin_parts
