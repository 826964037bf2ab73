/*
 * Shows the button that opens the invitation dialog and keeps it to one dialog at a time. The
 * entry check holds the administration, bound in the constructor and again by setAdministration();
 * openDialog() reads it from there, waits for the dialog to finish and then lets the check verify
 * again.
 */
#include "src/admin_dialogs/viewer_app_invitation_entry.h"

#include "src/admin/viewer_cloud_administration.h"
#include "src/admin_dialogs/viewer_admin_entry_check.h"
#include "src/admin_dialogs/viewer_app_invitation_dialog.h"
#include "theme/viewer_dialog_action_button.h"

#include <QPushButton>
#include <QVBoxLayout>
#include <qcorosignal.h>

namespace {

constexpr char32_t entryMailGlyph = 0xF18A; // mark_email_unread

} // namespace

ViewerAppInvitationEntry::ViewerAppInvitationEntry(ViewerAdministration *administration, QWidget *parent)
    : QWidget(parent)
    , m_button(viewerDialogActionButton(QStringLiteral("Povabila za Viewer"), "outlined", entryMailGlyph))
{
    setObjectName(QStringLiteral("viewer-app-invitation-entry"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 10, 0, 0);
    column->setSpacing(0);
    m_button->setObjectName(QStringLiteral("viewer-app-invitation-open"));
    column->addWidget(m_button, 0, Qt::AlignLeft);
    connect(m_button, &QPushButton::clicked, this, [this] { QCoro::Task<> opening = openDialog(); });
    m_check = new ViewerAdminEntryCheck(this);
    m_check->bind(administration);
}

ViewerAppInvitationEntry::~ViewerAppInvitationEntry()
{
    // Closed in the destructor body, before QWidget's destructor deletes the child objects.
    m_check->close();
}

void ViewerAppInvitationEntry::setAdministration(ViewerAdministration *administration)
{
    if (administration != m_check->administration())
        m_check->bind(administration);
}

QCoro::Task<> ViewerAppInvitationEntry::openDialog()
{
    QPointer<ViewerAdministration> administration = m_check->administration();
    if (!administration || m_dialogOpen)
        co_return;
    QWidget *context = m_check->dialogContext();
    const QPointer<ViewerAppInvitationEntry> self(this);
    // Set before the wait, so a second call returns early until the dialog has finished.
    m_dialogOpen = true;
    m_button->setEnabled(false);
    // A QPointer, since the dialog may already be gone when the wait ends.
    QPointer<ViewerAppInvitationDialog> dialog = new ViewerAppInvitationDialog(administration, context);
    dialog->open();
    // Deleted once the wait is over: a dialog deleted on close would take the wait's wake-up with it.
    auto closing = qCoro(dialog.data(), &QDialog::finished);
    co_await closing;
    if (dialog)
        dialog->deleteLater();
    // The entry may be destroyed while the dialog is open, so the dialog is released first and the
    // members are touched only after this check.
    if (!self)
        co_return;
    m_dialogOpen = false;
    m_button->setEnabled(true);
    QCoro::Task<> checking = m_check->verify();
}
