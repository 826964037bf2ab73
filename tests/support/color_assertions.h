#pragma once

// Colour comparisons for rendering tests.
#include "tests/support/gui_printers.h"

#include <QColor>

#include <gtest/gtest.h>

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
    return 0.2126 * c.red() + 0.7152 * c.green() + 0.0722 * c.blue();
}
