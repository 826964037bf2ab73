#pragma once

// Limits and the refusal shared by the checks of cloud requests and packages.

#include "contract/model_errors.h"

#include <QString>

namespace viewer_cloud_checks {

inline constexpr int kMaxProjectNameLength = 80;
inline constexpr qsizetype kMaxCaptureIdLength = 160;

[[noreturn]] inline void refuse(const char *message)
{
    throw FormatException(QString::fromUtf8(message));
}

} // namespace viewer_cloud_checks
