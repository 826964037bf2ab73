/*
 * Fills the glass palette from a constant table and blends two palettes. Both methods reach the
 * colours through one list of member pointers, so that list decides which colours are set and
 * interpolated.
 */
#include "pelvar_design_system/src/theme/pelvar_glass.h"

#include "pelvar_design_system/src/theme/pelvar_colors.h"

#include <array>

namespace {

using G = PelvarGlassPalette;
// Entry i belongs to entry i of warmAmberValues: index 2 gives ink 0xFF5A4B42. A new colour needs
// an entry at the same place in both arrays; left out here, it would stay an invalid QColor in
// both methods' results.
constexpr std::array<QColor G::*, 12> colorFields{&G::backgroundLight, &G::backgroundMid, &G::ink, &G::glow, &G::accent,
    &G::highlight, &G::backgroundDark, &G::tintLight, &G::glowLight, &G::panelLight, &G::panelDark, &G::shadowTint};
constexpr std::array<quint32, 12> warmAmberValues{0xFFE9E0D6, 0xFFD8C6B1, 0xFF5A4B42, 0xFFEFA04B, 0xFF9A4F1E,
    0xFFFFF9F1, 0xFF201814, 0xFFFFF9EA, 0xFFF3B56B, 0xFFF7F1E9, 0xFF2A211C, 0xFF3B1C0A};

} // namespace

PelvarGlassPalette PelvarGlassPalette::warmAmber()
{
    PelvarGlassPalette palette;
    palette.name = QStringLiteral("Warm Amber");
    for (std::size_t i = 0; i < colorFields.size(); ++i)
        palette.*colorFields[i] = pelvarArgb(warmAmberValues[i]);
    palette.blurFactor = 1.0;
    palette.opacityFactor = 1.0;
    return palette;
}

PelvarGlassPalette PelvarGlassPalette::lerp(const PelvarGlassPalette *other, double t) const
{
    if (!other)
        return *this;
    PelvarGlassPalette result;
    result.name = QStringLiteral("Warm Amber");
    for (QColor G::*field : colorFields)
        result.*field = lerpColor(this->*field, other->*field, t);
    result.blurFactor = lerpDouble(blurFactor, other->blurFactor, t);
    result.opacityFactor = lerpDouble(opacityFactor, other->opacityFactor, t);
    return result;
}
