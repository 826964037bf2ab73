#pragma once

#include "theme/viewer_modal_dialog.h"

#include <qcorotask.h>

#include <optional>

class QLineEdit;

inline constexpr int maxFolderNameLength = 80;

// Whether a rename to `typed` leaves the folder as it is: the trimmed text equals the current name.
bool isFolderRenameUnchanged(const QString &currentName, const QString &typed);

// Asks for a folder's name (key "viewer-folder-name-dialog") under the given title ("Nova mapa",
// "Preimenuj mapo"). One focused field "viewer-folder-name" labelled "Ime mape" with a folder icon, at
// most 80 characters with a counter; "Prekliči" ("viewer-folder-name-cancel") rejects, "Shrani"
// ("viewer-folder-name-confirm") and Enter accept. UI thread.
class FolderNameDialog : public ViewerModalDialog
{
    Q_OBJECT

public:
    FolderNameDialog(const QString &title, const QString &initialValue = {}, QWidget *parent = nullptr);

    // Opens the dialog over `parent`, waits until it closes and deletes it: the text as typed (the
    // structure editor trims it), none when cancelled or dismissed.
    static QCoro::Task<std::optional<QString>> ask(QWidget *parent, QString title, QString initialValue = {});

    // The field's text once accepted; none otherwise.
    std::optional<QString> name() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    QLineEdit *m_field = nullptr;
};
