#include "src/admin_dialogs/viewer_app_invitation_entry.h"

#include "src/admin/viewer_cloud_administration.h"
#include "src/admin_dialogs/viewer_admin_console_entry.h"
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
    , m_check(new ViewerAdminCheck(this))
    , m_button(viewerDialogActionButton(QStringLiteral("Povabila za Viewer"), "outlined", entryMailGlyph))
{
    setObjectName(QStringLiteral("viewer-app-invitation-entry"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 10, 0, 0);
    column->setSpacing(0);
    m_button->setObjectName(QStringLiteral("viewer-app-invitation-open"));
    column->addWidget(m_button, 0, Qt::AlignLeft);
    connect(m_check, &ViewerAdminCheck::adminChanged, this, [this] { follow(); });
    connect(m_button, &QPushButton::clicked, this, [this] {
        QCoro::Task<> opening = openDialog();
        Q_UNUSED(opening);
    });
    m_check->bind(administration);
    follow();
}

ViewerAppInvitationEntry::~ViewerAppInvitationEntry() = default;

void ViewerAppInvitationEntry::setAdministration(ViewerAdministration *administration)
{
    if (administration == m_check->administration())
        return;
    m_check->bind(administration);
}

bool ViewerAppInvitationEntry::isAdminConfirmed() const
{
    return m_check->isAdmin();
}

void ViewerAppInvitationEntry::follow()
{
    setVisible(m_check->isAdmin());
    m_button->setEnabled(!m_dialogOpen);
}

QCoro::Task<> ViewerAppInvitationEntry::openDialog()
{
    QPointer<ViewerAdministration> administration = m_check->administration();
    if (!administration || m_dialogOpen)
        co_return;
    QPointer<ViewerAppInvitationEntry> self(this);
    m_dialogOpen = true;
    follow();
    QPointer<ViewerAppInvitationDialog> dialog = new ViewerAppInvitationDialog(administration, window());
    dialog->open();
    // Deleted once the wait is over: a dialog deleted on close would take the wait's wake-up with it.
    auto closing = qCoro(dialog.data(), &QDialog::finished);
    co_await closing;
    if (dialog)
        dialog->deleteLater();
    if (!self)
        co_return;
    m_dialogOpen = false;
    follow();
    m_check->verify();
}
