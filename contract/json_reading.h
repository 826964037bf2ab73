#pragma once

#include "contract/enum_names.h"
#include "contract/model_errors.h"
#include "contract/timestamp.h"

#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

// Reading routines for our JSON files. Each takes the value (nullptr when the key is absent) and the
// key path, and throws FormatException with the path followed by a fixed ending:
//   " must be a non-empty string."   " must be a string."        " must be an integer."
//   " must be a number."             " must be finite."          " must be a list."
//   " must be an ISO-8601 string."   " must be a valid ISO-8601 string."
//   " contains an unsupported value."
// Texts are UTF-8 in the JSON and UTF-16 QStrings here.
namespace json_reading {

using Json = nlohmann::ordered_json;

// Parses JSON text from outside (files, packages) in time and memory that grow linearly with its
// length: strict UTF-8, one value and nothing after it, at most `maxDepth` arrays and objects open
// inside one another. Members keep their written order; a repeated key keeps its first place and
// takes the last value. Throws nlohmann's json::exception for text that is not JSON (a parse_error,
// or out_of_range for a number too large for a double) and FormatException
// "JSON is nested more than <maxDepth> levels deep." for deeper nesting.
Json parseBoundedJson(QByteArrayView bytes, int maxDepth);

// The member `key` of `object`; nullptr when absent or when `object` is not an object.
const Json *member(const Json &object, std::string_view key);

inline bool isAbsentOrNull(const Json *value)
{
    return value == nullptr || value->is_null();
}
inline bool isPresent(const Json *value)
{
    return !isAbsentOrNull(value);
}

[[noreturn]] void failAt(QStringView path, QStringView ending);

// A string that is not blank after trimming, returned as written.
QString requiredString(const Json *value, QStringView path);
// Absent or null gives none; otherwise as requiredString.
std::optional<QString> optionalString(const Json *value, QStringView path);
// Any string, even an empty one.
QString requiredStringValue(const Json *value, QStringView path);
// A JSON integer (never a number with a fraction or exponent, such as 7.0) that fits 64 bits.
qint64 requiredInt(const Json *value, QStringView path);
// An integer or a double, taken as a finite double.
double finiteNumber(const Json *value, QStringView path);
// Absent or null gives none; otherwise as finiteNumber.
std::optional<double> optionalFiniteNumber(const Json *value, QStringView path);
// Absent or null gives `fallback`; otherwise as finiteNumber.
double finiteNumberOr(const Json *value, QStringView path, double fallback);
// An array, returned by reference to the value given.
const Json &requiredList(const Json *value, QStringView path);
// Absent or null gives an empty array; otherwise as requiredList.
const Json &optionalList(const Json *value, QStringView path);
// A string in any ISO-8601 form Timestamp::parseIso8601 accepts.
Timestamp requiredDateTime(const Json *value, QStringView path);

// Not fixed by the format: an object ("<path> must be an object.") or a boolean
// ("<path> must be a boolean."), the boolean with a fallback when absent or null.
const Json &requiredObject(const Json *value, QStringView path);
bool optionalBool(const Json *value, QStringView path, bool fallback);

// A string equal to a stored name of E, compared exactly.
template <typename E> E enumByName(const Json *value, QStringView path)
{
    if (value == nullptr || !value->is_string())
        failAt(path, u" must be a string.");
    const std::string &text = value->get_ref<const std::string &>();
    for (const E candidate : enumValues<E>()) {
        if (enumNameView(candidate) == text)
            return candidate;
    }
    failAt(path, u" contains an unsupported value.");
}

// Absent or null gives `fallback`; otherwise as enumByName.
template <typename E> E optionalEnumByName(const Json *value, QStringView path, E fallback)
{
    return isAbsentOrNull(value) ? fallback : enumByName<E>(value, path);
}

// Lenient: the value named by the string, else none (absent, null, not a string, unknown name).
template <typename E> std::optional<E> enumByNameIfKnown(const Json *value)
{
    if (value == nullptr || !value->is_string())
        return std::nullopt;
    const std::string &text = value->get_ref<const std::string &>();
    for (const E candidate : enumValues<E>()) {
        if (enumNameView(candidate) == text)
            return candidate;
    }
    return std::nullopt;
}

} // namespace json_reading
