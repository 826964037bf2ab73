/*
 * Builds the text styles of a theme and turns a single style into a QFont. A base scale, created
 * once, holds weight, letter spacing and line height; forViewport copies each of its styles
 * through style(), which adds the colour and, for the seven largest, the size of the viewport.
 * Colour and line height stay in PelvarTextStyle, since a QFont carries neither, so code that
 * paints text has to take them from there.
 */
#include "pelvar_design_system/src/theme/pelvar_typography.h"

#include <array>

namespace {

// Generic name that families() replaces with pelvarRequiredSansFamily when a fallback list
// contains it. The lists made by baseStyle do not.
const QString genericSansSerif = QStringLiteral("sans-serif");

PelvarTextStyle baseStyle(double size, int weight, double letterSpacing, double height)
{
    PelvarTextStyle style;
    style.fontFamily = PelvarTypography::fontFamily;
    style.fontFamilyFallback = {QStringLiteral("Noto Sans"), QStringLiteral("Arial")};
    style.fontPackage = PelvarTypography::fontPackage;
    style.fontSize = size;
    style.fontWeight = weight;
    style.letterSpacing = letterSpacing;
    style.height = height;
    return style;
}

// The base styles; the seven largest carry the middle size set.
struct BaseScale
{
    // The sizes of this style and the next six are replaced in forViewport; from titleMedium on,
    // the sizes given here are the final ones.
    PelvarTextStyle displayLarge = baseStyle(48, 300, -0.6, 1.1);
    PelvarTextStyle displayMedium = baseStyle(40, 300, -0.6, 1.1);
    PelvarTextStyle displaySmall = baseStyle(36, 400, -0.4, 1.1);
    PelvarTextStyle headlineLarge = baseStyle(32, 600, -0.2, 1.2);
    PelvarTextStyle headlineMedium = baseStyle(28, 600, -0.2, 1.2);
    PelvarTextStyle headlineSmall = baseStyle(24, 500, -0.2, 1.2);
    PelvarTextStyle titleLarge = baseStyle(24, 500, -0.2, 1.3);
    PelvarTextStyle titleMedium = baseStyle(18, 500, 0, 1.3);
    PelvarTextStyle titleSmall = baseStyle(14, 500, 0, 1.3);
    PelvarTextStyle bodyLarge = baseStyle(16, 400, 0, 1.5);
    PelvarTextStyle bodyMedium = baseStyle(14, 400, 0, 1.5);
    PelvarTextStyle bodySmall = baseStyle(12, 400, 0, 1.5);
    PelvarTextStyle labelLarge = baseStyle(14, 600, 0.1, 1.25);
    PelvarTextStyle labelMedium = baseStyle(12, 600, 0.1, 1.25);
    PelvarTextStyle labelSmall = baseStyle(11, 600, 0.1, 1.25);
};

const BaseScale &baseScale()
{
    // Built on the first call and shared by all later ones, so the strings and lists are not set
    // up again for each theme. It is constant: callers copy a style before changing it.
    static const BaseScale scale;
    return scale;
}

// Sizes of displayLarge through titleLarge, by viewport index.
constexpr std::array<std::array<double, 7>, 3> expressiveSizes{{
    {40, 36, 32, 28, 24, 20, 20},
    {48, 40, 36, 32, 28, 24, 24},
    {64, 56, 48, 40, 36, 32, 28},
}};

} // namespace

QStringList PelvarTextStyle::families() const
{
    // The order is the order of preference: the style's own family first, then the fallbacks as
    // listed.
    QStringList list{fontFamily};
    for (const QString &fallback : fontFamilyFallback)
        list.append(fallback == genericSansSerif ? pelvarRequiredSansFamily : fallback);
    // Replacing the generic name can produce a family that is already listed. The first occurrence
    // is kept, so the preference order holds: A, B, A becomes A, B.
    list.removeDuplicates();
    return list;
}

QFont PelvarTextStyle::font() const
{
    QFont result;
    result.setFamilies(families());
    result.setStyleHint(QFont::SansSerif);
    // QFont takes whole pixels, so 13.5 becomes 14. A size below 0.5 would round to 0, which QFont
    // does not accept.
    result.setPixelSize(qRound(fontSize));
    // The number is passed on unchanged, so fontWeight must already be on the scale of
    // QFont::Weight.
    result.setWeight(QFont::Weight(fontWeight));
    // Absolute spacing means pixels added after each letter: -0.6 draws the letters closer
    // together, where percentage spacing would read the number as a share of the normal width.
    result.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    return result;
}

PelvarTextStyle PelvarTextStyle::withColor(const QColor &value) const
{
    PelvarTextStyle copy = *this;
    copy.color = value;
    return copy;
}

PelvarTextStyle PelvarTextStyle::withWeight(int value) const
{
    PelvarTextStyle copy = *this;
    copy.fontWeight = value;
    return copy;
}

QString toString(PelvarTypographyViewport viewport)
{
    return QStringLiteral("PelvarTypographyViewport.") + enumName(viewport);
}

PelvarTextTheme PelvarTypography::forWidth(const QColor &color)
{
    // Takes no width: the standard viewport applies in every case, so the colour is the one thing
    // that varies between results.
    return forViewport(PelvarTypographyViewport::standard, color);
}

PelvarTextTheme PelvarTypography::forViewport(PelvarTypographyViewport viewport, const QColor &color)
{
    const BaseScale &base = baseScale();
    // The viewport's value is used as the row and must lie between 0 and 2. The columns follow the
    // order of the seven assignments that use them: row 2 gives displayLarge 64 in place of its
    // base 48, and titleLarge 28 in place of 24.
    const std::array<double, 7> &sizes = expressiveSizes[static_cast<std::size_t>(viewport)];
    PelvarTextTheme theme;
    theme.displayLarge = style(base.displayLarge, color, sizes[0]);
    theme.displayMedium = style(base.displayMedium, color, sizes[1]);
    theme.displaySmall = style(base.displaySmall, color, sizes[2]);
    theme.headlineLarge = style(base.headlineLarge, color, sizes[3]);
    theme.headlineMedium = style(base.headlineMedium, color, sizes[4]);
    theme.headlineSmall = style(base.headlineSmall, color, sizes[5]);
    theme.titleLarge = style(base.titleLarge, color, sizes[6]);
    // From here on no size is passed, so the base size stays: titleMedium is 18 in every viewport.
    theme.titleMedium = style(base.titleMedium, color);
    theme.titleSmall = style(base.titleSmall, color);
    theme.bodyLarge = style(base.bodyLarge, color);
    theme.bodyMedium = style(base.bodyMedium, color);
    theme.bodySmall = style(base.bodySmall, color);
    theme.labelLarge = style(base.labelLarge, color);
    theme.labelMedium = style(base.labelMedium, color);
    theme.labelSmall = style(base.labelSmall, color);
    return theme;
}

// Works on a copy, leaving the shared base scale untouched. Weight, letter spacing, line height
// and fallback families come from the base; family and package are set to the design system's own,
// whatever the base names.
PelvarTextStyle PelvarTypography::style(
    const PelvarTextStyle &base, const QColor &color, std::optional<double> fontSize)
{
    PelvarTextStyle result = base;
    result.color = color;
    result.fontSize = fontSize.value_or(base.fontSize);
    result.fontFamily = fontFamily;
    result.fontPackage = fontPackage;
    return result;
}
