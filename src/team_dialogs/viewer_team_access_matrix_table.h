#pragma once

// The access matrix's table and what it is made of: the cells it binds again and again as columns come
// into view, and the strips that paint their frames. Used by the matrix only. UI thread.

#include "src/team_dialogs/viewer_team_access_matrix.h"

#include <QHash>
#include <QIcon>
#include <QList>
#include <QWidget>

#include <functional>

class QCheckBox;
class QLabel;
class QScrollArea;
class QToolButton;

inline constexpr int matrixEndIconSize = 18;

QWidget *matrixGap(int height);

// The frame of a matrix cell: right and bottom borders, and a tint for headers.
void paintMatrixCellFrame(QWidget *cell, bool header);

// A member's cell: the e-mail and the role line.
class MatrixMemberCell : public QWidget
{
public:
    explicit MatrixMemberCell(QWidget *parent);

    void bind(const ViewerTeamMember &member, const QRect &place);

protected:
    void paintEvent(QPaintEvent *) override { paintMatrixCellFrame(this, false); }

private:
    QLabel *m_email;
    QLabel *m_role;
};

// A project's header cell: the name and the owner line.
class MatrixProjectHeader : public QWidget
{
public:
    // A header in the scrolled strip leaves its frame to the strip; the corner draws its own.
    MatrixProjectHeader(QWidget *parent, bool framed);

    void bind(const ViewerTeamProjectRef &project, const QString &owner, const QRect &place);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    bool m_framed;
    QLabel *m_name;
    QLabel *m_owner;
};

// The strip behind the scrolled header cells or access cells: draws every cell's frame (what
// `paintMatrixCellFrame` draws for one cell) for the part being painted with one painter, instead of one
// painter and paint event per cell.
class MatrixCellStrip : public QWidget
{
public:
    explicit MatrixCellStrip(bool header, QWidget *parent = nullptr);

    void setCellSize(int width, int height);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_header;
    int m_cellWidth = 0;
    int m_cellHeight = 0;
};

// One access cell; the table binds it to a member and a project again and again as columns come into
// view, so that scrolling reuses widgets instead of making them.
class ViewerTeamAccessMatrixCell : public QWidget
{
public:
    ViewerTeamAccessMatrixCell(
        ViewerTeamAccessMatrix *matrix, const QIcon &lock, const QIcon &calendar, QWidget *parent);

    void bind(const ViewerTeamMember &member, const ViewerTeamProjectRef &project, const ViewerTeamGrantIndex &index,
        Timestamp now, bool compact, bool editable, const QRect &place);

private:
    QToolButton *makeEndButton();

    ViewerTeamAccessMatrix *m_matrix;
    QIcon m_lockIcon;
    QIcon m_calendarIcon;
    ViewerTeamMember m_member;
    ViewerTeamProjectRef m_project;
    bool m_ticked = false;
    QLabel *m_name = nullptr;
    QCheckBox *m_box = nullptr;
    QLabel *m_lock = nullptr;
    QLabel *m_note = nullptr;
    QToolButton *m_end = nullptr;
};

// The bordered table: the member column on the left, the project columns in one horizontal scroller.
class ViewerTeamAccessMatrix::Table : public QWidget
{
public:
    struct Content
    {
        QList<ViewerTeamMember> members;
        QList<ViewerTeamProjectRef> projects;
        bool compact = false;
        double scale = 1;
        int height = 0;
        bool editable = false;
    };

    explicit Table(ViewerTeamAccessMatrix *matrix);

    QScrollArea *members() const { return m_members; }
    QScrollArea *rows() const { return m_rows; }
    QScrollArea *scroll() const { return m_scroll; }
    int builtColumns() const { return int(m_builtHeaders.size()); }

    void setContent(Content content);

    void setAllMembers(const QList<ViewerTeamMember> &members) { m_allMembers = members; }
    void setIndex(const ViewerTeamGrantIndex *index, const Clock *clock)
    {
        m_index = index;
        m_clock = clock;
    }

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Binds the member cells and the columns in view to the content. A table not shown yet waits for
    // its first show: a widget shown before the table is placed would be styled twice, once more
    // when the table's parent changes.
    void bindCells();
    // Moves the built columns `retire` names to the spare widgets. They stay shown where they are until a
    // column coming into view takes them (rebinding a shown widget in place spares hiding and showing it
    // again, with the repaints and accessibility events both cost) or `hideSpares` puts them away.
    void retireColumns(const std::function<bool(int)> &retire);
    // The spare widgets no column took: hidden, unnamed and kept for reuse.
    void hideSpares();
    void placeBlock();
    void updateBuilt();
    // Scrolls the rows, the columns and any scroller around the table so that `cell` shows whole.
    void showCell(QWidget *cell);
    // The member cells' width: the column less the member list's scroll bar. The corner cell above
    // them is as wide, so that the header's and the rows' dividers meet.
    int memberCellWidth() const;

    ViewerTeamAccessMatrix *m_matrix;
    Content m_content;
    bool m_cellsBound = false;
    QList<ViewerTeamMember> m_allMembers;
    QHash<QString, QString> m_ownerEmails;
    const ViewerTeamGrantIndex *m_index = nullptr;
    const Clock *m_clock = nullptr;
    QIcon m_lockIcon;
    QIcon m_calendarIcon;
    int m_rowHeight = 128;
    int m_headerHeight = 100;
    int m_memberWidth = 230;
    int m_columnWidth = 178;
    QWidget *m_left = nullptr;
    MatrixProjectHeader *m_corner = nullptr;
    QScrollArea *m_members = nullptr;
    QWidget *m_memberList = nullptr;
    QWidget *m_bottom = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_block = nullptr;
    MatrixCellStrip *m_headers = nullptr;
    QScrollArea *m_rows = nullptr;
    MatrixCellStrip *m_grid = nullptr;
    QList<MatrixMemberCell *> m_memberCells;
    QHash<int, MatrixProjectHeader *> m_builtHeaders;
    QHash<int, QList<ViewerTeamAccessMatrixCell *>> m_builtCells;
    QList<MatrixProjectHeader *> m_spareHeaders;
    QList<ViewerTeamAccessMatrixCell *> m_spareCells;
    QList<MatrixProjectHeader *> m_freeHeaders;
    QList<ViewerTeamAccessMatrixCell *> m_freeCells;
};
