/*
 * Blends two token sets member by member and turns density modes into text. Lengths are
 * interpolated directly, while durations pass through floating point and return to whole
 * microseconds.
 */
#include "pelvar_design_system/src/theme/pelvar_tokens.h"

#include "pelvar_design_system/src/theme/pelvar_colors.h"

#include <cmath>

QString toString(PelvarDensityMode mode)
{
    return QStringLiteral("PelvarDensityMode.") + enumName(mode);
}

PelvarTokens PelvarTokens::lerp(const PelvarTokens *other, double t) const
{
    if (!other)
        return *this;
    // Starts from the default values, so a newly added token must also get a line below; otherwise
    // the result would carry its default instead of a blend.
    PelvarTokens result;
    result.spaceXs = lerpDouble(spaceXs, other->spaceXs, t);
    result.spaceSm = lerpDouble(spaceSm, other->spaceSm, t);
    result.spaceMd = lerpDouble(spaceMd, other->spaceMd, t);
    result.spaceLg = lerpDouble(spaceLg, other->spaceLg, t);
    result.spaceXl = lerpDouble(spaceXl, other->spaceXl, t);
    result.radiusSm = lerpDouble(radiusSm, other->radiusSm, t);
    result.radiusMd = lerpDouble(radiusMd, other->radiusMd, t);
    result.minTarget = lerpDouble(minTarget, other->minTarget, t);
    result.motionFast = lerpDuration(motionFast, other->motionFast, t);
    result.motionMedium = lerpDuration(motionMedium, other->motionMedium, t);
    return result;
}

std::chrono::microseconds PelvarTokens::lerpDuration(std::chrono::microseconds a, std::chrono::microseconds b, double t)
{
    // From 160000 to 240000 at t = 0.00001 the value is 160000.8, which becomes 160001. The
    // rounding also yields the integer that a microseconds count needs, as it cannot be built from
    // a double.
    const double value = lerpDouble(double(a.count()), double(b.count()), t);
    return std::chrono::microseconds(std::llround(value));
}
