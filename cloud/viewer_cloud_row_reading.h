#pragma once

#include "contract/timestamp.h"

#include <QString>
#include <QStringView>
#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

// Checks shared by the readers of cloud rows (revisions, heads, archive flags, card images and
// previews). Lengths are UTF-16 code units; patterns are matched over the whole text.
namespace cloud_rows {

using Json = nlohmann::ordered_json;

// A UUID of versions 1 to 5 in the standard variant, hex letters in either case.
bool isUuid(QStringView text);
// 64 lower-case hex digits.
bool isLowerSha256(QStringView text);
// One or more of A-Z, a-z, 0-9, ".", "_" and "-".
bool isSafeIdentifier(QStringView text);
// A relative bucket path: no backslash, no leading "/", no "//", no "." or ".." segment.
bool isSafeStoragePath(QStringView path);
// A JSON integer, or a finite number without a fraction, that fits 64 bits; else none.
std::optional<qint64> exactInt(const Json &value);

// The member `key` of `row`, nullptr when absent (or when `row` is not an object).
const Json *member(const Json &row, std::string_view key);
inline bool isAbsentOrNull(const Json *value)
{
    return value == nullptr || value->is_null();
}
QString keyText(std::string_view key);

// Readers with the revision parser's messages: "Cloud backup is missing <key>." for a string that
// is absent, not a string or empty; "Cloud backup contains invalid <key>." for an integer or a time.
QString requiredNonEmptyString(const Json &row, std::string_view key);
qint64 requiredExactInt(const Json &row, std::string_view key);
Timestamp requiredTime(const Json &row, std::string_view key);

// Absent or null gives none; a string is returned; any other value throws TypeError.
std::optional<QString> optionalStringOrTypeError(const Json &row, std::string_view key);
// A string, else TypeError.
QString stringOrTypeError(const Json &row, std::string_view key);

Json timeJson(Timestamp time);
Json stringJson(const QString &text);

} // namespace cloud_rows
