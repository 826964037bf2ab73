#pragma once

#include "contract/zorvel_folder.h"
#include "src/package/viewer_models.h"
#include "theme/viewer_modal_dialog.h"

#include <QList>
#include <qcorotask.h>

// What deleting a folder takes with it: its subfolders at any depth and the captures filed in the folder
// or in one of them.
struct FolderSubtreeCounts
{
    int subfolders = 0;
    int captures = 0;
};

FolderSubtreeCounts folderSubtreeCounts(
    const QString &folderId, const QList<ZorvelFolder> &folders, const QList<ViewerCapture> &captures);

// "Mapa »name« vsebuje 2 podmap in 5 fotografij z meritvami. …"
QString folderDeleteConfirmationText(const QString &folderName, FolderSubtreeCounts counts);

// Asks before a folder is deleted (key "viewer-delete-folder-dialog"), titled "Izbrišem mapo?".
// "Izbriši mapo" ("viewer-delete-folder-confirm", in the error colours) accepts; "Prekliči"
// ("viewer-delete-folder-cancel") and every other way of closing reject. UI thread.
class FolderDeleteDialog : public ViewerModalDialog
{
    Q_OBJECT

public:
    FolderDeleteDialog(const QString &folderName, FolderSubtreeCounts counts, QWidget *parent = nullptr);

    // Opens the dialog over `parent`, waits until it closes and deletes it: true only when confirmed.
    static QCoro::Task<bool> ask(QWidget *parent, QString folderName, FolderSubtreeCounts counts);
};
