#pragma once

#include "cloud/viewer_secure_key_value_store.h"

#include <QString>
#include <qcorotask.h>

// The auth client's storage of its PKCE code verifier: one fixed key under the PKCE prefix in the
// session storage. The key the client names is ignored; the verifier is never read back here.
class SecureAuthAsyncStorage
{
public:
    // `store` must outlive this adapter.
    SecureAuthAsyncStorage(ViewerSecureKeyValueStore &store, QString pkcePrefix);

    // The key the verifier is kept under.
    QString verifierKey() const;

    QCoro::Task<> setItem(QString key, QString value);
    QCoro::Task<> removeItem(QString key);

private:
    ViewerSecureKeyValueStore &m_store;
    QString m_pkcePrefix;
};
