/*
 * Gives typed access to the members of one JSON object. Lookups go through find, so an absent
 * member and an explicit null take the same path as nullptr. Required readers turn that nullptr
 * into an exception, while the others answer with a fallback or an empty result. Nothing is cached
 * between calls, so members can be read in whatever order the caller likes.
 */
#include "contract/json_record_reader.h"

#include "contract/model_errors.h"

#include <limits>

namespace {

// get_ref throws nlohmann's own type_error for a value that is not a string, so callers test
// is_string first.
QString textOf(const nlohmann::ordered_json &value)
{
    return QString::fromStdString(value.get_ref<const std::string &>());
}

} // namespace

JsonRecordReader::JsonRecordReader(const nlohmann::ordered_json &object, QString record)
    : m_object(object), m_record(std::move(record))
{
    // nlohmann's find returns end() on a non-object, so without this check an array or a number
    // would read as a record whose members are all absent. The message uses m_record because the
    // parameter has already been moved from.
    if (!m_object.is_object())
        throw TypeError(m_record + QStringLiteral(" must be an object."));
}

QString JsonRecordReader::path(std::string_view key) const
{
    return m_record + u'.' + QString::fromUtf8(key.data(), qsizetype(key.size()));
}

void JsonRecordReader::failKind(std::string_view key, const char *ending) const
{
    throw TypeError(path(key) + QString::fromLatin1(ending));
}

const nlohmann::ordered_json *JsonRecordReader::find(std::string_view key) const
{
    const auto it = m_object.find(std::string(key));
    if (it == m_object.end() || it->is_null())
        return nullptr;
    // Points into the caller's JSON, so the pointer is good only while that object lives and is
    // not modified.
    return &*it;
}

QString JsonRecordReader::requiredText(std::string_view key) const
{
    const nlohmann::ordered_json *value = find(key);
    if (!value || !value->is_string())
        failKind(key, " must be a string.");
    return textOf(*value);
}

std::optional<QString> JsonRecordReader::optionalText(std::string_view key) const
{
    // Only absence gives none; a present member of the wrong kind still reaches requiredText and
    // throws.
    if (!find(key))
        return std::nullopt;
    return requiredText(key);
}

QString JsonRecordReader::textOrEmpty(std::string_view key) const
{
    return optionalText(key).value_or(QString());
}

QStringList JsonRecordReader::textList(std::string_view key) const
{
    QStringList result;
    const nlohmann::ordered_json *array = optionalArray(key);
    if (!array)
        return result;
    result.reserve(qsizetype(array->size()));
    for (std::size_t i = 0; i < array->size(); ++i) {
        const nlohmann::ordered_json &element = (*array)[i];
        // A null element is refused too, unlike a null member. The index counts from 0, so a bad
        // third element of "tags" is reported as "tags[2]" after the record name.
        if (!element.is_string())
            throw TypeError(path(key) + u'[' + QString::number(i) + QStringLiteral("] must be a string."));
        result.append(textOf(element));
    }
    return result;
}

const nlohmann::ordered_json *JsonRecordReader::optionalArray(std::string_view key) const
{
    const nlohmann::ordered_json *value = find(key);
    if (value && !value->is_array())
        failKind(key, " must be a list.");
    return value;
}

const nlohmann::ordered_json &JsonRecordReader::requiredObject(std::string_view key) const
{
    const nlohmann::ordered_json *value = find(key);
    if (!value || !value->is_object())
        failKind(key, " must be an object.");
    return *value;
}

qint64 JsonRecordReader::integerOr(std::string_view key, qint64 fallback) const
{
    const nlohmann::ordered_json *value = find(key);
    if (!value)
        return fallback;
    // The parser stores non-negative integers as unsigned, so 5 is handled here and -5 below.
    // 9223372036854775807 passes, while 9223372036854775808 would turn negative in the cast and is
    // rejected.
    if (value->is_number_unsigned()) {
        const auto unsignedValue = value->get<std::uint64_t>();
        if (unsignedValue > std::uint64_t(std::numeric_limits<qint64>::max()))
            failKind(key, " must be an integer.");
        return qint64(unsignedValue);
    }
    // Also stops 7.0 and integers too large for 64 bits, which the parser stores as doubles.
    if (!value->is_number_integer())
        failKind(key, " must be an integer.");
    return value->get<qint64>();
}

bool JsonRecordReader::flagOrFalse(std::string_view key) const
{
    const nlohmann::ordered_json *value = find(key);
    if (!value)
        return false;
    if (!value->is_boolean())
        failKind(key, " must be a boolean.");
    return value->get<bool>();
}

double JsonRecordReader::requiredNumber(std::string_view key) const
{
    const nlohmann::ordered_json *value = find(key);
    // Integers pass as well, but beyond 2^53 the conversion may round: 9007199254740993 becomes
    // 9007199254740992.
    if (!value || !value->is_number())
        failKind(key, " must be a number.");
    return value->get<double>();
}

std::optional<double> JsonRecordReader::optionalNumber(std::string_view key) const
{
    if (!find(key))
        return std::nullopt;
    return requiredNumber(key);
}

Timestamp JsonRecordReader::requiredTimestamp(std::string_view key) const
{
    const std::optional<Timestamp> parsed = Timestamp::parseIso8601(requiredText(key));
    if (!parsed)
        throw FormatException(path(key) + QStringLiteral(" must be a valid ISO-8601 string."));
    return *parsed;
}
