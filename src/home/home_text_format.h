#pragma once

#include <QString>

namespace home_text_format {

// `value` with at least two digits: 5 is "05".
inline QString twoDigits(int value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace home_text_format
