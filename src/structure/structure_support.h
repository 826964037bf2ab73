#pragma once

#include "contract/model_errors.h"

#include <QString>

namespace structure_support {

// Refuses a structure change or move with a FormatException whose message is `text`.
[[noreturn]] inline void refuse(const char16_t *text)
{
    throw FormatException(QString::fromUtf16(text));
}

} // namespace structure_support
