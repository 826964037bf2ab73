#pragma once

#include "contract/measurement_document.h"
#include "contract/model_errors.h"

#include <QString>
#include <nlohmann/json.hpp>

#include <cmath>
#include <optional>

// Small helpers shared by the contract's record and document sources.
namespace contract_support {

// How far from exactly horizontal or vertical a line may lie and still count as axis-aligned.
inline constexpr double kAxisTolerance = 1e-6;

[[noreturn]] inline void fail(const char16_t *message)
{
    throw FormatException(QString::fromUtf16(message));
}

template <typename T>
T givenOr(const std::optional<T> &given, const T &current)
{
    return given ? *given : current;
}

inline nlohmann::ordered_json optionalTextJson(const std::optional<QString> &text)
{
    return text ? nlohmann::ordered_json(text->toStdString()) : nlohmann::ordered_json(nullptr);
}

inline double distance(NormalizedPoint a, NormalizedPoint b)
{
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    return std::sqrt(dx * dx + dy * dy);
}

} // namespace contract_support
