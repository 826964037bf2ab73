#pragma once

// Hostile wide JSON for the readers' tests and benchmarks: objects with very many distinct keys.

#include <QByteArray>

#include <string>

namespace wide_json {

// `{"k0":0,"k1":1,…}` of `count` keys, each key padded to `keyLength` characters, without the
// closing brace, so that callers can add members of their own.
inline std::string openObject(int count, int keyLength = 8)
{
    std::string text = "{";
    text.reserve(std::size_t(count) * std::size_t(keyLength + 6));
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            text += ',';
        std::string key = "k" + std::to_string(i);
        if (int(key.size()) < keyLength)
            key.append(std::size_t(keyLength) - key.size(), '_');
        text += '"' + key + "\":" + std::to_string(i % 10);
    }
    return text;
}

// A whole object of `count` keys.
inline QByteArray object(int count, int keyLength = 8)
{
    return QByteArray::fromStdString(openObject(count, keyLength) + '}');
}

} // namespace wide_json
