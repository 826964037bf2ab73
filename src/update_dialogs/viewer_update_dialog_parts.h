#pragma once

// Small building blocks the update dialog and the about dialog share. UI thread.

#include "pelvar_design_system/src/theme/pelvar_typography.h"

#include <QColor>
#include <QString>

#include <optional>

class QLabel;
class QPushButton;
class QWidget;
class ViewerLoadingIndicator;
class ViewerOvrikSurface;

namespace viewer_update_glyphs {
inline constexpr char32_t schedule = 0xE8B5;
inline constexpr char32_t sync = 0xE627;
inline constexpr char32_t verified = 0xEF76;
inline constexpr char32_t verifiedUser = 0xE8E8;
inline constexpr char32_t systemUpdate = 0xE62A;
inline constexpr char32_t cloudOff = 0xE2C1;
inline constexpr char32_t download = 0xF090;
inline constexpr char32_t copy = 0xE14D;
inline constexpr char32_t refresh = 0xE5D5;
} // namespace viewer_update_glyphs

// Plain text, wrapped, in `style` (bodyMedium when none) and `color` (on-surface when invalid).
QLabel *updateTextLabel(const QString &text, const std::optional<PelvarTextStyle> &style = std::nullopt,
    const QColor &color = QColor(), bool bold = false);
void setUpdateLabelColor(QLabel *label, const QColor &color);
// One glyph, `size` square.
QLabel *updateGlyphLabel(char32_t glyph, int size, const QColor &color);
void setUpdateGlyph(QLabel *label, char32_t glyph, int size, const QColor &color);
// An inset surface with radius 16 around `child`, with an inner margin of 14 by 12.
ViewerOvrikSurface *updateInsetPlate(QWidget *child);

// A dialog action that turns busy: while busy it reads `busyText` with a small loading indicator
// (label "Nalaganje") and is disabled; otherwise it reads `idleText` with `glyph`.
class ViewerUpdateBusyButton
{
public:
    ViewerUpdateBusyButton(const QString &key, const char *variant, const QString &idleText, char32_t glyph,
        const QString &busyText);

    QPushButton *button() const { return m_button; }
    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }

private:
    QPushButton *m_button;
    ViewerLoadingIndicator *m_indicator;
    QString m_idleText;
    QString m_busyText;
    char32_t m_glyph;
    const char *m_variant;
    bool m_busy = false;
};
