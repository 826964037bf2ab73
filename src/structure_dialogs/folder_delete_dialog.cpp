/*
 * Counts what deleting a folder would take with it, words that as a confirmation sentence and asks
 * the user to agree. The counting works on plain lists without any dialog, and its result is
 * passed in to the dialog, which does no counting of its own. The content with its two buttons is
 * built before the base class is constructed; the constructor then finds the buttons again by
 * object name and connects them. The folder itself is not touched here: the caller gets a yes or
 * no.
 */
#include "src/structure_dialogs/folder_delete_dialog.h"

#include "contract/viewer_count_texts.h"
#include "src/structure_dialogs/structure_dialog_parts.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <qcorosignal.h>

using namespace structure_dialog_parts;

FolderSubtreeCounts folderSubtreeCounts(
    const QString &folderId, const QList<ZorvelFolder> &folders, const QList<ViewerCapture> &captures)
{
    QSet<QString> subtree { folderId };
    // Grows until no folder has its parent in the set; a cycle cannot grow it forever.
    for (bool grown = true; grown;) {
        // One pass is not enough when a child is listed before its parent. With C (parent B)
        // listed before B (parent A) and A being deleted, the first pass adds B, the second adds
        // C, and the third adds nothing and ends the loop.
        grown = false;
        for (const ZorvelFolder &folder : folders) {
            if (folder.parentFolderId && subtree.contains(*folder.parentFolderId) && !subtree.contains(folder.id)) {
                subtree.insert(folder.id);
                grown = true;
            }
        }
    }
    int filed = 0;
    for (const ViewerCapture &capture : captures) {
        if (capture.capture.folderId && subtree.contains(*capture.capture.folderId))
            ++filed;
    }
    // The set includes the folder itself, so it is taken off again: A with B and C below it gives
    // 3 - 1 = 2 subfolders. Captures filed directly in A are counted as well.
    return { int(subtree.size()) - 1, filed };
}

QString folderDeleteConfirmationText(const QString &folderName, FolderSubtreeCounts counts)
{
    return QStringLiteral("Mapa »") + folderName + QStringLiteral("« vsebuje ")
        + folderContentsText(counts.subfolders, counts.captures)
        + QStringLiteral(". Izbris bo objavljen kot nova revizija; prejšnja revizija "
                         "ostane v zgodovini.");
}

namespace {

ViewerModalDialogContent folderDeleteContent(const QString &folderName, FolderSubtreeCounts counts)
{
    ViewerModalDialogContent content;
    content.title = QStringLiteral("Izbrišem mapo?");
    content.icon = folderDeleteGlyph;
    content.maxWidth = 620;
    QLabel *text = textLabel(folderDeleteConfirmationText(folderName, counts));
    text->setObjectName(QStringLiteral("viewer-delete-folder-text"));
    content.body = text;
    QPushButton *confirm = actionButton(
        QStringLiteral("viewer-delete-folder-confirm"), QStringLiteral("Izbriši mapo"), "filled", deleteGlyph);
    useErrorColors(confirm);
    content.actions
        = { actionButton(QStringLiteral("viewer-delete-folder-cancel"), QStringLiteral("Prekliči"), "text"), confirm };
    return content;
}

} // namespace

FolderDeleteDialog::FolderDeleteDialog(const QString &folderName, FolderSubtreeCounts counts, QWidget *parent)
    : ViewerModalDialog(folderDeleteContent(folderName, counts), parent)
{
    setObjectName(QStringLiteral("viewer-delete-folder-dialog"));
    setWindowTitle(QStringLiteral("Izbrišem mapo?"));
    // The names must match those set in folderDeleteContent, since findChild returns null for an
    // unknown name and the button would then do nothing.
    connect(findChild<QPushButton *>(QStringLiteral("viewer-delete-folder-cancel")), &QPushButton::clicked, this,
        &QDialog::reject);
    connect(findChild<QPushButton *>(QStringLiteral("viewer-delete-folder-confirm")), &QPushButton::clicked, this,
        &QDialog::accept);
}

QCoro::Task<bool> FolderDeleteDialog::ask(QWidget *parent, QString folderName, FolderSubtreeCounts counts)
{
    // The parent owns the dialog and may destroy it during the wait; the QPointer then turns null
    // and deleteLater is skipped.
    QPointer<FolderDeleteDialog> dialog = new FolderDeleteDialog(folderName, counts, parent);
    dialog->open();
    const int result = co_await qCoro(static_cast<QDialog *>(dialog.data()), &QDialog::finished);
    if (dialog)
        dialog->deleteLater();
    co_return result == QDialog::Accepted;
}
