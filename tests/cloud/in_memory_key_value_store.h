#pragma once

// A key-value store in memory for the cloud client's tests; it remembers every value ever
// written and can be told to refuse writes.

#include "cloud/viewer_secure_key_value_store.h"
#include "src/errors/viewer_failures.h"

#include <QStringList>

#include <map>

class InMemoryKeyValueStore : public ViewerSecureKeyValueStore
{
public:
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        const auto found = values.find(key);
        co_return found == values.end() ? std::nullopt : std::optional<QString>(found->second);
    }
    QCoro::Task<> write(QString key, QString value) override
    {
        if (failWrites) {
            ++refusedWrites;
            throw StateError(QStringLiteral("The store refuses writes."));
        }
        written.append(value);
        values[key] = value;
        co_return;
    }
    QCoro::Task<> remove(QString key) override
    {
        values.erase(key);
        co_return;
    }

    std::map<QString, QString> values;
    QStringList written;
    bool failWrites = false;
    int refusedWrites = 0;
};
