#pragma once

#include "contract/timestamp.h"

#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

#include <optional>
#include <string_view>

// Reads the members of one JSON object of a project, structure or capture record. A missing
// required member, or a member of the wrong JSON kind, throws TypeError with the member's path and
// the expected kind ("project.name must be a string."); time stamp text that does not parse throws
// FormatException ("folder.createdAt must be a valid ISO-8601 string."). Absent and null members
// count alike. The reader refers to `object`, which must outlive it.
class JsonRecordReader
{
public:
    // Throws TypeError "<record> must be an object." when `object` is not an object.
    JsonRecordReader(const nlohmann::ordered_json &object, QString record);

    // The member, or nullptr when it is absent or null.
    const nlohmann::ordered_json *find(std::string_view key) const;

    QString requiredText(std::string_view key) const;
    std::optional<QString> optionalText(std::string_view key) const;
    QString textOrEmpty(std::string_view key) const;
    // Absent or null: an empty list; else an array whose every element is text.
    QStringList textList(std::string_view key) const;
    // Absent or null: nullptr; else the member, which must be an array.
    const nlohmann::ordered_json *optionalArray(std::string_view key) const;
    const nlohmann::ordered_json &requiredObject(std::string_view key) const;
    // A JSON integer that fits 64 bits; absent or null gives `fallback`.
    qint64 integerOr(std::string_view key, qint64 fallback) const;
    // A JSON boolean; absent or null gives false.
    bool flagOrFalse(std::string_view key) const;
    // A JSON number, integers widened.
    double requiredNumber(std::string_view key) const;
    std::optional<double> optionalNumber(std::string_view key) const;
    // ISO-8601 text; an instant, whatever zone the text names.
    Timestamp requiredTimestamp(std::string_view key) const;

private:
    QString path(std::string_view key) const;
    [[noreturn]] void failKind(std::string_view key, const char *ending) const;

    const nlohmann::ordered_json &m_object;
    QString m_record;
};
