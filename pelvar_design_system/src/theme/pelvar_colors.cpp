/*
 * Turns constant tables into the colours of a mode and blends two sets of them. Each table row
 * pairs a member pointer with four ARGB values, one per mode, so one loop can fill any record by
 * picking the mode's column. The same rows then serve the blends as a list of the fields to
 * interpolate. Whatever is not a table colour, such as the brightness, the accent opacity and the
 * deprecated roles, is set by hand after or beside the loop. The order of PelvarColorMode and the
 * order of the columns must stay the same.
 */
#include "pelvar_design_system/src/theme/pelvar_colors.h"

#include <algorithm>
#include <cmath>

namespace {

// Must equal the number of PelvarColorMode values. A new mode needs a larger count and one more
// value in every row, since values left out of a row become 0, a fully transparent black.
constexpr std::size_t modeCount = 4;

// Relies on the enum counting from 0 without gaps: light 0, dark 1, highContrastLight 2,
// highContrastDark 3. The result is not checked against the column count.
std::size_t modeIndex(PelvarColorMode mode)
{
    return static_cast<std::size_t>(mode);
}

// One row of a table: which colour of the record it describes and the value of that colour in each
// mode.
template <typename Record> struct ColorRow
{
    // A pointer to member, not to a colour: it names the field in any record of the type, so the
    // same row works for both inputs and the result of a blend.
    QColor Record::*field;
    std::array<quint32, modeCount> byMode;
};

// Sets just the fields that have a row and leaves the others as they were. For the product accent
// in dark mode the index is 1, so the field gets 0xFFF5C06E.
template <typename Record, std::size_t N>
void fillColumn(Record &record, const ColorRow<Record> (&rows)[N], PelvarColorMode mode)
{
    for (const ColorRow<Record> &row : rows)
        record.*(row.field) = pelvarArgb(row.byMode[modeIndex(mode)]);
}

// Uses the rows only for their fields and ignores their values. The result starts as a copy of a,
// so a field without a row keeps the value from a at any t and has to be blended by the caller.
template <typename Record, std::size_t N>
Record lerpColors(const Record &a, const Record &b, double t, const ColorRow<Record> (&rows)[N])
{
    Record result = a;
    for (const ColorRow<Record> &row : rows)
        result.*(row.field) = lerpColor(a.*(row.field), b.*(row.field), t);
    return result;
}

using S = PelvarColorScheme;
// Columns: light, dark, highContrastLight, highContrastDark.
const ColorRow<S> schemeValues[] = {
    {&S::primary, {0xFF4858E6, 0xFFA8B3FF, 0xFF303A9D, 0xFFCBD2FF}},
    {&S::onPrimary, {0xFFFFFFFF, 0xFF181D49, 0xFFFFFFFF, 0xFF181D49}},
    {&S::primaryContainer, {0xFFE4E8FF, 0xFF303A9D, 0xFFF2F4FF, 0xFF29327D}},
    {&S::onPrimaryContainer, {0xFF29327D, 0xFFE4E8FF, 0xFF181D49, 0xFFF2F4FF}},
    {&S::secondary, {0xFF9A4F1E, 0xFFF3B56B, 0xFF0E1117, 0xFFFFFFFF}},
    {&S::onSecondary, {0xFFFFFFFF, 0xFF2A211C, 0xFFFFFFFF, 0xFF000000}},
    {&S::secondaryContainer, {0xFFE9E0D6, 0xFF9A4F1E, 0xFFF6F8FC, 0xFF181C24}},
    {&S::onSecondaryContainer, {0xFF9A4F1E, 0xFFFFF9F1, 0xFF000000, 0xFFFFFFFF}},
    {&S::tertiary, {0xFF0B6985, 0xFF70DAF2, 0xFF124759, 0xFFA8EBFA}},
    {&S::onTertiary, {0xFFFFFFFF, 0xFF062E3D, 0xFFFFFFFF, 0xFF062E3D}},
    {&S::tertiaryContainer, {0xFFD1F6FE, 0xFF10556C, 0xFFECFBFF, 0xFF124759}},
    {&S::onTertiaryContainer, {0xFF124759, 0xFFD1F6FE, 0xFF062E3D, 0xFFECFBFF}},
    {&S::error, {0xFFC33B4A, 0xFFF09AA4, 0xFF611D28, 0xFFFBC1C8}},
    {&S::onError, {0xFFFFFFFF, 0xFF3C0D17, 0xFFFFFFFF, 0xFF3C0D17}},
    {&S::errorContainer, {0xFFFFE0E3, 0xFF611D28, 0xFFFFF1F2, 0xFF611D28}},
    {&S::onErrorContainer, {0xFF611D28, 0xFFFFE0E3, 0xFF3C0D17, 0xFFFFF1F2}},
    {&S::surface, {0xFFFFF9F1, 0xFF201814, 0xFFFFFFFF, 0xFF000000}},
    {&S::surfaceDim, {0xFFE9E0D6, 0xFF000000, 0xFFEEF1F7, 0xFF000000}},
    {&S::surfaceBright, {0xFFFFF9F1, 0xFF5A4B42, 0xFFFFFFFF, 0xFF262C36}},
    {&S::surfaceContainerLowest, {0xFFFFF9F1, 0xFF000000, 0xFFFFFFFF, 0xFF000000}},
    {&S::surfaceContainerLow, {0xFFF7F1E9, 0xFF201814, 0xFFFBFCFE, 0xFF0E1117}},
    {&S::surfaceContainer, {0xFFE9E0D6, 0xFF2A211C, 0xFFF6F8FC, 0xFF181C24}},
    {&S::surfaceContainerHigh, {0xFFE9E0D6, 0xFF3B1C0A, 0xFFEEF1F7, 0xFF262C36}},
    {&S::surfaceContainerHighest, {0xFFD8C6B1, 0xFF5A4B42, 0xFFDDE2EC, 0xFF394150}},
    {&S::onSurface, {0xFF181C24, 0xFFF6F8FC, 0xFF000000, 0xFFFFFFFF}},
    {&S::onSurfaceVariant, {0xFF4F596A, 0xFFC5CCD9, 0xFF181C24, 0xFFEEF1F7}},
    {&S::outline, {0xFF6B7587, 0xFF98A2B3, 0xFF262C36, 0xFFDDE2EC}},
    {&S::outlineVariant, {0xFFD8C6B1, 0xFF5A4B42, 0xFF4F596A, 0xFF98A2B3}},
    {&S::inverseSurface, {0xFF181C24, 0xFFEEF1F7, 0xFF000000, 0xFFFFFFFF}},
    {&S::onInverseSurface, {0xFFF6F8FC, 0xFF181C24, 0xFFFFFFFF, 0xFF000000}},
    {&S::inversePrimary, {0xFFA8B3FF, 0xFF3946C2, 0xFFCBD2FF, 0xFF303A9D}},
    {&S::surfaceTint, {0xFFEFA04B, 0xFFEFA04B, 0xFF303A9D, 0xFFCBD2FF}},
    {&S::shadow, {0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000}},
    {&S::scrim, {0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000}},
    // The fixed roles are the same in every mode.
    {&S::primaryFixed, {0xFFE4E8FF, 0xFFE4E8FF, 0xFFE4E8FF, 0xFFE4E8FF}},
    {&S::primaryFixedDim, {0xFFA8B3FF, 0xFFA8B3FF, 0xFFA8B3FF, 0xFFA8B3FF}},
    {&S::onPrimaryFixed, {0xFF181D49, 0xFF181D49, 0xFF181D49, 0xFF181D49}},
    {&S::onPrimaryFixedVariant, {0xFF303A9D, 0xFF303A9D, 0xFF303A9D, 0xFF303A9D}},
    {&S::secondaryFixed, {0xFFEEF1F7, 0xFFEEF1F7, 0xFFEEF1F7, 0xFFEEF1F7}},
    {&S::secondaryFixedDim, {0xFFC5CCD9, 0xFFC5CCD9, 0xFFC5CCD9, 0xFFC5CCD9}},
    {&S::onSecondaryFixed, {0xFF0E1117, 0xFF0E1117, 0xFF0E1117, 0xFF0E1117}},
    {&S::onSecondaryFixedVariant, {0xFF394150, 0xFF394150, 0xFF394150, 0xFF394150}},
    {&S::tertiaryFixed, {0xFFD1F6FE, 0xFFD1F6FE, 0xFFD1F6FE, 0xFFD1F6FE}},
    {&S::tertiaryFixedDim, {0xFF70DAF2, 0xFF70DAF2, 0xFF70DAF2, 0xFF70DAF2}},
    {&S::onTertiaryFixed, {0xFF062E3D, 0xFF062E3D, 0xFF062E3D, 0xFF062E3D}},
    {&S::onTertiaryFixedVariant, {0xFF10556C, 0xFF10556C, 0xFF10556C, 0xFF10556C}},
};

using Sem = PelvarSemanticColors;
// Has a row for every field of PelvarSemanticColors. A field added there needs a row here, or
// forMode leaves it an invalid colour and lerp does not blend it.
const ColorRow<Sem> semanticValues[] = {
    {&Sem::success, {0xFF13795B, 0xFF6ED6B0, 0xFF0B3D2E, 0xFFA7F3D0}},
    {&Sem::onSuccess, {0xFFFFFFFF, 0xFF05261C, 0xFFFFFFFF, 0xFF05261C}},
    {&Sem::successContainer, {0xFFD1FAE5, 0xFF0B3D2E, 0xFFECFDF5, 0xFF0B3D2E}},
    {&Sem::onSuccessContainer, {0xFF0B3D2E, 0xFFD1FAE5, 0xFF05261C, 0xFFECFDF5}},
    {&Sem::warning, {0xFF7A4500, 0xFFF2C66D, 0xFF4A2800, 0xFFFCE094}},
    {&Sem::onWarning, {0xFFFFFFFF, 0xFF2B1600, 0xFFFFFFFF, 0xFF2B1600}},
    {&Sem::warningContainer, {0xFFFFF0BF, 0xFF4A2800, 0xFFFFF9E8, 0xFF4A2800}},
    {&Sem::onWarningContainer, {0xFF4A2800, 0xFFFFF0BF, 0xFF2B1600, 0xFFFFF9E8}},
    {&Sem::info, {0xFF0B6985, 0xFF70DAF2, 0xFF124759, 0xFFA8EBFA}},
    {&Sem::onInfo, {0xFFFFFFFF, 0xFF062E3D, 0xFFFFFFFF, 0xFF062E3D}},
    {&Sem::infoContainer, {0xFFD1F6FE, 0xFF124759, 0xFFECFBFF, 0xFF124759}},
    {&Sem::onInfoContainer, {0xFF124759, 0xFFD1F6FE, 0xFF062E3D, 0xFFECFBFF}},
    {&Sem::focus, {0xFF5E70F7, 0xFFA8B3FF, 0xFF303A9D, 0xFFCBD2FF}},
    {&Sem::selection, {0xFFE4E8FF, 0xFF303A9D, 0xFFE4E8FF, 0xFF29327D}},
};

using P = PelvarProductColors;
// The accent opacity has no row because it is a plain number and not a colour; the functions that
// build or blend the record handle it themselves.
const ColorRow<P> productValues[] = {
    {&P::accent, {0xFF944A16, 0xFFF5C06E, 0xFF63331A, 0xFFFADAA4}},
    {&P::onAccent, {0xFFFFFFFF, 0xFF381A0B, 0xFFFFFFFF, 0xFF381A0B}},
    {&P::accentContainer, {0xFFFDEED2, 0xFF63331A, 0xFFFFF8ED, 0xFF63331A}},
    {&P::onAccentContainer, {0xFF63331A, 0xFFFDEED2, 0xFF381A0B, 0xFFFFF8ED}},
};

double clamp01(double value)
{
    return std::clamp(value, 0.0, 1.0);
}

} // namespace

PelvarBrightness brightnessOf(PelvarColorMode mode)
{
    // There is no default case, so a compiler can warn when a new mode is not handled. The return
    // after the switch is reached only by a value outside the enum.
    switch (mode) {
    case PelvarColorMode::light:
    case PelvarColorMode::highContrastLight:
        return PelvarBrightness::light;
    case PelvarColorMode::dark:
    case PelvarColorMode::highContrastDark:
        return PelvarBrightness::dark;
    }
    return PelvarBrightness::light;
}

bool isHighContrast(PelvarColorMode mode)
{
    return mode == PelvarColorMode::highContrastLight || mode == PelvarColorMode::highContrastDark;
}

QString toString(PelvarColorMode mode)
{
    return QStringLiteral("PelvarColorMode.") + enumName(mode);
}

// Replaces the alpha whatever it was before. An opacity of 0.12 gives 255 × 0.12 = 30.6, stored as
// 31; values outside 0..1 are clamped first.
QColor withOpacity(const QColor &color, double opacity)
{
    QColor result = color.toRgb();
    result.setAlpha(int(std::lround(255.0 * clamp01(opacity))));
    return result;
}

// Works from the alpha the colour already has: 128 with a factor of 0.5 becomes 64. The factor is
// clamped to 1 at most, so the result is never more opaque than the input.
QColor scaledOpacity(const QColor &color, double factor)
{
    QColor result = color.toRgb();
    result.setAlpha(int(std::lround(result.alpha() * clamp01(factor))));
    return result;
}

double lerpDouble(double a, double b, double t)
{
    return a + (b - a) * t;
}

// Both colours are brought to RGB first so that the channels mean the same. The clamp is needed
// because lerpDouble extrapolates: from 0 to 1 at t = 1.2 a channel would be 1.2 and is held at 1.
// Alpha is blended on its own and does not weight the other channels, so a fully transparent end
// still pulls the hue towards its own red, green and blue.
QColor lerpColor(const QColor &a, const QColor &b, double t)
{
    const QColor from = a.toRgb();
    const QColor to = b.toRgb();
    return QColor::fromRgbF(float(clamp01(lerpDouble(from.redF(), to.redF(), t))),
        float(clamp01(lerpDouble(from.greenF(), to.greenF(), t))),
        float(clamp01(lerpDouble(from.blueF(), to.blueF(), t))),
        float(clamp01(lerpDouble(from.alphaF(), to.alphaF(), t))));
}

PelvarColorScheme PelvarColorSystem::scheme(PelvarColorMode mode)
{
    // The toolkit would start from a scheme seeded with the mode's primary colour and then replace every
    // role below. Qt has no seeded scheme; the only roles a seed would leave, the deprecated three, take
    // the toolkit's fall-backs (surface, onSurface, surfaceContainerHighest). Nothing reads them.
    PelvarColorScheme scheme;
    // The brightness is no colour and has no row. Both high contrast modes report plain light or
    // dark here, though their colours come from columns of their own.
    scheme.brightness = brightnessOf(mode);
    fillColumn(scheme, schemeValues, mode);
    // These copies must follow fillColumn, as the roles they read are invalid colours until then.
    // In dark mode surfaceVariant becomes 0xFF5A4B42, the value of surfaceContainerHighest.
    scheme.background = scheme.surface;
    scheme.onBackground = scheme.onSurface;
    scheme.surfaceVariant = scheme.surfaceContainerHighest;
    return scheme;
}

PelvarProductColors PelvarColorSystem::product(PelvarColorMode mode)
{
    PelvarProductColors colors;
    fillColumn(colors, productValues, mode);
    // The opacity is the same in every mode, so it stands here and not in the table.
    colors.accentOpacity = 0.12;
    return colors;
}

// Needs no step after the fill, since the table covers the whole record.
PelvarSemanticColors PelvarSemanticColors::forMode(PelvarColorMode mode)
{
    PelvarSemanticColors colors;
    fillColumn(colors, semanticValues, mode);
    return colors;
}

PelvarSemanticColors PelvarSemanticColors::lerp(const PelvarSemanticColors *other, double t) const
{
    // With nothing to blend towards, the colours are returned unchanged whatever t is.
    if (!other)
        return *this;
    return lerpColors(*this, *other, t, semanticValues);
}

PelvarProductColors PelvarProductColors::lerp(const PelvarProductColors *other, double t) const
{
    if (!other)
        return *this;
    PelvarProductColors result = lerpColors(*this, *other, t, productValues);
    // The table blend has left this record's own opacity in the result, so it is replaced here.
    // Unlike the colours it is not clamped: from 0.12 to 0.2 at t = 2 it becomes 0.28.
    result.accentOpacity = lerpDouble(accentOpacity, other->accentOpacity, t);
    return result;
}
