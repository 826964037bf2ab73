#pragma once

// Readable failure output for Qt GUI values in GoogleTest assertions.
#include <QColor>

#include <cstdio>
#include <ostream>

inline void PrintTo(const QColor &color, std::ostream *os)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", unsigned(color.rgba()));
    *os << text;
}
