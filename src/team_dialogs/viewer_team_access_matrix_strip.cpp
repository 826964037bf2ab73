/*
 * Paints the matrix's cell borders and header tint, either for one widget through
 * paintMatrixCellFrame or for a whole strip of equal cells in one paint event. Both put the lines
 * on a cell's last pixel column and row, so framed and strip-painted cells line up.
 */
#include "src/team_dialogs/viewer_team_access_matrix_table.h"

#include "theme/viewer_ovrik_blur.h"
#include "theme/viewer_ovrik_style.h"

#include <QPaintEvent>
#include <QPainter>

void paintMatrixCellFrame(QWidget *cell, bool header)
{
    const PelvarColorScheme &s = viewerOvrikTheme().colorScheme;
    QPainter painter(cell);
    if (header)
        viewerOvrikFillRect(painter, cell->rect(), withOpacity(s.primary, 0.055));
    const QColor line = scaledOpacity(s.outlineVariant, 0.6);
    viewerOvrikFillRect(painter, QRect(cell->width() - 1, 0, 1, cell->height()), line);
    painter.fillRect(QRect(0, cell->height() - 1, cell->width(), 1), line);
}

MatrixCellStrip::MatrixCellStrip(bool header, QWidget *parent)
    : QWidget(parent)
    , m_header(header)
{
}

void MatrixCellStrip::setCellSize(int width, int height)
{
    if (width == m_cellWidth && height == m_cellHeight)
        return;
    m_cellWidth = width;
    m_cellHeight = height;
    update();
}

void MatrixCellStrip::paintEvent(QPaintEvent *event)
{
    // Until setCellSize has given a real size there is no grid to draw, and the divisions below
    // would divide by zero.
    if (m_cellWidth <= 0 || m_cellHeight <= 0)
        return;
    const QRect area = event->rect() & rect();
    if (area.isEmpty())
        return;
    const PelvarColorScheme &s = viewerOvrikTheme().colorScheme;
    QPainter painter(this);
    if (m_header)
        viewerOvrikFillRect(painter, area, withOpacity(s.primary, 0.055));
    const QColor line = scaledOpacity(s.outlineVariant, 0.6);
    // Each cell's right border, then its bottom border, as the cells' own frames lie.
    for (int x = (area.left() / m_cellWidth + 1) * m_cellWidth - 1; x <= area.right(); x += m_cellWidth)
        viewerOvrikFillRect(painter, QRect(x, area.top(), 1, area.height()), line);
    // Starts at the first border at or below the painted area's top. With cells 128 high and a top
    // of 300, that is (2 + 1) * 128 - 1 = 383.
    for (int y = (area.top() / m_cellHeight + 1) * m_cellHeight - 1; y <= area.bottom(); y += m_cellHeight)
        painter.fillRect(QRect(area.left(), y, area.width(), 1), line);
}
