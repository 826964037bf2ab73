#pragma once

#include "src/team_dialogs/viewer_team_day_picker.h"
#include "src/teams/viewer_team_history.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <qcorotask.h>

#include <functional>
#include <optional>

class QComboBox;
class QFileDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class ViewerInViewWatcher;

// What the save dialog of an export offers: one type group, its confirm text and the suggested name.
struct ViewerTeamSaveRequest
{
    QString filterLabel;
    QString extension;
    QString acceptLabel;
    QString suggestedName;

    bool operator==(const ViewerTeamSaveRequest &) const = default;
};

// "CSV" / "csv", "Izvozi", "Zorvel-zgodovina-dostopov.csv".
ViewerTeamSaveRequest viewerTeamHistorySaveRequest();

// The save dialog of `request` (not opened), object name "viewer-team-history-save-dialog".
QFileDialog *viewerTeamSaveDialog(const ViewerTeamSaveRequest &request, QWidget *parent);

// Asks the user where to save; none when cancelled. Tests put their own in place of the dialog.
using ViewerTeamSaveChooser = std::function<QCoro::Task<std::optional<QString>>(ViewerTeamSaveRequest)>;

// The cards of the shown entries, one under another with 12 between them. Every card's height is known
// from the fields it shows, so the list reserves the height of all of them but builds only the cards
// within a screen of what the nearest scroll area shows (the window when there is none); scrolling builds
// more and drops those far away. UI thread.
class ViewerTeamHistoryList : public QWidget
{
    Q_OBJECT

public:
    explicit ViewerTeamHistoryList(QWidget *parent = nullptr);

    void setEntries(const QList<ViewerTeamAuditEntry> &entries);
    int builtCount() const { return int(m_built.size()); }
    // The card of the entry at `index` of the shown entries when built ("team-history-entry-<index>").
    QWidget *builtCard(int index) const { return m_built.value(index); }
    int cardTop(int index) const { return m_tops.value(index); }

    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void updateBuilt();
    QWidget *buildCard(int index) const;
    int cardHeight(const ViewerTeamAuditEntry &entry) const;

    QList<ViewerTeamAuditEntry> m_entries;
    QList<int> m_tops; // one more than the entries: the last is the list's height
    QHash<int, QWidget *> m_built;
    ViewerInViewWatcher *m_watcher = nullptr;
    int m_titleLine = 0;
    int m_bodyLine = 0;
};

// The team's history for an owner or administrator: filters by who made a change, whom it concerned,
// which project, which kind of change and which days, the entries shown as cards, and an export of
// exactly the shown entries to a CSV file. `canAct` tells whether the dialog may act now; it is asked
// before an export and after each of its waits, and a false answer ends the export silently. UI thread.
class ViewerTeamHistoryView : public QWidget
{
    Q_OBJECT

public:
    ViewerTeamHistoryView(QList<ViewerTeamAuditEntry> entries, std::function<bool()> canAct, QWidget *parent = nullptr);

    const QList<ViewerTeamAuditEntry> &entries() const { return m_entries; }
    const QList<ViewerTeamAuditEntry> &visibleEntries() const { return m_visible; }
    const ViewerTeamHistoryFilter &filter() const { return m_filter; }
    bool isExporting() const { return m_exporting; }
    const std::optional<QString> &exportMessage() const { return m_exportMessage; }

    // Tests put their own choosers and clock in place of the dialogs and the system clock.
    void setSaveChooser(ViewerTeamSaveChooser chooser) { m_saveChooser = std::move(chooser); }
    void setDayChooser(ViewerTeamDayChooser chooser) { m_dayChooser = std::move(chooser); }
    void setClock(std::function<Timestamp()> clock) { m_clock = std::move(clock); }

    void setFromDate(std::optional<QDate> day);
    void setToDate(std::optional<QDate> day);
    // The picker of the from (or to) date as its button opens it.
    ViewerTeamDayRequest dayRequest(bool from) const;
    QCoro::Task<> pickDate(bool from);
    QCoro::Task<> exportShown();
    // Asks `canAct` again for the export button (the owner calls it when the dialog's state changes).
    void refreshActions();

    ViewerTeamHistoryList *list() const { return m_list; }

private:
    void applyFilter();
    void refreshDates();
    void refreshExport();

    QList<ViewerTeamAuditEntry> m_entries;
    std::function<bool()> m_canAct;
    ViewerTeamHistoryFilter m_filter;
    QList<ViewerTeamAuditEntry> m_visible;
    bool m_exporting = false;
    std::optional<QString> m_exportMessage;
    ViewerTeamSaveChooser m_saveChooser;
    ViewerTeamDayChooser m_dayChooser;
    std::function<Timestamp()> m_clock;
    bool m_picking = false;

    QPushButton *m_fromButton = nullptr;
    QPushButton *m_toButton = nullptr;
    QPushButton *m_allDates = nullptr;
    QPushButton *m_export = nullptr;
    QLabel *m_count = nullptr;
    QLabel *m_message = nullptr;
    QLabel *m_empty = nullptr;
    ViewerTeamHistoryList *m_list = nullptr;
};
