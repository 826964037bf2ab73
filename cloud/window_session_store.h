#pragma once

#include "cloud/viewer_secure_key_value_store.h"

#include <QHash>

// Values kept in memory for this process only, used when the session may not be kept on disk.
// UI thread.
class WindowSessionStore : public ViewerSecureKeyValueStore
{
public:
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;
    void clear();

private:
    QHash<QString, QString> m_values;
};
