/*
 * Lays out the matrix as a member list beside a horizontal scroller and builds cells just for the
 * project columns near the view. setContent stores the data and sizes, then bindCells fills the
 * member cells once the table is visible and hands over to updateBuilt, which also runs on
 * horizontal scrolling and on a resize of the view. Widgets move from built to spare to free and
 * back, so scrolling reuses them. The member list and the rows are separate scroll areas kept
 * level through syncRows. The members, index and clock must be set before the content that needs
 * them.
 */
#include "src/team_dialogs/viewer_team_access_matrix_table.h"

#include "theme/viewer_keyboard_focus.h"
#include "theme/viewer_material_icon.h"
#include "theme/viewer_ovrik_blur.h"
#include "theme/viewer_ovrik_style.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr char32_t matrixLockGlyph = 0xE897; // lock
constexpr char32_t matrixCalendarGlyph = 0xE935; // calendar_today
constexpr int matrixColumnMargin = 1; // columns built on each side of the view

// `painted` drawn once per mode at `size` (and at the screens' pixel ratio): a button showing it then
// draws a stored picture instead of painting the glyph again at every paint.
QIcon matrixPixmapIcon(const QIcon &painted, int size)
{
    QIcon icon;
    QList<qreal> ratios { 1.0 };
    // At a ratio of 2 each mode gets two pictures, 18 and 36 pixels wide for a size of 18; at a
    // ratio of 1 the second would be a duplicate.
    if (qApp && qApp->devicePixelRatio() != 1.0)
        ratios.append(qApp->devicePixelRatio());
    for (const qreal ratio : std::as_const(ratios)) {
        for (const QIcon::Mode mode : { QIcon::Normal, QIcon::Disabled, QIcon::Active, QIcon::Selected })
            icon.addPixmap(painted.pixmap(QSize(size, size), ratio, mode), mode);
    }
    return icon;
}

} // namespace

ViewerTeamAccessMatrix::Table::Table(ViewerTeamAccessMatrix *matrix)
    : m_matrix(matrix)
{
    setObjectName(QStringLiteral("team-access-matrix-table"));
    const PelvarColorScheme &s = viewerOvrikTheme().colorScheme;
    m_lockIcon = viewerMaterialIcon(matrixLockGlyph, s.onSurfaceVariant, s.onSurfaceVariant);
    // Each end-date button paints this icon, so it is drawn in advance. The lock needs no such
    // step, because the cell turns it into a pixmap itself.
    m_calendarIcon = matrixPixmapIcon(
        viewerMaterialIcon(matrixCalendarGlyph, s.primary, withOpacity(s.onSurface, 0.38)), matrixEndIconSize);
    auto *row = new QHBoxLayout(this);
    // The one-pixel margin leaves the frame drawn in paintEvent uncovered by the children.
    row->setContentsMargins(1, 1, 1, 1);
    row->setSpacing(0);

    m_left = new QWidget;
    auto *left = new QVBoxLayout(m_left);
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(0);
    // The corner does not lie on a strip, so it has to draw its own frame.
    m_corner = new MatrixProjectHeader(nullptr, true);
    m_corner->setObjectName(QStringLiteral("team-matrix-corner"));
    left->addWidget(m_corner, 0, Qt::AlignLeft);
    m_members = new QScrollArea;
    m_members->setObjectName(QStringLiteral("team-access-matrix-members"));
    m_members->setFrameShape(QFrame::NoFrame);
    m_members->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // This is the one vertical bar that can show; the rows and the outer scroller keep theirs off.
    m_members->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_members->setWidgetResizable(true);
    m_memberList = new QWidget;
    m_members->setWidget(m_memberList);
    left->addWidget(m_members, 1);
    m_bottom = matrixGap(14);
    m_bottom->hide();
    left->addWidget(m_bottom);
    row->addWidget(m_left);

    m_scroll = new QScrollArea;
    m_scroll->setObjectName(QStringLiteral("team-access-matrix-scroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The block follows the viewport's height while setContent fixes its width, so this area
    // scrolls sideways and the rows inside it scroll vertically.
    m_scroll->setWidgetResizable(true);
    m_block = new QWidget;
    // Headers and rows are siblings in the block: both move with the horizontal scroll, but
    // vertical scrolling happens inside the rows' area and leaves the headers in place.
    m_headers = new MatrixCellStrip(true, m_block);
    m_rows = new QScrollArea(m_block);
    m_rows->setObjectName(QStringLiteral("team-access-matrix-rows"));
    m_rows->setFrameShape(QFrame::NoFrame);
    m_rows->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_rows->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_rows->setWidgetResizable(false);
    m_grid = new MatrixCellStrip(false);
    m_rows->setWidget(m_grid);
    m_scroll->setWidget(m_block);
    // The block's height follows the viewport, and its children are placed by hand, not by a
    // layout.
    m_block->installEventFilter(this);
    m_scroll->viewport()->installEventFilter(this);
    row->addWidget(m_scroll, 1);

    QObject::connect(m_scroll->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { updateBuilt(); });
    // The member column keeps its rows level with the grid's: under them it leaves the room of the
    // grid's scroll bar while that is shown.
    QObject::connect(m_scroll->horizontalScrollBar(), &QScrollBar::rangeChanged, this,
        [this](int, int maximum) { m_bottom->setVisible(maximum > 0); });
    // The area that moved is passed first. After a change of range, below, the member list is
    // passed first whichever bar it came from.
    QObject::connect(m_members->verticalScrollBar(), &QScrollBar::valueChanged, this,
        [this] { m_matrix->syncRows(m_members, m_rows); });
    QObject::connect(m_rows->verticalScrollBar(), &QScrollBar::valueChanged, this,
        [this] { m_matrix->syncRows(m_rows, m_members); });
    QObject::connect(m_members->verticalScrollBar(), &QScrollBar::rangeChanged, this,
        [this] { m_matrix->syncRows(m_members, m_rows); });
    QObject::connect(m_rows->verticalScrollBar(), &QScrollBar::rangeChanged, this,
        [this] { m_matrix->syncRows(m_members, m_rows); });
    // A cell the focus comes to, by Tab or otherwise, is brought whole into view.
    QObject::connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
        // This also guarantees that the climb below meets the grid and ends.
        if (!now || !m_grid->isAncestorOf(now))
            return;
        QWidget *cell = now;
        while (cell->parentWidget() != m_grid)
            cell = cell->parentWidget();
        showCell(cell);
    });
}

void ViewerTeamAccessMatrix::Table::showCell(QWidget *cell)
{
    // The rows' area brings the cell into view vertically, the outer scroller horizontally. Moving
    // the rows moves the member list along through syncRows.
    m_rows->ensureWidgetVisible(cell, 0, 0);
    m_scroll->ensureWidgetVisible(cell, 0, 0);
    // A page that scrolls around the table (a low window) shows the cell too.
    for (QWidget *above = parentWidget(); above && !above->isWindow(); above = above->parentWidget()) {
        if (auto *scroll = qobject_cast<QScrollArea *>(above); scroll && scroll->widget()
            && scroll->widget()->isAncestorOf(cell))
            scroll->ensureWidgetVisible(cell, 0, 0);
    }
}

void ViewerTeamAccessMatrix::Table::setContent(Content content)
{
    // The cells are bound anew, a focused box perhaps to another member or project.
    const ViewerFocusKeeper keeper(this);
    m_content = std::move(content);
    m_rowHeight = ViewerTeamAccessMatrix::rowHeight(m_content.scale);
    m_headerHeight = ViewerTeamAccessMatrix::headerHeight(m_content.scale);
    const int tableWidth = m_content.compact ? 0 : kWideTableWidth;
    m_memberWidth = memberColumnWidth(tableWidth);
    m_columnWidth = projectColumnWidth(tableWidth);
    // Taken from all members and not from the rows shown, so a header can name an owner who has no
    // row here. setAllMembers therefore has to come before setContent.
    m_ownerEmails.clear();
    for (const ViewerTeamMember &member : std::as_const(m_allMembers))
        m_ownerEmails.insert(member.userId, member.email);

    m_left->setFixedWidth(m_memberWidth);
    // The bar's thickness counts towards the least height and sizes the gap under the members.
    // With a header of 100, a row of 128 and a bar of 14, the least height is 244 with the two
    // margin pixels, or the content's height if that is smaller.
    const int bar
        = m_scroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_scroll->horizontalScrollBar());
    // As tall as its rows, or as the room it is given, with a row in view at least.
    setMinimumHeight(std::min(m_content.height, m_headerHeight + m_rowHeight + bar + 2));
    setMaximumHeight(m_content.height);
    m_bottom->setFixedHeight(bar);
    m_corner->setFixedHeight(m_headerHeight);

    const int rows = int(m_content.members.size());
    // The same height as the grid below, so that a scroll position means the same row in both
    // areas.
    m_memberList->setFixedHeight(rows * m_rowHeight);
    m_block->setFixedWidth(int(m_content.projects.size()) * m_columnWidth);
    m_grid->setFixedSize(int(m_content.projects.size()) * m_columnWidth, rows * m_rowHeight);
    m_headers->setCellSize(m_columnWidth, m_headerHeight);
    m_grid->setCellSize(m_columnWidth, m_rowHeight);
    // The header height may have changed without the block being resized, in which case the event
    // filter would not place the children.
    placeBlock();
    // Cleared so that bindCells does its work again; if the table is hidden now, showEvent does it
    // later.
    m_cellsBound = false;
    bindCells();
}

void ViewerTeamAccessMatrix::Table::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Does nothing when the content is already bound, so hiding and showing the table again costs
    // no rebinding.
    bindCells();
}

void ViewerTeamAccessMatrix::Table::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    viewerOvrikStrokeRoundedRect(painter, rect(), 12, viewerOvrikTheme().colorScheme.outlineVariant, event->rect());
}

void ViewerTeamAccessMatrix::Table::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Clip the content to the rounded frame.
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 12, 12);
    // The children paint their full rectangles, so the rounded stroke alone would not keep them
    // out of the corners.
    setMask(QRegion(path.toFillPolygon().toPolygon()));
}

bool ViewerTeamAccessMatrix::Table::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Resize) {
        if (watched == m_block)
            placeBlock();
        // Put off to the next turn of the event loop, when the scroll bar's range and value have
        // followed the new size. The timer is tied to this table and does not fire after its
        // destruction.
        if (watched == m_scroll->viewport())
            QTimer::singleShot(0, this, [this] { updateBuilt(); });
    }
    // The event is just observed and still reaches the watched widget.
    return QWidget::eventFilter(watched, event);
}

void ViewerTeamAccessMatrix::Table::bindCells()
{
    if (m_cellsBound || !isVisible())
        return;
    // Set before the end of the method, because updateBuilt returns at once while it is false.
    m_cellsBound = true;
    const int rows = int(m_content.members.size());
    // Measured once shown: the scroll bar's width comes with the style.
    const int cellWidth = memberCellWidth();
    m_corner->setFixedWidth(cellWidth);
    ViewerTeamProjectRef corner;
    corner.projectName = QStringLiteral("Član / projekt");
    m_corner->bind(corner, QString(), QRect(0, 0, cellWidth, m_headerHeight));
    // The bind above named the corner after an empty project, so its own name is set again.
    m_corner->setObjectName(QStringLiteral("team-matrix-corner"));
    // The list grows but does not shrink: going from 5 members to 3 hides two cells and keeps them
    // for later.
    while (m_memberCells.size() < rows)
        m_memberCells.append(new MatrixMemberCell(m_memberList));
    for (int index = 0; index < m_memberCells.size(); ++index) {
        MatrixMemberCell *cell = m_memberCells[index];
        if (index < rows) {
            cell->bind(m_content.members[index], QRect(0, index * m_rowHeight, cellWidth, m_rowHeight));
            cell->show();
        } else {
            cell->hide();
            cell->setObjectName(QString());
        }
    }

    // The columns in view, bound anew.
    retireColumns([](int) { return true; });
    // Columns still listed as built would be skipped here and keep their old content, which is why
    // they were all retired first.
    updateBuilt();
}

void ViewerTeamAccessMatrix::Table::retireColumns(const std::function<bool(int)> &retire)
{
    for (auto it = m_builtHeaders.begin(); it != m_builtHeaders.end();) {
        if (!retire(it.key())) {
            ++it;
            continue;
        }
        m_spareHeaders.append(it.value());
        // The two hashes hold the same columns, so the cells are taken out together with the
        // header, and before erase, while the iterator still gives the key.
        m_spareCells.append(m_builtCells.take(it.key()));
        it = m_builtHeaders.erase(it);
    }
}

void ViewerTeamAccessMatrix::Table::hideSpares()
{
    // Runs once the columns in view have taken what they need; what is left changes from spare to
    // free, that is, from shown to hidden.
    for (MatrixProjectHeader *header : std::as_const(m_spareHeaders)) {
        header->hide();
        header->setObjectName(QString());
        m_freeHeaders.append(header);
    }
    m_spareHeaders.clear();
    for (ViewerTeamAccessMatrixCell *cell : std::as_const(m_spareCells)) {
        cell->hide();
        cell->setObjectName(QString());
        // The box and the other parts carry names with the member and project in them, which must
        // not be found on a cell out of use.
        for (QObject *child : cell->children())
            child->setObjectName(QString());
        m_freeCells.append(cell);
    }
    m_spareCells.clear();
}

int ViewerTeamAccessMatrix::Table::memberCellWidth() const
{
    // Uses the bar's size hint and not its visibility, so cells keep their width when the bar
    // comes or goes: a column of 230 with a bar of 14 gives 216.
    return m_memberWidth - m_members->verticalScrollBar()->sizeHint().width();
}

void ViewerTeamAccessMatrix::Table::placeBlock()
{
    m_headers->setGeometry(0, 0, m_block->width(), m_headerHeight);
    // Takes the height left under the headers, or none when the block is lower than the header.
    m_rows->setGeometry(0, m_headerHeight, m_block->width(), std::max(0, m_block->height() - m_headerHeight));
}

void ViewerTeamAccessMatrix::Table::updateBuilt()
{
    // Scroll bar signals can arrive before the content is bound; building columns then would
    // defeat the wait for the first show.
    if (!m_cellsBound)
        return;
    const ViewerFocusKeeper keeper(this, false);
    const int count = int(m_content.projects.size());
    // Without projects, a column width, an index or a clock nothing can be bound, so all columns
    // are put away.
    if (count == 0 || m_columnWidth <= 0 || !m_index || !m_clock) {
        retireColumns([](int) { return true; });
        hideSpares();
        return;
    }
    const int offset = m_scroll->horizontalScrollBar()->value();
    int view = m_scroll->viewport()->width();
    // A viewport without a width yet would leave columns out; the window's width stands in for it.
    if (view <= 0)
        view = window()->width();
    // With columns 178 wide, an offset of 400, a view of 800 and 20 projects, first is 2 - 1 = 1
    // and last is 6 + 1 = 7. The clamps keep both ends inside the project list.
    const int first = std::max(0, offset / m_columnWidth - matrixColumnMargin);
    const int last = std::min(count - 1, (offset + view) / m_columnWidth + matrixColumnMargin);
    retireColumns([&](int column) { return column < first || column > last; });
    // Read once, so that the columns built in this pass judge expiry by the same moment.
    const Timestamp now = (*m_clock)();
    for (int column = first; column <= last; ++column) {
        if (m_builtHeaders.contains(column))
            continue;
        const ViewerTeamProjectRef &project = m_content.projects[column];
        // Spare headers go first, as they are still shown and can be rebound in place; then hidden
        // ones, and a new one if there are none.
        MatrixProjectHeader *header = !m_spareHeaders.isEmpty() ? m_spareHeaders.takeLast()
            : !m_freeHeaders.isEmpty()                          ? m_freeHeaders.takeLast()
                                                                : new MatrixProjectHeader(m_headers, false);
        // An owner missing from the known members gets a general label in place of an e-mail.
        const auto owner = m_ownerEmails.constFind(project.ownerId);
        header->bind(project, owner != m_ownerEmails.cend() ? *owner : QStringLiteral("Lastnik projekta"),
            QRect(column * m_columnWidth, 0, m_columnWidth, m_headerHeight));
        header->show();
        m_builtHeaders.insert(column, header);
        QList<ViewerTeamAccessMatrixCell *> cells;
        cells.reserve(m_content.members.size());
        // A built column has a cell for each member, including rows scrolled out of view; just the
        // columns are limited to the view.
        for (int row = 0; row < m_content.members.size(); ++row) {
            // Any cell will do, whichever row or column it served before, because bind replaces
            // its content and place.
            ViewerTeamAccessMatrixCell *cell = !m_spareCells.isEmpty() ? m_spareCells.takeLast()
                : !m_freeCells.isEmpty()                               ? m_freeCells.takeLast()
                                         : new ViewerTeamAccessMatrixCell(m_matrix, m_lockIcon, m_calendarIcon, m_grid);
            cell->bind(m_content.members[row], project, *m_index, now, m_content.compact, m_content.editable,
                QRect(column * m_columnWidth, row * m_rowHeight, m_columnWidth, m_rowHeight));
            cell->show();
            cells.append(cell);
        }
        m_builtCells.insert(column, cells);
    }
    // Must follow the loop: hiding the spares earlier would lose the reuse in place.
    hideSpares();
}
