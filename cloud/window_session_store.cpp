/*
 * Keeps values in an in-memory hash behind the coroutine interface of the store; each operation
 * completes without suspending, a missing key reads as none, and writing an existing key replaces
 * its value.
 */
#include "cloud/window_session_store.h"

QCoro::Task<std::optional<QString>> WindowSessionStore::read(QString key)
{
    const auto found = m_values.constFind(key);
    if (found == m_values.constEnd())
        co_return std::nullopt;
    co_return *found;
}

QCoro::Task<> WindowSessionStore::write(QString key, QString value)
{
    m_values.insert(std::move(key), std::move(value));
    co_return;
}

QCoro::Task<> WindowSessionStore::remove(QString key)
{
    m_values.remove(key);
    co_return;
}

void WindowSessionStore::clear()
{
    m_values.clear();
}
