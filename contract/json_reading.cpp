#include "contract/json_reading.h"

#include "contract/text_rules.h"

#include <cmath>
#include <limits>

namespace json_reading {

namespace {

QString textOf(const Json &value)
{
    return QString::fromStdString(value.get_ref<const std::string &>());
}

} // namespace

const Json *member(const Json &object, std::string_view key)
{
    if (!object.is_object())
        return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

void failAt(QStringView path, QStringView ending)
{
    QString message = path.toString();
    message += ending;
    throw FormatException(message);
}

QString requiredString(const Json *value, QStringView path)
{
    if (value == nullptr || !value->is_string())
        failAt(path, u" must be a non-empty string.");
    QString text = textOf(*value);
    if (isBlankText(text))
        failAt(path, u" must be a non-empty string.");
    return text;
}

std::optional<QString> optionalString(const Json *value, QStringView path)
{
    if (isAbsentOrNull(value))
        return std::nullopt;
    return requiredString(value, path);
}

QString requiredStringValue(const Json *value, QStringView path)
{
    if (value == nullptr || !value->is_string())
        failAt(path, u" must be a string.");
    return textOf(*value);
}

qint64 requiredInt(const Json *value, QStringView path)
{
    if (value != nullptr && value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        if (number <= std::uint64_t(std::numeric_limits<qint64>::max()))
            return qint64(number);
    } else if (value != nullptr && value->is_number_integer()) {
        return value->get<std::int64_t>();
    }
    failAt(path, u" must be an integer.");
}

double finiteNumber(const Json *value, QStringView path)
{
    if (value == nullptr || !value->is_number())
        failAt(path, u" must be a number.");
    const double number = value->get<double>();
    if (!std::isfinite(number))
        failAt(path, u" must be finite.");
    return number;
}

std::optional<double> optionalFiniteNumber(const Json *value, QStringView path)
{
    if (isAbsentOrNull(value))
        return std::nullopt;
    return finiteNumber(value, path);
}

double finiteNumberOr(const Json *value, QStringView path, double fallback)
{
    return isAbsentOrNull(value) ? fallback : finiteNumber(value, path);
}

const Json &requiredList(const Json *value, QStringView path)
{
    if (value == nullptr || !value->is_array())
        failAt(path, u" must be a list.");
    return *value;
}

const Json &optionalList(const Json *value, QStringView path)
{
    static const Json empty = Json::array();
    return isAbsentOrNull(value) ? empty : requiredList(value, path);
}

Timestamp requiredDateTime(const Json *value, QStringView path)
{
    if (value == nullptr || !value->is_string())
        failAt(path, u" must be an ISO-8601 string.");
    const std::optional<Timestamp> time = Timestamp::parseIso8601(textOf(*value));
    if (!time)
        failAt(path, u" must be a valid ISO-8601 string.");
    return *time;
}

const Json &requiredObject(const Json *value, QStringView path)
{
    if (value == nullptr || !value->is_object())
        failAt(path, u" must be an object.");
    return *value;
}

bool optionalBool(const Json *value, QStringView path, bool fallback)
{
    if (isAbsentOrNull(value))
        return fallback;
    if (!value->is_boolean())
        failAt(path, u" must be a boolean.");
    return value->get<bool>();
}

} // namespace json_reading
