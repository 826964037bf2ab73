#pragma once

// The access matrix of one team: members as rows (pages of 10), the team's projects as columns, one
// checkbox per member and project. It only shows the snapshot it is given and reports clicks; it never
// calls the server. Cells and project headers exist only for the columns in view (plus one on each
// side), so its cost follows the screen, not the team. UI thread. The table, its cells and the strips
// that paint their frames are in viewer_team_access_matrix_table.h.

#include "src/team_dialogs/viewer_team_dialog_state.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

class ViewerTeamAccessMatrix : public QWidget
{
    Q_OBJECT

public:
    using Toggle = std::function<void(ViewerTeamMember member, ViewerTeamProjectRef project, bool allowed)>;
    using EditEndDate = std::function<void(ViewerTeamMember member, ViewerTeamProjectRef project)>;
    using Clock = std::function<Timestamp()>;

    static constexpr int kPageSize = 10;
    // Below this width the table is compact (narrow columns, the project's name in every cell).
    static constexpr int kWideTableWidth = 600;

    // Without `onEditEndDate` no end-date button is shown.
    ViewerTeamAccessMatrix(ViewerTeamAdminSnapshot snapshot, ViewerTeamGrantIndex index, bool editable, Toggle onToggle,
        EditEndDate onEditEndDate = {}, Clock clock = &Timestamp::now, QWidget *parent = nullptr);
    ~ViewerTeamAccessMatrix() override;

    // New parameters; the searches, the page and the scroll positions stay.
    void setParameters(ViewerTeamAdminSnapshot snapshot, ViewerTeamGrantIndex index, bool editable);

    // Layout quantities.
    static double textScale();
    static int rowHeight(double textScale);
    static int headerHeight(double textScale);
    static int memberColumnWidth(int tableWidth) { return tableWidth >= kWideTableWidth ? 230 : 142; }
    static int projectColumnWidth(int tableWidth) { return tableWidth >= kWideTableWidth ? 178 : 152; }
    // The table's natural height for `rows` members on the page; it is shorter where the page has less room.
    static int tableHeight(int rows, double textScale);

    // Stored searches (trimmed, lower case) and the page asked for.
    const QString &memberSearch() const { return m_memberSearch; }
    const QString &projectSearch() const { return m_projectSearch; }
    int pageIndex() const { return m_pageIndex; }
    // The page shown: the page asked for, at most the last one.
    int shownPage() const;
    const QList<ViewerTeamMember> &shownMembers() const { return m_members; }
    const QList<ViewerTeamProjectRef> &shownProjects() const { return m_projects; }
    bool editable() const { return m_editable; }
    const Toggle &toggleCallback() const { return m_onToggle; }
    const EditEndDate &editEndDateCallback() const { return m_onEditEndDate; }
    // Columns whose header and cells are built now.
    int builtColumnCount() const;

    // Shows the page (counted from 0), as the pager's buttons do.
    void showPage(int page);

    // Moves `target`'s vertical offset to `source`'s, clamped to the target's extent (the member column
    // and the rows follow each other through this; a guard stops the echo).
    void syncRows(QScrollArea *source, QScrollArea *target);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    class Table;

    void setMemberSearch(const QString &text);
    void setProjectSearch(const QString &text);
    void derive();
    void refresh();

    ViewerTeamAdminSnapshot m_snapshot;
    ViewerTeamGrantIndex m_index;
    bool m_editable;
    Toggle m_onToggle;
    EditEndDate m_onEditEndDate;
    Clock m_clock;

    QString m_memberSearch;
    QString m_projectSearch;
    int m_pageIndex = 0;
    bool m_syncingRows = false;
    bool m_laidCompact = false;
    QList<ViewerTeamMember> m_members;
    QList<ViewerTeamProjectRef> m_projects;

    QLabel *m_count = nullptr;
    QLabel *m_message = nullptr;
    QWidget *m_pager = nullptr;
    QLabel *m_pageText = nullptr;
    QToolButton *m_previous = nullptr;
    QToolButton *m_next = nullptr;
    QVBoxLayout *m_tableHost = nullptr;
    Table *m_table = nullptr;
};

// The dialog's matrix page: the team's name with "Osveži", the stale notice and the matrix, following the
// dialog state (its snapshot, busy, stale and pending confirmation). Nothing while there is no snapshot.
QWidget *viewerTeamMatrixPage(ViewerTeamDialogState *state);
