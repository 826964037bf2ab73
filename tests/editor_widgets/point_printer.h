#pragma once

// Readable failure output for canvas points in GoogleTest assertions.
#include <QPointF>

#include <ostream>

inline void PrintTo(const QPointF &point, std::ostream *os)
{
    *os << '(' << point.x() << ", " << point.y() << ')';
}
