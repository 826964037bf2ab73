#pragma once

#include <QRectF>

// Where the tiles of the unorganized grid sit at a width: as many columns as tiles of at most 280
// logical pixels fit with 14 between them (at least one), each tile 1.18 times as wide as tall.
struct ViewerUnorganizedTileLayout
{
    static constexpr double maxTileWidth = 280;
    static constexpr double gap = 14;
    static constexpr double aspectRatio = 1.18;

    int columns = 1;
    double tileWidth = 0;
    double tileHeight = 0;

    static ViewerUnorganizedTileLayout of(double width);

    // The rectangle of the tile at `index`, in grid order, row by row.
    QRectF tileRect(int index) const;
    // The height of `count` tiles, no gap after the last row.
    double height(int count) const;
    // The first and one past the last index of the tiles that meet the band from `top` to `bottom`.
    std::pair<int, int> indicesBetween(double top, double bottom, int count) const;
};
