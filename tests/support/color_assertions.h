/*
 * Compares colours by their RGB channels and returns numbers or a gtest result for the caller to
 * assert on. Brightness weighs the encoded channels as they are, while the contrast ratio
 * linearizes them first, so the two scales can't be mixed.
 */
#pragma once

// Colour comparisons for rendering tests.
#include "tests/support/gui_printers.h"

#include <QColor>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

// Every channel, alpha included, within `tolerance` of the expected one.
inline ::testing::AssertionResult colorNear(const QColor &actual, const QColor &expected, int tolerance = 2)
{
    const QColor a = actual.toRgb();
    const QColor e = expected.toRgb();
    if (std::abs(a.red() - e.red()) <= tolerance && std::abs(a.green() - e.green()) <= tolerance
        && std::abs(a.blue() - e.blue()) <= tolerance && std::abs(a.alpha() - e.alpha()) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "colour " << ::testing::PrintToString(a) << ", expected "
                                         << ::testing::PrintToString(e) << " within " << tolerance;
}

// Relative brightness 0..255 of an opaque colour.
inline double brightness(const QColor &color)
{
    const QColor c = color.toRgb();
    // The weights add up to 1, so white gives 255 and pure green about 182.
    return 0.2126 * c.red() + 0.7152 * c.green() + 0.0722 * c.blue();
}

// WCAG's contrast ratio of two opaque colours.
inline double contrastRatio(const QColor &a, const QColor &b)
{
    const auto luminance = [](const QColor &c) {
        // Undoes the sRGB encoding of a channel in 0..1.
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    // Larger over smaller makes the argument order irrelevant: black and white give 1.05 / 0.05 =
    // 21, equal colours 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
