#pragma once

// The guard of one long cloud operation: it stays current only while the transport's account is
// the one the operation started with. Callers call `requireCurrent` after every wait; team code
// hands it on as a callback. UI thread only.

#include "cloud/viewer_cloud_account.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class SupabaseViewerCloudTransport;

class ViewerCloudLibraryLoadScope : public QObject
{
    Q_OBJECT

public:
    ViewerCloudLibraryLoadScope(SupabaseViewerCloudTransport &transport, QString accountId, QObject *parent = nullptr);
    ~ViewerCloudLibraryLoadScope() override;

    const QString &accountId() const noexcept { return m_accountId; }
    // Not invalidated, and the transport's account is still the scope's.
    bool isCurrent() const;
    // Nothing when current; otherwise ViewerCloudLoadException of signInRequired when nobody is
    // signed in, else of unavailable.
    void requireCurrent() const;
    // The same check as a callback that outlives neither the scope nor its validity.
    std::function<void()> requireCurrentCallback() const;
    // Ends the scope for good.
    void invalidate();
    // Invalidates and stops listening to the transport; later calls do nothing.
    void dispose();
    bool isDisposed() const noexcept { return m_disposed; }

private:
    void onAccount(const std::optional<ViewerCloudAccount> &account);

    QPointer<SupabaseViewerCloudTransport> m_transport;
    QString m_accountId;
    QMetaObject::Connection m_subscription;
    bool m_invalidated = false;
    bool m_waitingForSignIn = false;
    bool m_disposed = false;
};
