/*
 * Ties a dialog's state to the account signed in at construction and decides whether a result that
 * arrives late may still count. Opening subscribes to account changes, and an account that differs
 * from the owner leads to block(). Closing and blocking both raise the generation, so current()
 * turns down calls that began earlier. adminCheck() relies on this after its wait.
 */
#include "src/admin_dialogs/viewer_admin_owned_state.h"

#include "src/admin_dialogs/viewer_admin_entry_check.h"

ViewerAdminOwnedState::ViewerAdminOwnedState(ViewerAdministration *administration, QObject *parent)
    : QObject(parent)
    , m_administration(administration)
{
    m_owner = signedInId();
}

ViewerAdminOwnedState::~ViewerAdminOwnedState() = default;

std::optional<QString> ViewerAdminOwnedState::signedInId() const
{
    return viewerAdminSignedInId(m_administration);
}

bool ViewerAdminOwnedState::isOwner(const QString &userId) const
{
    return m_owner && userId.toLower() == m_owner->toLower();
}

bool ViewerAdminOwnedState::openOwned()
{
    if (m_open || m_blocked)
        return false;
    m_open = true;
    if (m_administration)
        m_subscription = connect(
            m_administration, &ViewerAdministration::accountChanges, this, &ViewerAdminOwnedState::accountChanged);
    return true;
}

bool ViewerAdminOwnedState::closeOwned()
{
    if (!m_open)
        return false;
    ++m_generation;
    m_open = false;
    disconnect(m_subscription);
    return true;
}

bool ViewerAdminOwnedState::blockOwned()
{
    if (!m_open || m_blocked)
        return false;
    ++m_generation;
    m_blocked = true;
    return true;
}

void ViewerAdminOwnedState::accountChanged(const std::optional<ViewerCloudAccount> &account)
{
    std::optional<QString> id;
    if (account && !account->id.isEmpty())
        id = account->id;
    // Signing out, or an account with an empty id, leaves `id` unset and so differs from an
    // existing owner.
    if (id != m_owner)
        block();
}

bool ViewerAdminOwnedState::current(int generation) const
{
    return m_open && !m_blocked && generation == m_generation && signedInId() == m_owner;
}

QCoro::Task<bool> ViewerAdminOwnedState::adminCheck(int generation)
{
    const QPointer<ViewerAdminOwnedState> self(this);
    // Both pointers are guarded because the dialog or the administration can go away during the
    // wait; no member may be touched before `self` is checked.
    const QPointer<ViewerAdministration> administration = m_administration;
    bool admin = false;
    if (m_owner && administration) {
        QCoro::Task<bool> checking = administration->isViewerAdmin();
        admin = co_await checking;
    }
    if (!self)
        co_return false;
    if (!admin || !administration) {
        // An outdated call must not block a state that has moved on to a newer generation.
        if (current(generation))
            block();
        co_return false;
    }
    co_return current(generation);
}
