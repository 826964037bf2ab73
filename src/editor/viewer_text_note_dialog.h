#pragma once

#include "src/editor/viewer_edit_controller.h"
#include "theme/viewer_modal_dialog.h"

#include <QPointer>

#include <optional>

class QLineEdit;

// "Dodaj zapis" (key "viewer-text-note-dialog"): one field "Besedilo" of at most 120 characters
// ("viewer-text-note-field", focused on opening). Enter in the field and "Dodaj" ("viewer-text-note-add")
// accept with the field's text; "Prekliči" ("viewer-text-note-cancel"), the close button and dismissing
// reject without a text. Open it with open() and wait for finished(). UI thread.
class ViewerTextNoteDialog : public ViewerModalDialog
{
    Q_OBJECT

public:
    explicit ViewerTextNoteDialog(QWidget *parent = nullptr);
    ~ViewerTextNoteDialog() override;

    // The text the dialog was accepted with; none before and after any other close.
    const std::optional<QString> &enteredText() const { return m_text; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void submit();

    QLineEdit *m_field = nullptr;
    std::optional<QString> m_text;
};

// The page's `_placeText` after its access check: opens the text dialog over `parent` and, when it is
// accepted with a text that is not blank, adds it at `point` through `controller` (taken now; nothing
// when it has gone by then). The dialog deletes itself after closing; it is returned open.
ViewerTextNoteDialog *placeTextWithDialog(
    QWidget *parent, QPointer<ViewerEditController> controller, NormalizedPoint point);
