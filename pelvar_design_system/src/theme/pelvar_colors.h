#pragma once

#include "contract/enum_names.h"

#include <QColor>
#include <QString>

// Colours of the design system: the four colour modes, the colour scheme of each mode, and the
// semantic and product colours. Immutable values built from constants; UI thread.

enum class PelvarBrightness { light, dark };
template <> struct EnumNames<PelvarBrightness>
{
    static constexpr std::array<std::string_view, 2> names{"light", "dark"};
};

// The index of a mode selects its column in every per-mode table.
enum class PelvarColorMode { light, dark, highContrastLight, highContrastDark };
template <> struct EnumNames<PelvarColorMode>
{
    static constexpr std::array<std::string_view, 4> names{"light", "dark", "highContrastLight", "highContrastDark"};
};

PelvarBrightness brightnessOf(PelvarColorMode mode);
bool isHighContrast(PelvarColorMode mode);
// "PelvarColorMode.light" …
QString toString(PelvarColorMode mode);

// A colour written 0xAARRGGBB.
constexpr QColor pelvarArgb(quint32 argb)
{
    return QColor(int((argb >> 16) & 0xFF), int((argb >> 8) & 0xFF), int(argb & 0xFF), int(argb >> 24));
}

// `color` with its opacity replaced by `opacity` (0..1), kept as an 8-bit alpha rounded to the nearest.
QColor withOpacity(const QColor &color, double opacity);
// `color` with its own opacity multiplied by `factor` (0..1): a translucent colour stays as faint relative
// to itself. The same as withOpacity for an opaque colour.
QColor scaledOpacity(const QColor &color, double factor);

// Linear interpolation a + (b − a) × t; t outside 0..1 extrapolates.
double lerpDouble(double a, double b, double t);

// Colour interpolation: alpha, red, green and blue each interpolated linearly, clamped to the valid range.
QColor lerpColor(const QColor &a, const QColor &b, double t);

// The colour scheme roles of a theme. Every role holds a colour; where a scheme leaves a role unset,
// its builder fills in the toolkit's fall-back.
struct PelvarColorScheme
{
    PelvarBrightness brightness = PelvarBrightness::light;

    QColor primary;
    QColor onPrimary;
    QColor primaryContainer;
    QColor onPrimaryContainer;
    QColor primaryFixed;
    QColor primaryFixedDim;
    QColor onPrimaryFixed;
    QColor onPrimaryFixedVariant;
    QColor secondary;
    QColor onSecondary;
    QColor secondaryContainer;
    QColor onSecondaryContainer;
    QColor secondaryFixed;
    QColor secondaryFixedDim;
    QColor onSecondaryFixed;
    QColor onSecondaryFixedVariant;
    QColor tertiary;
    QColor onTertiary;
    QColor tertiaryContainer;
    QColor onTertiaryContainer;
    QColor tertiaryFixed;
    QColor tertiaryFixedDim;
    QColor onTertiaryFixed;
    QColor onTertiaryFixedVariant;
    QColor error;
    QColor onError;
    QColor errorContainer;
    QColor onErrorContainer;
    QColor surface;
    QColor onSurface;
    QColor surfaceDim;
    QColor surfaceBright;
    QColor surfaceContainerLowest;
    QColor surfaceContainerLow;
    QColor surfaceContainer;
    QColor surfaceContainerHigh;
    QColor surfaceContainerHighest;
    QColor onSurfaceVariant;
    QColor outline;
    QColor outlineVariant;
    QColor shadow;
    QColor scrim;
    QColor inverseSurface;
    QColor onInverseSurface;
    QColor inversePrimary;
    QColor surfaceTint;
    // Deprecated roles, kept for completeness; nothing here reads them.
    QColor background;
    QColor onBackground;
    QColor surfaceVariant;

    bool operator==(const PelvarColorScheme &) const = default;
};

// Semantic colours of a mode: success, warning and info quadruples, focus and selection.
struct PelvarSemanticColors
{
    QColor success;
    QColor onSuccess;
    QColor successContainer;
    QColor onSuccessContainer;
    QColor warning;
    QColor onWarning;
    QColor warningContainer;
    QColor onWarningContainer;
    QColor info;
    QColor onInfo;
    QColor infoContainer;
    QColor onInfoContainer;
    QColor focus;
    QColor selection;

    static PelvarSemanticColors forMode(PelvarColorMode mode);

    // This instance when `other` is absent; else every colour interpolated.
    PelvarSemanticColors lerp(const PelvarSemanticColors *other, double t) const;

    bool operator==(const PelvarSemanticColors &) const = default;
};

// The product accent of a mode.
struct PelvarProductColors
{
    QColor accent;
    QColor onAccent;
    QColor accentContainer;
    QColor onAccentContainer;
    double accentOpacity = 0.12;

    // This instance when `other` is absent; else the colours interpolated and the opacity linearly.
    PelvarProductColors lerp(const PelvarProductColors *other, double t) const;

    bool operator==(const PelvarProductColors &) const = default;
};

class PelvarColorSystem
{
public:
    // The mode's full colour scheme: every role from the design system's table.
    static PelvarColorScheme scheme(PelvarColorMode mode);
    static PelvarProductColors product(PelvarColorMode mode);
};
