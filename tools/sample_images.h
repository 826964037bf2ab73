#pragma once

// Procedural pictures for the sample project: room photos drawn in one-point perspective and
// floor plans drawn as walls on white. Both describe their geometry in the capture's normalized
// coordinates, so the sketches laid over them can follow what is drawn.

#include <QColor>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>

// A room seen from its front wall: a back wall facing the camera, side walls, floor and ceiling
// meeting at one vanishing point. Places in the room are given as (lateral, height, depth):
// lateral 0 at the left wall to 1 at the right wall, height 0 at the floor to 1 at the ceiling,
// depth 1 on the back wall and growing towards the camera (a perspective scale factor).
struct RoomPhotoScene
{
    enum class Wall { back, left, right };
    enum class Floor { planks, tiles };

    // A window or door; on the back wall `from`/`to` are lateral, on a side wall depths.
    struct Opening
    {
        Wall wall = Wall::back;
        double from = 0;
        double to = 0;
        double bottom = 0;
        double top = 0;
        bool isDoor = false;
    };

    // Furniture as an axis-aligned block; `divisions` draws that many doors on its front face,
    // `basin` a recessed top (a bathtub or sink).
    struct Block
    {
        double lateralFrom = 0;
        double lateralTo = 0;
        double bottom = 0;
        double top = 0;
        double depthFrom = 1;
        double depthTo = 1;
        QColor color;
        int divisions = 0;
        bool basin = false;
    };

    // A flat rectangle on the floor (a rug) or on the back wall (a picture, a mirror).
    struct Patch
    {
        bool onFloor = true;
        double from = 0;
        double to = 0;
        double near = 0; // floor: depth range; back wall: height range
        double far = 0;
        QColor color;
        QColor border;
    };

    // Back wall rectangle and vanishing point, in normalized image coordinates.
    QRectF backWall;
    QPointF vanishingPoint;
    QColor wallColor;
    QColor ceilingColor;
    QColor floorColor;
    Floor floor = Floor::planks;
    // Size of a floor plank or tile across the room, as a fraction of the room's width.
    double floorModule = 0.05;
    // Wall tiles up to this height (0 for none).
    double wallTilesTop = 0;
    QList<Opening> openings;
    QList<Block> blocks;
    QList<Patch> patches;

    // The normalized image point of a place in the room.
    QPointF at(double lateral, double height, double depth) const;
    // Height of the camera as a fraction of the wall height.
    double eyeHeight() const;
};

// A 1600 × 1200 style photo of the scene at the given pixel size.
QImage drawRoomPhoto(const RoomPhotoScene &scene, int width, int height);

// A floor plan in millimetres; the image is square so that normalized lengths are the same
// along both axes and calibrated areas come out true.
struct FloorPlanScene
{
    struct Wall
    {
        QPointF from; // mm
        QPointF to;
        double thicknessMm = 120;
    };
    // A gap in a wall: a window (three thin lines) or a door (a leaf and its swing).
    struct Opening
    {
        QPointF from;
        QPointF to;
        bool isDoor = false;
        bool swingsLeft = false;
    };
    struct RoomLabel
    {
        QString name;
        QRectF roomMm; // tinted, and its area written under the name
        QPointF labelMm; // top-left corner of the name
    };

    QString title;
    QRectF buildingMm;
    QList<Wall> walls;
    QList<Opening> openings;
    QList<RoomLabel> rooms;
    // Stair treads drawn inside this rectangle, when not empty.
    QRectF stairsMm;
    double pixelsPerMm = 0.15;
    QPointF originPx { 180, 330 };

    // Normalized image coordinates of a point in millimetres, for an image of `sidePx` pixels.
    QPointF normalized(QPointF mm, int sidePx) const;
};

QImage drawFloorPlan(const FloorPlanScene &scene, int sidePx);
