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

private:
    ViewerDiscardChangesDialog(QWidget *parent, QPushButton *cancel, QPushButton *confirm);
};
