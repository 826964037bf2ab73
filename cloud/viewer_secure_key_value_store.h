#pragma once

#include <QString>
#include <qcorotask.h>

#include <optional>

// An asynchronous store of strings by string key. `remove` stands for the store's delete.
class ViewerSecureKeyValueStore
{
public:
    virtual ~ViewerSecureKeyValueStore() = default;

    // The value, or none when the key has no readable value.
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<> write(QString key, QString value) = 0;
    virtual QCoro::Task<> remove(QString key) = 0;
};
