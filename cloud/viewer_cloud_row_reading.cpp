/*
 * Turns loosely typed JSON from cloud rows into strict C++ values and tests texts against fixed
 * shapes. The text checks answer with a bool and leave the reaction to the caller, while the
 * readers look their key up through member() and throw when the value does not fit. The required
 * readers throw FormatException and the readers named for it throw TypeError, so a caller can tell
 * the two apart. No state is kept between calls.
 */
#include "cloud/viewer_cloud_row_reading.h"

#include "contract/model_errors.h"

#include <cmath>
#include <limits>

namespace cloud_rows {

namespace {

// Compares code units with the ASCII ranges, so digits of other scripts, which QChar::isDigit
// accepts, are refused.
bool isHexDigit(QChar c, bool allowUpper)
{
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (allowUpper && u >= u'A' && u <= u'F');
}

} // namespace

bool isUuid(QStringView text)
{
    if (text.size() != 36)
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Dashes at these four indexes split the text into groups of 8, 4, 4, 4 and 12 digits.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != u'-' : !isHexDigit(text[i], true))
            return false;
    }
    // Index 14 opens the third group and index 19 the fourth, so a text with "-4" and "-a" there
    // passes, while a version digit of 7 fails.
    const char16_t version = text[14].unicode();
    const char16_t variant = text[19].toLower().unicode();
    return version >= u'1' && version <= u'5'
        && (variant == u'8' || variant == u'9' || variant == u'a' || variant == u'b');
}

bool isLowerSha256(QStringView text)
{
    if (text.size() != 64)
        return false;
    for (const QChar c : text) {
        // Without upper case a digest has one spelling, so two digests can be compared as plain
        // text.
        if (!isHexDigit(c, false))
            return false;
    }
    return true;
}

bool isSafeIdentifier(QStringView text)
{
    if (text.isEmpty())
        return false;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool ok = (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'.'
            || u == u'_' || u == u'-';
        if (!ok)
            return false;
    }
    return true;
}

bool isSafeStoragePath(QStringView path)
{
    // An empty path and a single trailing slash pass these tests.
    if (path.contains(u'\\') || path.startsWith(u'/') || path.contains(u"//"))
        return false;
    for (const QStringView segment : path.split(u'/')) {
        // Whole segments are compared: "a/../b" is refused, "a..b" is not.
        if (segment == u"." || segment == u"..")
            return false;
    }
    return true;
}

std::optional<qint64> exactInt(const Json &value)
{
    if (value.is_number_integer()) {
        // Unsigned values also count as integers in this library. They are tested first, because
        // one above 2^63 - 1 would turn negative if read as int64.
        if (value.is_number_unsigned()) {
            const auto unsignedValue = value.get<std::uint64_t>();
            if (unsignedValue > std::uint64_t(std::numeric_limits<qint64>::max()))
                return std::nullopt;
            return qint64(unsignedValue);
        }
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        // 3.0 gives 3 and 3.5 gives none. The lower bound itself is allowed, since -2^63 fits
        // qint64; converting a double outside the range would be undefined.
        const double number = value.get<double>();
        // 2^63 itself is out of range; every double below it is exact.
        if (!std::isfinite(number) || number != std::trunc(number) || number >= 9223372036854775808.0
            || number < -9223372036854775808.0)
            return std::nullopt;
        return qint64(number);
    }
    return std::nullopt;
}

const Json *member(const Json &row, std::string_view key)
{
    if (!row.is_object())
        return nullptr;
    // The result points into `row`, so it is usable only while `row` lives and is not changed.
    const auto found = row.find(key);
    return found == row.end() ? nullptr : &*found;
}

QString keyText(std::string_view key)
{
    return QString::fromLatin1(key.data(), qsizetype(key.size()));
}

namespace {

[[noreturn]] void failInvalid(std::string_view key)
{
    throw FormatException(QStringLiteral("Cloud backup contains invalid %1.").arg(keyText(key)));
}

QString stringOf(const Json &value)
{
    // get_ref throws on another JSON type, so callers test is_string() first.
    return QString::fromStdString(value.get_ref<const std::string &>());
}

} // namespace

QString requiredNonEmptyString(const Json &row, std::string_view key)
{
    const Json *value = member(row, key);
    if (value == nullptr || !value->is_string() || value->get_ref<const std::string &>().empty())
        throw FormatException(QStringLiteral("Cloud backup is missing %1.").arg(keyText(key)));
    return stringOf(*value);
}

qint64 requiredExactInt(const Json &row, std::string_view key)
{
    const Json *value = member(row, key);
    const std::optional<qint64> number = value == nullptr ? std::nullopt : exactInt(*value);
    if (!number)
        failInvalid(key);
    return *number;
}

Timestamp requiredTime(const Json &row, std::string_view key)
{
    const Json *value = member(row, key);
    if (value == nullptr || !value->is_string())
        failInvalid(key);
    const std::optional<Timestamp> time = Timestamp::parseIso8601(stringOf(*value));
    if (!time)
        failInvalid(key);
    return *time;
}

std::optional<QString> optionalStringOrTypeError(const Json &row, std::string_view key)
{
    const Json *value = member(row, key);
    // A JSON null counts as absent here, while stringOrTypeError throws for it.
    if (isAbsentOrNull(value))
        return std::nullopt;
    if (!value->is_string())
        throw TypeError(QStringLiteral("%1 must be a string.").arg(keyText(key)));
    return stringOf(*value);
}

QString stringOrTypeError(const Json &row, std::string_view key)
{
    const Json *value = member(row, key);
    if (value == nullptr || !value->is_string())
        throw TypeError(QStringLiteral("%1 must be a string.").arg(keyText(key)));
    return stringOf(*value);
}

Json timeJson(Timestamp time)
{
    return time.toIso8601Utc().toStdString();
}

Json stringJson(const QString &text)
{
    return text.toStdString();
}

} // namespace cloud_rows
