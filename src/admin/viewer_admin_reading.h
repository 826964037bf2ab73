#pragma once

// Small pieces shared by the strict readers of the administration records and the id makers.

#include "contract/timestamp.h"

#include <QString>
#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

namespace viewer_admin_reading {

// The member `key` of `object`, or null when it is missing.
const nlohmann::ordered_json *member(const nlohmann::ordered_json &object, std::string_view key);
bool absentOrNull(const nlohmann::ordered_json *value);
// The UTF-16 text of a JSON string.
QString textOf(const nlohmann::ordered_json &value);
// A JSON integer (never 1.0) in 0..INT64_MAX, else none.
std::optional<qint64> nonNegativeInteger(const nlohmann::ordered_json *value);

// "YYYY-MM-DDTHH:MM:SS", an optional fraction of 1 to 6 digits, and "Z" or "+HH:MM"/"-HH:MM", that is
// also a real date and time; none otherwise.
std::optional<Timestamp> strictTime(QStringView text);

// True for a control character (U+0000..U+001F, U+007F) other than tab, line feed and carriage return.
bool hasControlOtherThanLineBreaks(QStringView text);

// A version 4 UUID in lower case from the secure random generator.
QString randomUuidV4();

} // namespace viewer_admin_reading
