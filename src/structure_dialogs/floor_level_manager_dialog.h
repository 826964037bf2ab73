#pragma once

#include "contract/timestamp.h"
#include "src/structure_dialogs/floor_level_list_model.h"
#include "theme/viewer_modal_dialog.h"

#include <QList>
#include <QSet>
#include <qcorotask.h>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

// Edits a project's floor levels (key "floor-level-manager-dialog"), titled "Etaže projekta": the hint,
// the refusal of the last change in the error colour ("floor-level-error"), one row per level
// ("floor-level-" + id: layers icon, name, "Vsebuje zajeme" for a used level, and the buttons
// "floor-level-move-up", "floor-level-move-down", "floor-level-rename" and "floor-level-delete", each with
// the focus key of its name, "-" and the level's id; a rebuild keeps the focus on the same control) or
// "Projekt še nima etaž." ("floor-level-empty"), and "Dodaj etažo" ("floor-level-add"). "Shrani v Cloud"
// ("floor-level-save") accepts with the levels numbered in list order; "Prekliči" ("floor-level-cancel")
// and every other way of closing give none. Names are asked for with FloorLevelNameDialog over this
// dialog. UI thread.
class FloorLevelManagerDialog : public ViewerModalDialog
{
    Q_OBJECT

public:
    // `clock` gives the time new level ids are made from (Timestamp::now when none).
    FloorLevelManagerDialog(const QList<ZorvelFloorLevel> &floorLevels, QSet<QString> usedFloorLevelIds,
        std::function<Timestamp()> clock = {}, QWidget *parent = nullptr);

    // Opens the dialog over `parent`, waits until it closes and deletes it: the saved levels or none.
    static QCoro::Task<std::optional<QList<ZorvelFloorLevel>>> ask(QWidget *parent, QList<ZorvelFloorLevel> floorLevels,
        QSet<QString> usedFloorLevelIds, std::function<Timestamp()> clock = {});

    const FloorLevelListModel &model() const { return m_model; }
    // The levels saved with "Shrani v Cloud"; none unless accepted.
    std::optional<QList<ZorvelFloorLevel>> savedLevels() const;

    // Closing also closes a name dialog still open over this one.
    void done(int result) override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    // Lowers the body as far as the window needs, so that the frame does not scroll.
    void fitBody();
    QCoro::Task<> addLevel();
    QCoro::Task<> renameLevel(QString id);
    void rebuildRows();
    QWidget *levelRow(int index);

    FloorLevelListModel m_model;
    std::function<Timestamp()> m_clock;
    QLabel *m_error = nullptr;
    QWidget *m_scroll = nullptr;
    QWidget *m_list = nullptr;
    QVBoxLayout *m_rows = nullptr;
    QLabel *m_empty = nullptr;
    QPushButton *m_add = nullptr;
    // Set while a name dialog is open over this one, so that a second cannot start.
    bool m_asking = false;
};
