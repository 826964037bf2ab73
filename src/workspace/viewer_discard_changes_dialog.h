#pragma once

#include "theme/viewer_modal_dialog.h"

class QPushButton;

// Asked before a tab with unsaved edits is closed (key "viewer-discard-changes-dialog"), in the
// common dialog frame. "Zavrzi in zapri" accepts; "Prekliči" and every other way of closing reject.
// Open it with open() and wait for finished(); never exec() it.
class ViewerDiscardChangesDialog : public ViewerModalDialog
{
    Q_OBJECT

public:
    explicit ViewerDiscardChangesDialog(QWidget *parent);
    // The same question with another text and confirming action.
    ViewerDiscardChangesDialog(QWidget *parent, const QString &text, const QString &confirmText);

private:
    ViewerDiscardChangesDialog(QWidget *parent, const QString &text, QPushButton *cancel, QPushButton *confirm);
};
