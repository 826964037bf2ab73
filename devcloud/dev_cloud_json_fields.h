#pragma once

// Readers of request fields shared by the back end's services.

#include <QRegularExpression>
#include <QString>
#include <nlohmann/json.hpp>

namespace dev_cloud_fields {

// The string at `key` of an object; empty when it is missing, no string, or the value is no object.
inline QString textOf(const nlohmann::ordered_json &object, const char *key)
{
    if (!object.is_object())
        return {};
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? QString::fromStdString(found->get<std::string>()) : QString();
}

// True for a SHA-256 digest in lower-case hex.
inline bool isDigest(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^[a-f0-9]{64}$"));
    return pattern.match(text).hasMatch();
}

} // namespace dev_cloud_fields
