/*
 * Asks for one line of text in a dialog and turns an accepted answer into an edit. Return in the
 * field and the add action both end in submit(), which stores the text and closes the dialog; the
 * finished() handler then reads it and calls the controller.
 */
#include "src/editor/viewer_text_note_dialog.h"

#include "contract/text_rules.h"
#include "src/editor/viewer_add_dialog.h"
#include "src/editor/viewer_inspector_fields.h"

#include <QLineEdit>

using namespace viewer_inspector_fields;

ViewerTextNoteDialog::ViewerTextNoteDialog(QWidget *parent)
    : ViewerModalDialog(viewerAddDialogContent(QStringLiteral("Dodaj zapis"),
                            labelled(QStringLiteral("Besedilo"),
                                lineField(QStringLiteral("viewer-text-note-field"), QString(), 120, {})),
                            QStringLiteral("viewer-text-note"), 620),
        parent)
{
    setObjectName(QStringLiteral("viewer-text-note-dialog"));
    // The field is built inside the base class initializer, so it is fetched by object name; this
    // string must match the one given to lineField.
    m_field = findChild<QLineEdit *>(QStringLiteral("viewer-text-note-field"));
    connect(m_field, &QLineEdit::returnPressed, this, &ViewerTextNoteDialog::submit);
    connectViewerAddDialogActions(this, QStringLiteral("viewer-text-note"), [this] { submit(); });
}

ViewerTextNoteDialog::~ViewerTextNoteDialog() = default;

void ViewerTextNoteDialog::showEvent(QShowEvent *event)
{
    ViewerModalDialog::showEvent(event);
    m_field->setFocus(Qt::OtherFocusReason);
}

void ViewerTextNoteDialog::submit()
{
    // Stored before accept(), which emits finished(), whose handler reads the text.
    m_text = m_field->text();
    accept();
}

ViewerTextNoteDialog *placeTextWithDialog(
    QWidget *parent, QPointer<ViewerEditController> controller, NormalizedPoint point)
{
    auto *dialog = new ViewerTextNoteDialog(parent);
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, controller, point] {
        const std::optional<QString> text = dialog->enteredText();
        // Deferred, because the dialog is still emitting finished() here.
        dialog->deleteLater();
        if (!text || isBlankText(*text) || !controller)
            return;
        applyEdit(controller, [&](ViewerEditController &c) { c.addText(point, *text); });
    });
    dialog->open();
    return dialog;
}
