#pragma once

#include "contract/enum_names.h"

#include <QString>

#include <chrono>

// Length, density and motion tokens of the design system. Immutable values; UI thread.

// Control densities; the system uses `compact`.
enum class PelvarDensityMode { compact, comfortable, spacious };
template <> struct EnumNames<PelvarDensityMode>
{
    static constexpr std::array<std::string_view, 3> names{"compact", "comfortable", "spacious"};
};

// "PelvarDensityMode.compact" …
QString toString(PelvarDensityMode mode);

// Metrics of the compact density.
struct PelvarDensityMetrics
{
    double controlHeight = 48; // minimum height of buttons
    double fieldHeight = 48; // minimum height of input fields
    double rowHeight = 48; // not read by any theme
    double horizontalPadding = 12;
    double verticalPadding = 8;
    double gap = 8; // between an item's leading part and its title; horizontal padding of chips
    double iconSize = 18;
    double compactIconSize = 16; // not read by any theme

    static constexpr PelvarDensityMetrics compact() { return {}; }

    bool operator==(const PelvarDensityMetrics &) const = default;
};

// Spacing, radii, touch target and motion durations; one instance serves every colour mode.
struct PelvarTokens
{
    double spaceXs = 8;
    double spaceSm = 12;
    double spaceMd = 16;
    double spaceLg = 24;
    double spaceXl = 32;
    double radiusSm = 8;
    double radiusMd = 12;
    double minTarget = 48;
    std::chrono::microseconds motionFast{160'000};
    std::chrono::microseconds motionMedium{240'000};

    static constexpr PelvarTokens standard() { return {}; }

    // This instance when `other` is absent; else the lengths linearly and the durations by `lerpDuration`.
    PelvarTokens lerp(const PelvarTokens *other, double t) const;

    bool operator==(const PelvarTokens &) const = default;

private:
    // Linear in microseconds, rounded to the nearest whole microsecond (a half away from zero).
    static std::chrono::microseconds lerpDuration(std::chrono::microseconds a, std::chrono::microseconds b, double t);
};
