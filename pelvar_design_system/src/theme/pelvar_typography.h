#pragma once

#include "contract/enum_names.h"

#include <QColor>
#include <QFont>
#include <QString>
#include <QStringList>

#include <optional>

// Text styles and the design system's type scale. Immutable values; UI thread.

// The family the build requires (Debian package fonts-noto-core). It stands in for the generic
// "sans-serif", which Qt's family lists do not know, so that text does not depend on the machine.
inline const QString pelvarRequiredSansFamily = QStringLiteral("Noto Sans");

// One text style. Sizes are logical pixels; `height` is the line height as a multiple of the size.
struct PelvarTextStyle
{
    QString fontFamily;
    QStringList fontFamilyFallback;
    // The asset package that ships the family; empty for system families. Qt registers fonts by family
    // alone, so the package is kept as data only.
    QString fontPackage;
    double fontSize = 14;
    int fontWeight = 400;
    double letterSpacing = 0;
    double height = 1;
    QColor color;

    // The line height in pixels.
    double lineHeight() const { return fontSize * height; }
    // The family followed by its fall-backs, the generic "sans-serif" replaced by the required family.
    QStringList families() const;
    // A Qt font: the families, the pixel size, the weight and the letter spacing. Qt fonts carry no line
    // height; layout code that needs it reads `lineHeight()`.
    QFont font() const;

    PelvarTextStyle withColor(const QColor &value) const;
    PelvarTextStyle withWeight(int value) const;

    bool operator==(const PelvarTextStyle &) const = default;
};

// The fifteen styles of a text theme; a style left unset takes the toolkit's default.
struct PelvarTextTheme
{
    std::optional<PelvarTextStyle> displayLarge;
    std::optional<PelvarTextStyle> displayMedium;
    std::optional<PelvarTextStyle> displaySmall;
    std::optional<PelvarTextStyle> headlineLarge;
    std::optional<PelvarTextStyle> headlineMedium;
    std::optional<PelvarTextStyle> headlineSmall;
    std::optional<PelvarTextStyle> titleLarge;
    std::optional<PelvarTextStyle> titleMedium;
    std::optional<PelvarTextStyle> titleSmall;
    std::optional<PelvarTextStyle> bodyLarge;
    std::optional<PelvarTextStyle> bodyMedium;
    std::optional<PelvarTextStyle> bodySmall;
    std::optional<PelvarTextStyle> labelLarge;
    std::optional<PelvarTextStyle> labelMedium;
    std::optional<PelvarTextStyle> labelSmall;

    bool operator==(const PelvarTextTheme &) const = default;
};

// Viewport widths, narrow to wide; they pick the sizes of the seven largest styles.
enum class PelvarTypographyViewport { narrow, standard, wide };
template <> struct EnumNames<PelvarTypographyViewport>
{
    static constexpr std::array<std::string_view, 3> names{"narrow", "standard", "wide"};
};

// "PelvarTypographyViewport.standard" …
QString toString(PelvarTypographyViewport viewport);

class PelvarTypography
{
public:
    static inline const QString fontFamily = QStringLiteral("Tessaline");
    static inline const QString fontPackage = QStringLiteral("pelvar_design_system");

    // The type scale for the standard viewport, every style in `color`.
    static PelvarTextTheme forWidth(const QColor &color);
    // The type scale for a viewport: its size set for the seven largest styles, the base sizes for the rest.
    static PelvarTextTheme forViewport(PelvarTypographyViewport viewport, const QColor &color);

private:
    // A copy of `base` in `color` on the design family, sized `fontSize` when given.
    static PelvarTextStyle style(
        const PelvarTextStyle &base, const QColor &color, std::optional<double> fontSize = std::nullopt);
};
