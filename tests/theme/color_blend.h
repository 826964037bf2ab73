#pragma once

#include <QColor>

namespace theme_test {

// `overlay` drawn over an opaque `base`.
inline QColor over(const QColor &base, const QColor &overlay)
{
    const double a = overlay.alphaF();
    return QColor::fromRgbF(float(overlay.redF() * a + base.redF() * (1 - a)),
        float(overlay.greenF() * a + base.greenF() * (1 - a)), float(overlay.blueF() * a + base.blueF() * (1 - a)));
}

} // namespace theme_test
