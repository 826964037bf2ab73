#include "src/admin_dialogs/viewer_admin_console_entry.h"

#include "src/admin/viewer_cloud_administration.h"

#include <qcorotask.h>

#include <functional>
#include <optional>

namespace {

std::optional<QString> signedInId(ViewerAdministration *administration)
{
    if (!administration)
        return std::nullopt;
    const std::optional<ViewerCloudAccount> account = administration->account();
    return account ? std::optional<QString>(account->id) : std::nullopt;
}

QCoro::Task<bool> askAdmin(QPointer<ViewerAdministration> administration)
{
    bool admin = false;
    try {
        QCoro::Task<bool> asking = administration->isViewerAdmin();
        admin = co_await asking;
    } catch (...) {
        admin = false;
    }
    co_return admin;
}

QCoro::Task<> runAdminCheck(QPointer<ViewerAdminCheck> check, QPointer<ViewerAdministration> administration,
    int generation, QString accountId, std::function<bool(int, const QString &)> stillCurrent,
    std::function<void(bool)> apply)
{
    QCoro::Task<bool> asking = askAdmin(administration);
    const bool admin = co_await asking;
    if (check && stillCurrent(generation, accountId))
        apply(admin);
}

} // namespace

ViewerAdminCheck::ViewerAdminCheck(QObject *parent)
    : QObject(parent)
{
}

ViewerAdminCheck::~ViewerAdminCheck()
{
    ++m_generation;
    disconnect(m_subscription);
}

void ViewerAdminCheck::bind(ViewerAdministration *administration)
{
    disconnect(m_subscription);
    m_administration = administration;
    if (administration)
        m_subscription
            = connect(administration, &ViewerAdministration::accountChanges, this, [this] { verify(); });
    verify();
}

void ViewerAdminCheck::verify()
{
    const int g = ++m_generation;
    const std::optional<QString> id = signedInId(m_administration);
    setAdmin(false);
    if (!id || !m_administration)
        return;
    QPointer<ViewerAdminCheck> self(this);
    QCoro::Task<> checking = runAdminCheck(
        self, m_administration, g, *id,
        [self](int generation, const QString &accountId) {
            return self && self->m_generation == generation && signedInId(self->m_administration) == accountId;
        },
        [self](bool admin) {
            if (self)
                self->setAdmin(admin);
        });
    Q_UNUSED(checking);
}

void ViewerAdminCheck::setAdmin(bool admin)
{
    if (m_admin == admin)
        return;
    m_admin = admin;
    Q_EMIT adminChanged(admin);
}
