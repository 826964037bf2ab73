/*
 * Builds the form that asks for an e-mail and a password and hands the answer to an awaiting
 * coroutine. `contentFor` prepares the frame, an empty body and the buttons for the base class;
 * the constructor then fills the body and finds the buttons again by object name. `submit` checks
 * the input, stores the credentials and accepts; `done` clears the password field, and `ask`
 * resumes on `finished` to move the credentials out.
 */
#include "src/cloud_dialogs/viewer_credentials_dialog.h"

#include "src/cloud_dialogs/viewer_cloud_dialog_parts.h"
#include "theme/viewer_dialog_action_button.h"
#include "theme/viewer_material_icon.h"
#include "theme/viewer_ovrik_style.h"
#include "theme/viewer_text_roles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <qcorosignal.h>

using namespace viewer_cloud_dialog_parts;

namespace {

// Leaves 80 of the dialog's maximum width of 500 for what surrounds the body.
constexpr int kBodyWidth = 420;

// A free function, because it runs in the base class initialiser, before the dialog's own members
// exist.
ViewerModalDialogContent contentFor(bool createAccount)
{
    ViewerModalDialogContent content;
    content.title = createAccount ? QStringLiteral("Ustvari Zorvel račun") : QStringLiteral("Prijava");
    content.subtitle = createAccount ? QStringLiteral("En račun za telefon in računalnik")
                                     : QStringLiteral("Uporabi svoj Zorvel račun");
    content.icon = createAccount ? personAddGlyph : loginGlyph;
    content.maxWidth = 500;
    content.scrollable = true;
    auto *body = new QWidget;
    body->setObjectName(QStringLiteral("viewer-cloud-credentials-body"));
    body->setFixedWidth(kBodyWidth);
    content.body = body;
    QPushButton *cancel = viewerDialogActionButton(QStringLiteral("Prekliči"), "text", std::nullopt);
    // The constructor looks up both buttons by these names, so a rename has to be made in both
    // places.
    cancel->setObjectName(QStringLiteral("viewer-cloud-credentials-cancel"));
    QPushButton *submit = viewerDialogActionButton(QStringLiteral("Nadaljuj"), "filled", std::nullopt);
    submit->setObjectName(QStringLiteral("viewer-cloud-credentials-submit"));
    content.actions = { cancel, submit };
    return content;
}

// The layout makes the caption and the field children of the returned box, which thereby owns
// them.
QWidget *labelledField(const QString &caption, QWidget *field)
{
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    QLabel *label = textLabel(caption, viewerOvrikTheme().textTheme.labelLarge, viewerMutedColor());
    label->setBuddy(field);
    column->addWidget(label);
    column->addWidget(field);
    return box;
}

} // namespace

ViewerCredentialsDialog::ViewerCredentialsDialog(bool createAccount, const QString &initialEmail, QWidget *parent)
    : ViewerModalDialog(contentFor(createAccount), parent)
{
    setObjectName(QStringLiteral("viewer-cloud-credentials-dialog"));
    QWidget *host = body();
    auto *column = new QVBoxLayout(host);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    m_email = new QLineEdit(initialEmail);
    m_email->setObjectName(QStringLiteral("viewer-cloud-email"));
    m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    m_email->setAccessibleName(QStringLiteral("E-pošta"));
    column->addWidget(labelledField(QStringLiteral("E-pošta"), m_email));

    auto *passwordRow = new QWidget;
    auto *row = new QHBoxLayout(passwordRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    m_password = new QLineEdit;
    m_password->setObjectName(QStringLiteral("viewer-cloud-password"));
    m_password->setAccessibleName(QStringLiteral("Geslo"));
    m_password->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    // U+2022 BULLET for every hidden character.
    m_password->setStyleSheet(QStringLiteral("lineedit-password-character: 8226;"));
    row->addWidget(m_password, 1);
    m_reveal = new QToolButton;
    m_reveal->setObjectName(QStringLiteral("viewer-cloud-password-visibility"));
    m_reveal->setCursor(Qt::PointingHandCursor);
    m_reveal->setAutoRaise(true);
    m_reveal->setIconSize(QSize(20, 20));
    // Tab reaches the button, but a click on it leaves the focus, and so the cursor, in the
    // password field.
    m_reveal->setFocusPolicy(Qt::TabFocus);
    row->addWidget(m_reveal);
    column->addWidget(labelledField(QStringLiteral("Geslo"), passwordRow));

    const PelvarColorScheme &s = viewerOvrikTheme().colorScheme;
    m_error = textLabel(QString(), viewerOvrikTheme().textTheme.bodySmall, s.error);
    m_error->setObjectName(QStringLiteral("viewer-cloud-credentials-error"));
    // Up to three lines.
    m_error->setMaximumHeight(3 * m_error->fontMetrics().lineSpacing() + 2);
    // Hidden is also the state that `errorText` reads as "no refusal", and a hidden label takes no
    // room in the column.
    m_error->hide();
    column->addWidget(m_error);

    // Needs `m_password` and `m_reveal` to exist; it gives the button its first icon, tooltip and
    // accessible name.
    setObscured(true);
    connect(m_reveal, &QToolButton::clicked, this, [this] { setObscured(!m_obscured); });
    // The Tab reason makes the line edit select what it already holds, as moving there with Tab
    // would.
    connect(m_email, &QLineEdit::returnPressed, this, [this] { m_password->setFocus(Qt::TabFocusReason); });
    connect(m_password, &QLineEdit::returnPressed, this, &ViewerCredentialsDialog::submit);
    connect(findChild<QPushButton *>(QStringLiteral("viewer-cloud-credentials-cancel")), &QPushButton::clicked, this,
        &QDialog::reject);
    connect(findChild<QPushButton *>(QStringLiteral("viewer-cloud-credentials-submit")), &QPushButton::clicked, this,
        &ViewerCredentialsDialog::submit);
}

ViewerCredentialsDialog::~ViewerCredentialsDialog() = default;

// `initialEmail` is taken by value, so the coroutine holds its own copy and does not depend on the
// caller's string.
QCoro::Task<std::optional<ViewerCredentials>> ViewerCredentialsDialog::ask(
    QWidget *parent, bool createAccount, QString initialEmail)
{
    // The parent owns the dialog and may destroy it during the wait. The QPointer is then null,
    // and the result stays empty.
    QPointer<ViewerCredentialsDialog> dialog = new ViewerCredentialsDialog(createAccount, initialEmail, parent);
    dialog->open();
    auto closed = qCoro(static_cast<QDialog *>(dialog.data()), &QDialog::finished);
    co_await closed;
    std::optional<ViewerCredentials> credentials;
    if (dialog) {
        credentials = dialog->takeCredentials();
        // The coroutine may resume from inside the dialog's own `finished` signal, where deleting
        // it at once would pull the object from under its running code.
        dialog->deleteLater();
    }
    co_return credentials;
}

std::optional<ViewerCredentials> ViewerCredentialsDialog::takeCredentials()
{
    std::optional<ViewerCredentials> taken = std::move(m_credentials);
    // A moved-from optional still counts as holding a value; without the reset a second call would
    // return emptied credentials instead of none.
    m_credentials.reset();
    return taken;
}

QString ViewerCredentialsDialog::errorText() const
{
    // `isHidden` asks about the label's own flag, so a refusal is reported even while the dialog
    // around it is not on screen.
    return m_error->isHidden() ? QString() : m_error->text();
}

void ViewerCredentialsDialog::done(int result)
{
    // Accepting and rejecting both pass through here. The field is emptied before the base class
    // emits `finished`, so whoever waits on that signal finds no password in it.
    m_password->clear();
    ViewerModalDialog::done(result);
}

void ViewerCredentialsDialog::showEvent(QShowEvent *event)
{
    ViewerModalDialog::showEvent(event);
    // Comes after the base class has handled the event, so that this choice of focus is the last
    // one.
    m_email->setFocus(Qt::OtherFocusReason);
}

void ViewerCredentialsDialog::submit()
{
    std::optional<ViewerCredentials> credentials = viewerCredentialsFrom(m_email->text(), m_password->text());
    if (!credentials) {
        m_error->setText(viewerCredentialsRefusal);
        m_error->show();
        return;
    }
    // Must be stored before `accept`, which runs `done`: that clears the field and wakes the
    // waiting `ask`. After a refusal nothing is stored, and the dialog stays open with the typed
    // text.
    m_credentials = std::move(credentials);
    accept();
}

void ViewerCredentialsDialog::setObscured(bool obscured)
{
    m_obscured = obscured;
    m_password->setEchoMode(obscured ? QLineEdit::Password : QLineEdit::Normal);
    const QColor color = viewerMutedColor();
    // The icon and the tooltip show what a press will do, not the present state: while the
    // password is obscured they offer to reveal it.
    m_reveal->setIcon(viewerMaterialIcon(obscured ? visibilityGlyph : visibilityOffGlyph, color, color));
    m_reveal->setToolTip(obscured ? QStringLiteral("Prikaži geslo") : QStringLiteral("Skrij geslo"));
    m_reveal->setAccessibleName(m_reveal->toolTip());
}
