#pragma once

#include "theme/viewer_modal_dialog.h"

#include <qcorotask.h>

#include <optional>

class QLineEdit;

// Asks for a floor level's name (key "floor-level-name-dialog"): "Preimenuj etažo" with the level's name,
// "Nova etaža" when the initial value is empty. One focused field "floor-level-name" labelled "Ime etaže"
// of at most 60 characters; "Prekliči" ("floor-level-name-cancel") rejects, "Potrdi"
// ("floor-level-name-confirm") and Enter accept. UI thread.
class FloorLevelNameDialog : public ViewerModalDialog
{
    Q_OBJECT

public:
    explicit FloorLevelNameDialog(const QString &initialValue = {}, QWidget *parent = nullptr);

    // Opens the dialog over `parent`, waits until it closes and deletes it: the trimmed name, none when
    // cancelled, dismissed or blank.
    static QCoro::Task<std::optional<QString>> ask(QWidget *parent, QString initialValue = {});

    // The trimmed text once accepted; none otherwise or when blank.
    std::optional<QString> name() const;

protected:
    void showEvent(QShowEvent *event) override;

private:
    QLineEdit *m_field = nullptr;
};
