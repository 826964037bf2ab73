#include "src/editor/viewer_text_note_dialog.h"

#include "contract/text_rules.h"
#include "src/editor/viewer_editor_icons.h"
#include "src/editor/viewer_inspector_fields.h"
#include "theme/viewer_ovrik_style.h"

#include <QLineEdit>
#include <QPushButton>

namespace {

using namespace viewer_inspector_fields;

QPushButton *actionButton(const QString &text, const QString &key, const char *variant)
{
    auto *button = new QPushButton(text);
    button->setObjectName(key);
    button->setProperty(viewerButtonVariantProperty, QString::fromLatin1(variant));
    button->setAutoDefault(false);
    return button;
}

} // namespace

ViewerTextNoteDialog::ViewerTextNoteDialog(QWidget *parent)
    : ViewerModalDialog(
        ViewerModalDialogContent {
            .title = QStringLiteral("Dodaj zapis"),
            .icon = viewer_editor_glyph::tune,
            .body = labelled(
                QStringLiteral("Besedilo"), lineField(QStringLiteral("viewer-text-note-field"), QString(), 120, {})),
            .actions = { actionButton(QStringLiteral("Prekliči"), QStringLiteral("viewer-text-note-cancel"), "text"),
                actionButton(QStringLiteral("Dodaj"), QStringLiteral("viewer-text-note-add"), "filled") },
            .maxWidth = 620,
            .scrollable = true,
            .bodyPadding = QMargins(24, 24, 24, 24),
            .showCloseButton = true,
        },
        parent)
{
    setObjectName(QStringLiteral("viewer-text-note-dialog"));
    m_field = findChild<QLineEdit *>(QStringLiteral("viewer-text-note-field"));
    connect(m_field, &QLineEdit::returnPressed, this, &ViewerTextNoteDialog::submit);
    connect(findChild<QPushButton *>(QStringLiteral("viewer-text-note-cancel")), &QPushButton::clicked, this,
        &QDialog::reject);
    connect(findChild<QPushButton *>(QStringLiteral("viewer-text-note-add")), &QPushButton::clicked, this,
        &ViewerTextNoteDialog::submit);
}

ViewerTextNoteDialog::~ViewerTextNoteDialog() = default;

void ViewerTextNoteDialog::showEvent(QShowEvent *event)
{
    ViewerModalDialog::showEvent(event);
    m_field->setFocus(Qt::OtherFocusReason);
}

void ViewerTextNoteDialog::submit()
{
    m_text = m_field->text();
    accept();
}

ViewerTextNoteDialog *placeTextWithDialog(
    QWidget *parent, QPointer<ViewerEditController> controller, NormalizedPoint point)
{
    auto *dialog = new ViewerTextNoteDialog(parent);
    QObject::connect(dialog, &QDialog::finished, dialog, [dialog, controller, point] {
        const std::optional<QString> text = dialog->enteredText();
        dialog->deleteLater();
        if (!text || isBlankText(*text) || !controller)
            return;
        applyEdit(controller, [&](ViewerEditController &c) { c.addText(point, *text); });
    });
    dialog->open();
    return dialog;
}
