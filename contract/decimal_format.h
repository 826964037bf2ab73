#pragma once

#include <QString>

// `value` in fixed-point notation with `decimals` digits after the point, rounded from the exact
// double-precision value with an exact half away from zero (2.5 -> "3", 1.125 -> "1.13").
QString formatFixedDecimal(double value, int decimals);

// The shortest text that reads back as the same double ("0.1", "1e+21", "3").
QString formatShortestDouble(double value);
