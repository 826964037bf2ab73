#pragma once

#include <QDialog>

// Asked before a tab with unsaved edits is closed (key "viewer-discard-changes-dialog").
// "Zavrzi in zapri" accepts; "Prekliči" and every other way of closing reject. Open it with
// open() and wait for finished(); never exec() it.
class ViewerDiscardChangesDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ViewerDiscardChangesDialog(QWidget *parent);
};
