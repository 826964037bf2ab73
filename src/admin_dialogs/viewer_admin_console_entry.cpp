/*
 * A button widget that opens the administrator console and waits for it to close. The entry check
 * it creates decides whether the widget is visible: binding runs the first check, and openConsole
 * asks for another once the console has closed. A flag held across the wait keeps a second click
 * from opening a second console.
 */
#include "src/admin_dialogs/viewer_admin_console_entry.h"

#include "src/admin_dialogs/viewer_admin_console.h"
#include "src/admin_dialogs/viewer_admin_dialog_parts.h"
#include "src/admin_dialogs/viewer_admin_entry_check.h"
#include "theme/viewer_dialog_action_button.h"

#include <QPushButton>
#include <QVBoxLayout>

ViewerAdminConsoleEntry::ViewerAdminConsoleEntry(ViewerAdministration *administration, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("viewer-admin-console-entry"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    m_button = viewerDialogActionButton(
        QStringLiteral("Upravljanje uporabnikov"), "outlined", viewer_admin_parts::adminGlyph);
    m_button->setObjectName(QStringLiteral("viewer-admin-console-open"));
    column->addWidget(m_button, 0, Qt::AlignLeft);
    connect(m_button, &QPushButton::clicked, this, [this] { QCoro::Task<> opening = openConsole(); });
    m_check = new ViewerAdminEntryCheck(this);
    m_check->bind(administration);
}

ViewerAdminConsoleEntry::~ViewerAdminConsoleEntry()
{
    m_check->close();
}

QCoro::Task<> ViewerAdminConsoleEntry::openConsole()
{
    ViewerAdministration *administration = m_check->administration();
    if (!administration || m_consoleOpen)
        co_return;
    QWidget *context = m_check->dialogContext();
    // The entry may be destroyed while the console is open, so this guard is tested before any
    // member is touched after the wait.
    const QPointer<ViewerAdminConsoleEntry> self(this);
    m_consoleOpen = true;
    QCoro::Task<> showing = showViewerAdminConsole(context, administration);
    co_await showing;
    if (!self)
        co_return;
    m_consoleOpen = false;
    QCoro::Task<> checking = m_check->verify();
}
