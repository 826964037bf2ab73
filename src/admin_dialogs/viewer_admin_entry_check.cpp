/*
 * Shows or hides a settings entry according to an administrator check that runs asynchronously.
 * Binding and account changes start verify, which hides the entry, waits for the answer and
 * applies it only if nothing has overtaken it. The generation counter, raised by each new check
 * and by close, marks older answers as outdated.
 */
#include "src/admin_dialogs/viewer_admin_entry_check.h"

#include <QDialog>
#include <QWidget>

std::optional<QString> viewerAdminSignedInId(const ViewerAdministration *administration)
{
    if (!administration)
        return std::nullopt;
    const std::optional<ViewerCloudAccount> account = administration->account();
    if (!account || account->id.isEmpty())
        return std::nullopt;
    return account->id;
}

ViewerAdminEntryCheck::ViewerAdminEntryCheck(QWidget *entry)
    : QObject(entry)
    , m_entry(entry)
{
    m_entry->setVisible(false);
}

ViewerAdminEntryCheck::~ViewerAdminEntryCheck()
{
    close();
}

QWidget *ViewerAdminEntryCheck::dialogContext() const
{
    // Starts at the parent and stops at the first dialog, so with nested dialogs the innermost one
    // is chosen.
    for (QWidget *ancestor = m_entry->parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        if (qobject_cast<QDialog *>(ancestor))
            return ancestor;
    }
    return m_entry->window();
}

void ViewerAdminEntryCheck::bind(ViewerAdministration *administration)
{
    // Drops the earlier subscription so that binding again does not leave the old administration
    // starting checks.
    disconnect(m_subscription);
    m_administration = administration;
    if (administration)
        m_subscription = connect(administration, &ViewerAdministration::accountChanges, this,
            [this] { QCoro::Task<> checking = verify(); });
    QCoro::Task<> checking = verify();
}

void ViewerAdminEntryCheck::close()
{
    if (m_closed)
        return;
    m_closed = true;
    ++m_generation;
    disconnect(m_subscription);
}

QCoro::Task<> ViewerAdminEntryCheck::verify()
{
    if (m_closed)
        co_return;
    const QPointer<ViewerAdminEntryCheck> self(this);
    const int generation = ++m_generation;
    const QPointer<ViewerAdministration> administration = m_administration;
    // Taken before the wait and compared afterwards, so an answer for one account is not applied
    // to another.
    const std::optional<QString> id = viewerAdminSignedInId(administration);
    m_entry->setVisible(false);
    if (!id || !administration)
        co_return;
    bool admin = false;
    try {
        QCoro::Task<bool> checking = administration->isViewerAdmin();
        admin = co_await checking;
    } catch (...) {
        admin = false;
    }
    // self comes first because the members may be read only while the check exists. An
    // administration destroyed meanwhile yields no id, which differs from the saved one and leaves
    // the entry hidden.
    if (!self || m_closed || generation != m_generation || viewerAdminSignedInId(administration) != id)
        co_return;
    m_entry->setVisible(admin);
}
