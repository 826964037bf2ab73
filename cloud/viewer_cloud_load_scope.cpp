/*
 * Ties an operation to one account by latching a flag when the transport reports a change that
 * ends it. Nothing here clears the flag, so signing out and back in to the same account does not
 * revive the scope. Checks also compare the transport's present account, so they do not depend on
 * the signal alone.
 */
#include "cloud/viewer_cloud_load_scope.h"

#include "cloud/supabase_viewer_cloud_transport.h"
#include "src/errors/viewer_cloud_failures.h"

ViewerCloudLibraryLoadScope::ViewerCloudLibraryLoadScope(
    SupabaseViewerCloudTransport &transport, QString accountId, QObject *parent)
    : QObject(parent)
    , m_transport(&transport)
    , m_accountId(std::move(accountId))
{
    m_subscription = connect(&transport, &SupabaseViewerCloudTransport::accountChanged, this,
        &ViewerCloudLibraryLoadScope::onAccount);
    const std::optional<ViewerCloudAccount> current = transport.account();
    // The account may already need sign-in before the first signal arrives, so that state is read
    // here; a later verified state then ends the scope.
    m_waitingForSignIn = current && current->id == m_accountId
        && current->verification == ViewerSessionVerification::signInRequired;
}

ViewerCloudLibraryLoadScope::~ViewerCloudLibraryLoadScope()
{
    dispose();
}

bool ViewerCloudLibraryLoadScope::isCurrent() const
{
    if (m_invalidated || !m_transport)
        return false;
    const std::optional<ViewerCloudAccount> current = m_transport->account();
    return current && current->id == m_accountId;
}

void ViewerCloudLibraryLoadScope::requireCurrent() const
{
    if (isCurrent())
        return;
    const bool signedIn = m_transport && m_transport->account().has_value();
    throw ViewerCloudLoadException(signedIn ? ViewerCloudLoadIssue::unavailable : ViewerCloudLoadIssue::signInRequired);
}

std::function<void()> ViewerCloudLibraryLoadScope::requireCurrentCallback() const
{
    // The QPointer turns null once the scope is destroyed, so a callback kept longer throws
    // instead of reading freed memory.
    return [scope = QPointer<const ViewerCloudLibraryLoadScope>(this)] {
        if (!scope)
            throw ViewerCloudLoadException(ViewerCloudLoadIssue::unavailable);
        scope->requireCurrent();
    };
}

void ViewerCloudLibraryLoadScope::invalidate()
{
    m_invalidated = true;
}

void ViewerCloudLibraryLoadScope::dispose()
{
    if (m_disposed)
        return;
    m_disposed = true;
    m_invalidated = true;
    disconnect(m_subscription);
}

void ViewerCloudLibraryLoadScope::onAccount(const std::optional<ViewerCloudAccount> &account)
{
    if (!account || account->id != m_accountId) {
        m_invalidated = true;
        return;
    }
    // Needing sign-in leaves the scope current; the verified state that follows for the same id
    // ends it.
    if (account->verification == ViewerSessionVerification::signInRequired)
        m_waitingForSignIn = true;
    else if (m_waitingForSignIn && account->verification == ViewerSessionVerification::verified)
        m_invalidated = true;
}
