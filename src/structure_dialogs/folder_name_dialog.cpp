/*
 * Asks for a folder's name in a dialog with one field and returns the typed text, or none when it
 * is cancelled. The constructor lays the labelled field into the empty body widget and connects
 * both Enter and the confirm button straight to accept, so a blank or unchanged name also gets
 * through. Waiting for the answer is left to askViewerModal, which is given name() to read it. A
 * separate helper tells a caller whether a rename would change anything.
 */
#include "src/structure_dialogs/folder_name_dialog.h"

#include "contract/text_rules.h"
#include "src/structure_dialogs/structure_dialog_parts.h"
#include "theme/viewer_modal_ask.h"

#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <qcorosignal.h>

using namespace structure_dialog_parts;

bool isFolderRenameUnchanged(const QString &currentName, const QString &typed)
{
    // Just the typed side is trimmed: " Klet " leaves "Klet" unchanged, but a current name that
    // itself has outer blanks counts as changed even when it is retyped exactly.
    return trimmedText(typed) == currentName;
}

namespace {

ViewerModalDialogContent folderNameContent(const QString &title)
{
    ViewerModalDialogContent content;
    content.title = title;
    content.icon = tuneGlyph;
    content.maxWidth = 620;
    content.body = new QWidget;
    content.actions = { actionButton(QStringLiteral("viewer-folder-name-cancel"), QStringLiteral("Prekliči"), "text"),
        actionButton(QStringLiteral("viewer-folder-name-confirm"), QStringLiteral("Shrani"), "filled", checkGlyph) };
    return content;
}

} // namespace

FolderNameDialog::FolderNameDialog(const QString &title, const QString &initialValue, QWidget *parent)
    : ViewerModalDialog(folderNameContent(title), parent)
{
    setObjectName(QStringLiteral("viewer-folder-name-dialog"));
    setWindowTitle(title);
    auto *column = new QVBoxLayout(body());
    column->setContentsMargins(0, 0, 0, 0);
    const LabelledField field = labelledField(QStringLiteral("viewer-folder-name"), QStringLiteral("Ime mape"),
        initialValue, maxFolderNameLength, folderGlyph, true);
    m_field = field.field;
    column->addWidget(field.widget);
    connect(m_field, &QLineEdit::returnPressed, this, &QDialog::accept);
    connect(findChild<QPushButton *>(QStringLiteral("viewer-folder-name-cancel")), &QPushButton::clicked, this,
        &QDialog::reject);
    connect(findChild<QPushButton *>(QStringLiteral("viewer-folder-name-confirm")), &QPushButton::clicked, this,
        &QDialog::accept);
}

QCoro::Task<std::optional<QString>> FolderNameDialog::ask(QWidget *parent, QString title, QString initialValue)
{
    return askViewerModal(new FolderNameDialog(title, initialValue, parent), &FolderNameDialog::name);
}

std::optional<QString> FolderNameDialog::name() const
{
    // The field still holds text after a cancel, so the dialog result decides whether that text is
    // an answer.
    if (result() != QDialog::Accepted)
        return std::nullopt;
    return m_field->text();
}

void FolderNameDialog::showEvent(QShowEvent *event)
{
    ViewerModalDialog::showEvent(event);
    // Set after the base class has handled the event, so that the field ends up with the focus.
    m_field->setFocus(Qt::OtherFocusReason);
}
