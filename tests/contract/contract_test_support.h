#pragma once

#include <nlohmann/json.hpp>

#include <limits>
#include <string>
#include <vector>

// Values and readers several contract tests use.
namespace contract_test {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The keys of a JSON object, in their written order.
inline std::vector<std::string> keysOf(const nlohmann::ordered_json &object)
{
    std::vector<std::string> keys;
    for (const auto &item : object.items())
        keys.push_back(item.key());
    return keys;
}

} // namespace contract_test
