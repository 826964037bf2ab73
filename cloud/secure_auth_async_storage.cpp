/*
 * Writes and removals both build the same key from the prefix and a fixed suffix, so two different
 * names passed in reach the same entry, and one prefix holds one verifier.
 */
#include "cloud/secure_auth_async_storage.h"

SecureAuthAsyncStorage::SecureAuthAsyncStorage(ViewerSecureKeyValueStore &store, QString pkcePrefix)
    : m_store(store)
    , m_pkcePrefix(std::move(pkcePrefix))
{
}

QString SecureAuthAsyncStorage::verifierKey() const
{
    return m_pkcePrefix + QStringLiteral(".supabase.auth.token-code-verifier");
}

QCoro::Task<> SecureAuthAsyncStorage::setItem(QString key, QString value)
{
    Q_UNUSED(key);
    co_await m_store.write(verifierKey(), std::move(value));
}

QCoro::Task<> SecureAuthAsyncStorage::removeItem(QString key)
{
    Q_UNUSED(key);
    co_await m_store.remove(verifierKey());
}
