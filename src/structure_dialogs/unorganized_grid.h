#pragma once

#include "src/package/viewer_models.h"
#include "src/structure_dialogs/unorganized_grid_selection.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class QBoxLayout;
class QLabel;
class QPushButton;
class ViewerOvrikSurface;
class ViewerUnorganizedTileArea;

// What the page shows in the unorganized grid.
struct ViewerUnorganizedGridInput
{
    // The listed photos in the page's order (the project's photos without the archived ones).
    QList<ViewerCapture> captures;
    // The open package's SHA-256: another one starts a fresh grid with an empty selection.
    QString packageSha256;
    // The page is busy: every control is disabled.
    bool busy = false;
    // Moving is offered: the selection tools are shown.
    bool canMove = false;
    // Present only while a move of the signed-in account has an unconfirmed outcome; rechecks it.
    std::function<void()> onRecheckMove;
};

// What the grid asks of the page.
struct ViewerUnorganizedGridActions
{
    // Opens one photo.
    std::function<void(const ViewerCapture &)> onOpenCapture;
    // Starts the move of the selected photos, given in grid order.
    std::function<void(const QStringList &)> onMoveCaptures;
};

// The photos of the unorganized project as a grid of tiles on a base-plate surface (key
// "viewer-unorganized-" + the package's SHA-256): a header with the title and, when moving is
// offered, "Izberi vse" / "Počisti izbor" ("viewer-unorganized-select-all") and "Premakni v
// projekt" ("viewer-unorganized-move"); the notice of an unconfirmed move with "Preveri izid"
// ("viewer-unorganized-recheck-move"); then the tiles ("viewer-unorganized-grid"), or "V Neurejeno ni
// fotografij." when there are none. A click on a tile opens its photo, or with Ctrl or Shift selects
// when moving is offered. The actions run inside the grid's event handling: a page that drops the grid
// from one of them deletes it with deleteLater. UI thread.
class ViewerUnorganizedGrid : public QWidget
{
    Q_OBJECT

public:
    static constexpr int wideFromWidth = 700;

    ViewerUnorganizedGrid(
        ViewerUnorganizedGridInput input, ViewerUnorganizedGridActions actions, QWidget *parent = nullptr);
    ~ViewerUnorganizedGrid() override;

    static QString keyFor(const QString &packageSha256);

    // New inputs: a new SHA-256 starts afresh; otherwise the selection keeps the photos still listed.
    void setInput(ViewerUnorganizedGridInput input);
    const ViewerUnorganizedGridInput &input() const { return m_input; }
    const ViewerUnorganizedGridSelection &selection() const { return m_selection; }
    ViewerUnorganizedTileArea *tileArea() const { return m_area; }

    // The tile's checkbox: toggles, or with Shift selects a range.
    void selectCapture(const QString &captureId, Qt::KeyboardModifiers modifiers);
    // A click on a tile.
    void openOrSelectCapture(const QString &captureId, Qt::KeyboardModifiers modifiers);
    void toggleSelectAll();
    void moveSelection();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();
    void arrangeForWidth();

    ViewerUnorganizedGridInput m_input;
    ViewerUnorganizedGridActions m_actions;
    ViewerUnorganizedGridSelection m_selection;
    ViewerOvrikSurface *m_surface = nullptr;
    QBoxLayout *m_header = nullptr;
    QLabel *m_title = nullptr;
    QWidget *m_buttons = nullptr;
    QPushButton *m_selectAll = nullptr;
    QPushButton *m_move = nullptr;
    QWidget *m_notice = nullptr;
    QBoxLayout *m_noticeRow = nullptr;
    QPushButton *m_recheck = nullptr;
    QLabel *m_empty = nullptr;
    ViewerUnorganizedTileArea *m_area = nullptr;
};
