/*
 * Turns a width into a tile grid. `of` fixes the columns and tile size, and the other methods
 * place tiles, add up heights and find the indices for a vertical band from those numbers alone.
 */
#include "src/structure_dialogs/unorganized_tile_layout.h"

#include <algorithm>
#include <cmath>

ViewerUnorganizedTileLayout ViewerUnorganizedTileLayout::of(double width)
{
    ViewerUnorganizedTileLayout layout;
    width = std::max(width, 1.0);
    // A width of 600 gives ceil(614 / 294) = 3 columns; 574 is exactly 2, and the 1e-9 keeps
    // rounding error from making that 3.
    layout.columns = std::max(1, int(std::ceil((width + gap) / (maxTileWidth + gap) - 1e-9)));
    layout.tileWidth = std::max(1.0, (width - gap * (layout.columns - 1)) / layout.columns);
    layout.tileHeight = layout.tileWidth / aspectRatio;
    return layout;
}

QRectF ViewerUnorganizedTileLayout::tileRect(int index) const
{
    const int row = index / columns;
    const int column = index % columns;
    return { column * (tileWidth + gap), row * (tileHeight + gap), tileWidth, tileHeight };
}

double ViewerUnorganizedTileLayout::height(int count) const
{
    if (count <= 0)
        return 0;
    // Rounds up, so 7 tiles in 3 columns take 3 rows.
    const int rows = (count + columns - 1) / columns;
    return rows * tileHeight + (rows - 1) * gap;
}

std::pair<int, int> ViewerUnorganizedTileLayout::indicesBetween(double top, double bottom, int count) const
{
    const double rowStep = tileHeight + gap;
    const int firstRow = std::max(0, int(std::floor(top / rowStep)));
    const int lastRow = std::max(firstRow, int(std::floor(std::max(bottom, top) / rowStep)));
    const int first = std::min(count, firstRow * columns);
    const int end = std::min(count, (lastRow + 1) * columns);
    return { first, end };
}
