/*
 * Shows the signed-in account's e-mail with two action buttons and turns the way the dialog closes
 * into a yes or no answer. contentFor() makes the body and the buttons before the dialog exists,
 * the constructor fills the body and ties the buttons to done(), and ask() waits for finished and
 * compares the result code. A result other than Accepted reads as false.
 */
#include "src/cloud_dialogs/viewer_account_dialog.h"

#include "src/cloud_dialogs/viewer_cloud_dialog_parts.h"
#include "theme/viewer_dialog_action_button.h"
#include "theme/viewer_ovrik_style.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <qcorosignal.h>

using namespace viewer_cloud_dialog_parts;

namespace {

constexpr char32_t kManageAccountsGlyph = 0xF02E; // manage_accounts

ViewerModalDialogContent contentFor()
{
    ViewerModalDialogContent content;
    content.title = QStringLiteral("Moj Zorvel račun");
    content.icon = personGlyph;
    content.maxWidth = 460;
    content.scrollable = true;
    content.bodyPadding = QMargins(24, 24, 24, 24);
    content.body = new QWidget;
    QPushButton *done = viewerDialogActionButton(QStringLiteral("Končano"), "text", std::nullopt);
    done->setObjectName(QStringLiteral("viewer-account-done"));
    QPushButton *manage = viewerDialogActionButton(QStringLiteral("Upravljaj račun"), "filled", kManageAccountsGlyph);
    manage->setObjectName(QStringLiteral("viewer-account-manage"));
    content.actions = { done, manage };
    return content;
}

} // namespace

ViewerAccountDialog::ViewerAccountDialog(const QString &email, QWidget *parent)
    : ViewerModalDialog(contentFor(), parent)
{
    setObjectName(QStringLiteral("viewer-account-dialog"));
    auto *column = new QVBoxLayout(body());
    column->setContentsMargins(0, 0, 0, 0);
    QLabel *address = textLabel(email, viewerOvrikTheme().textTheme.bodyLarge, QColor(), true);
    address->setObjectName(QStringLiteral("viewer-header-account-email"));
    // The address comes from the server: shown as it is, never as markup.
    address->setTextFormat(Qt::PlainText);
    address->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    address->setWordWrap(true);
    column->addWidget(address);
    // contentFor() ran before there was a dialog to connect to, so the buttons are looked up here
    // by object name. The names must match in both places: otherwise findChild() gives null and a
    // press does nothing.
    connect(findChild<QPushButton *>(QStringLiteral("viewer-account-done")), &QPushButton::clicked, this,
        [this] { done(QDialog::Rejected); });
    connect(findChild<QPushButton *>(QStringLiteral("viewer-account-manage")), &QPushButton::clicked, this,
        [this] { done(QDialog::Accepted); });
}

ViewerAccountDialog::~ViewerAccountDialog() = default;

QCoro::Task<bool> ViewerAccountDialog::ask(QWidget *parent, QString email)
{
    // The parent owns the dialog and may delete it during the wait. The QPointer then reads null,
    // and deleteLater() is not called on a dead object.
    QPointer<ViewerAccountDialog> dialog = new ViewerAccountDialog(email, parent);
    dialog->open();
    auto closed = qCoro(static_cast<QDialog *>(dialog.data()), &QDialog::finished);
    const int result = co_await closed;
    if (dialog)
        dialog->deleteLater();
    co_return result == QDialog::Accepted;
}
