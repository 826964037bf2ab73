/*
 * Draws the sample pictures in memory with QPainter: room photos in one-point perspective and
 * floor plans to scale. For a photo, drawRoomPhoto hands the scene and a painter to RoomPainter,
 * which turns room places into pixels through RoomPhotoScene::at and paints from the back wall
 * towards the viewer. There is no depth test, so whatever is painted later covers what came
 * before, and the order of the steps decides what is visible. For a plan, drawFloorPlan maps
 * millimetres to pixels with the same formula as FloorPlanScene::normalized, so points computed
 * there land on the drawn walls. Both pictures come out the same on each run, because the
 * variation is computed from indices, not from a random source.
 */
#include "tools/sample_images.h"

#include "resources/bundled_fonts.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

namespace {

// How far the wedges of the side walls, floor and ceiling reach past the image edge.
constexpr double kFarDepth = 12;

// A repeatable variation in -1..1 for the n-th plank or tile.
double jitter(int n)
{
    // Unsigned multiplication wraps modulo 2^32, which scatters neighbouring n. The remainder
    // 0..2000 becomes -1..1 in steps of 0.001: n = 0 gives exactly -1, n = 1 gives a remainder of
    // 1708 and so 0.708.
    const quint32 h = quint32(n) * 2654435761u;
    return double((h >> 8) % 2001) / 1000.0 - 1.0;
}

// Paints one room scene onto an image of a given pixel size. It keeps references to the scene and
// the painter, so both must outlive it. The helpers leave their pen and brush set on the shared
// painter, so code that draws directly has to set its own first.
class RoomPainter
{
public:
    RoomPainter(const RoomPhotoScene &scene, QPainter &painter, int width, int height)
        : m_scene(scene)
        , m_painter(painter)
        , m_width(width)
        , m_height(height)
    {
    }

    void paint()
    {
        // The shell is opaque and must come first. Patterns and tiles go on top of it, and the
        // edges follow so that the skirting covers the foot of the tiles. Openings then cut across
        // tiles and skirting.
        paintShell();
        paintFloorPattern();
        if (m_scene.wallTilesTop > 0)
            paintWallTiles();
        paintEdges();
        for (const RoomPhotoScene::Opening &opening : m_scene.openings)
            paintOpening(opening);
        for (const RoomPhotoScene::Patch &patch : m_scene.patches)
            paintPatch(patch);
        // After the patches, so that the light falls across a rug, and before the blocks, so that
        // furniture standing in it hides it.
        paintWindowLight();
        // Blocks standing on the floor from the back forwards, then what rests on them as listed.
        QList<RoomPhotoScene::Block> standing;
        // Raised blocks are painted after the standing ones whatever their depth, and among
        // themselves in list order, so a scene has to list them from back to front.
        QList<RoomPhotoScene::Block> raised;
        for (const RoomPhotoScene::Block &block : m_scene.blocks)
            (block.bottom > 0 ? raised : standing).append(block);
        // The key is the front face: a smaller depthTo is further from the camera and is painted
        // earlier. The stable sort keeps list order for blocks with equal fronts, so the scene can
        // decide which of them ends up on top.
        std::stable_sort(standing.begin(), standing.end(),
            [](const RoomPhotoScene::Block &x, const RoomPhotoScene::Block &y) { return x.depthTo < y.depthTo; });
        for (const RoomPhotoScene::Block &block : standing + raised)
            paintBlock(block);
        // The vignette stays last because it has to darken the finished picture, the lamp and its
        // glow included.
        paintCeilingLight();
        paintVignette();
    }

private:
    QPointF px(double lateral, double height, double depth) const
    {
        // at() works in fractions of the image, so each axis is scaled by its own size: (0.3, 0.7)
        // on a 1600 × 1200 image becomes (480, 840). The result may lie outside the image; the
        // painter clips it there.
        const QPointF n = m_scene.at(lateral, height, depth);
        return { n.x() * m_width, n.y() * m_height };
    }

    QPolygonF quad(QPointF a, QPointF b, QPointF c, QPointF d) const { return QPolygonF({ a, b, c, d }); }

    void fill(const QPolygonF &polygon, const QBrush &brush)
    {
        // Without a pen the shape ends exactly on its polygon, so neighbouring faces do not grow
        // into each other.
        m_painter.setPen(Qt::NoPen);
        m_painter.setBrush(brush);
        m_painter.drawPolygon(polygon);
    }

    void line(QPointF a, QPointF b, const QColor &color, double width)
    {
        // The width is in image pixels and neither shrinks with distance nor follows the image
        // size. The flat cap stops the line at its end points, so grout does not stick out past a
        // wall.
        m_painter.setPen(QPen(color, width, Qt::SolidLine, Qt::FlatCap));
        m_painter.drawLine(a, b);
    }

    void paintShell()
    {
        // Height 1 is the ceiling, so the first point is the top-left corner and the second the
        // bottom-right, as QRectF expects.
        const QRectF back(px(0, 1, 1), px(1, 0, 1));
        const double floorY = back.bottom();
        const double ceilingY = back.top();

        // The gradients of the ceiling, floor and side walls run between the image edge and the
        // back wall, not to the far end of the wedge. The wedge extends well outside the picture,
        // and a gradient over its whole length would show only a small part of its change.
        QLinearGradient ceiling(0, 0, 0, ceilingY);
        ceiling.setColorAt(0, m_scene.ceilingColor.darker(112));
        ceiling.setColorAt(1, m_scene.ceilingColor);
        fill(quad(px(0, 1, 1), px(1, 1, 1), px(1, 1, kFarDepth), px(0, 1, kFarDepth)), ceiling);

        QLinearGradient floor(0, floorY, 0, m_height);
        floor.setColorAt(0, m_scene.floorColor.darker(118));
        floor.setColorAt(1, m_scene.floorColor.lighter(106));
        fill(quad(px(0, 0, 1), px(1, 0, 1), px(1, 0, kFarDepth), px(0, 0, kFarDepth)), floor);

        QLinearGradient left(0, 0, back.left(), 0);
        left.setColorAt(0, m_scene.wallColor.darker(104));
        left.setColorAt(1, m_scene.wallColor.darker(118));
        fill(quad(px(0, 0, 1), px(0, 1, 1), px(0, 1, kFarDepth), px(0, 0, kFarDepth)), left);

        QLinearGradient right(back.right(), 0, m_width, 0);
        right.setColorAt(0, m_scene.wallColor.darker(110));
        right.setColorAt(1, m_scene.wallColor.lighter(103));
        fill(quad(px(1, 0, 1), px(1, 1, 1), px(1, 1, kFarDepth), px(1, 0, kFarDepth)), right);

        QLinearGradient backWall(back.topLeft(), back.bottomLeft());
        backWall.setColorAt(0, m_scene.wallColor.lighter(104));
        backWall.setColorAt(1, m_scene.wallColor.darker(106));
        fill(QPolygonF(back), backWall);
    }

    void paintFloorPattern()
    {
        const double module = m_scene.floorModule;
        // Rounded up so that a partial last plank still closes the floor: a module of 0.3 gives 4
        // strips, the last cut from 0.9..1.2 to 0.9..1. The module must be greater than zero.
        const int strips = int(std::ceil(1.0 / module));
        if (m_scene.floor == RoomPhotoScene::Floor::planks) {
            for (int i = 0; i < strips; ++i) {
                const double from = i * module;
                const double to = std::min(1.0, from + module);
                // Each plank differs from the floor colour by at most 6 percent: jitter 0.708
                // gives lighter(104), jitter -1 gives darker(106). Alpha 90 lets the floor
                // gradient below show through, so the planks still darken towards the back wall.
                QColor shade = m_scene.floorColor;
                shade
                    = jitter(i) > 0 ? shade.lighter(100 + int(6 * jitter(i))) : shade.darker(100 - int(6 * jitter(i)));
                shade.setAlpha(90);
                fill(quad(px(from, 0, 1), px(to, 0, 1), px(to, 0, kFarDepth), px(from, 0, kFarDepth)), shade);
                line(px(from, 0, 1), px(from, 0, kFarDepth), m_scene.floorColor.darker(135), 1.4);
                // Plank ends, staggered along each strip.
                double depth = 1.08 + 0.25 * (jitter(i * 7 + 3) + 1);
                // The first joint lies at 1.08..1.58, and multiplying by 1.55 widens the gaps
                // towards the camera as perspective does. Starting at 1.08 the joints fall at
                // 1.08, 1.67 and 2.59; the next would be 4.02 and ends the loop.
                while (depth < 4) {
                    line(px(from, 0, depth), px(to, 0, depth), m_scene.floorColor.darker(130), 1.2);
                    depth *= 1.55;
                }
            }
            return;
        }
        const QColor grout = m_scene.floorColor.darker(125);
        for (int i = 0; i <= strips; ++i)
            line(px(i * module, 0, 1), px(i * module, 0, kFarDepth), grout, 1.6);
        // Tile rows at equal distances in the room: depth d maps to 1 / (1 - d).
        for (int row = 1; row < 40; ++row) {
            // Depth is a scale factor, inversely proportional to the distance from the camera, so
            // equal steps in distance are equal steps in 1 / depth. With a module of 0.1, row 1
            // lies at 1.06, row 10 at 2.22 and row 16 at 8.33; row 17 would be 15.4 and ends the
            // loop.
            const double depth = 1.0 / (1.0 - row * module * 0.55);
            // Once the product passes 1 the depth turns negative, meaning a place behind the
            // camera, where at() would mirror the line through the vanishing point.
            if (depth <= 0 || depth > kFarDepth)
                break;
            line(px(0, 0, depth), px(1, 0, depth), grout, 1.6);
        }
    }

    void paintWallTiles()
    {
        const double top = m_scene.wallTilesTop;
        const QColor tile = m_scene.wallColor.lighter(108);
        const QColor grout = m_scene.wallColor.darker(122);
        fill(quad(px(0, 0, 1), px(1, 0, 1), px(1, top, 1), px(0, top, 1)), tile);
        fill(quad(px(0, 0, 1), px(0, top, 1), px(0, top, kFarDepth), px(0, 0, kFarDepth)), tile.darker(108));
        fill(quad(px(1, 0, 1), px(1, top, 1), px(1, top, kFarDepth), px(1, 0, kFarDepth)), tile.darker(104));
        // There are six rows whatever the tiled height, so a top of 0.6 gives rows of 0.1. The
        // sixth grout line closes the upper edge.
        const double rowHeight = top / 6;
        for (int row = 1; row <= 6; ++row) {
            const double h = row * rowHeight;
            line(px(0, h, 1), px(1, h, 1), grout, 1.2);
            line(px(0, h, 1), px(0, h, kFarDepth), grout, 1.2);
            line(px(1, h, 1), px(1, h, kFarDepth), grout, 1.2);
        }
        for (double lateral = 0.06; lateral < 1; lateral += 0.06)
            line(px(lateral, 0, 1), px(lateral, top, 1), grout, 1.2);
        for (int column = 1; column < 30; ++column) {
            // The same conversion as for floor tiles, with a fixed step. Column 20 lies at depth
            // 10 and is the last one drawn; column 21 would be at 18.2, past the far end.
            const double depth = 1.0 / (1.0 - column * 0.045);
            if (depth <= 0 || depth > kFarDepth)
                break;
            line(px(0, 0, depth), px(0, top, depth), grout, 1.2);
            line(px(1, 0, depth), px(1, top, depth), grout, 1.2);
        }
    }

    void paintEdges()
    {
        const QColor skirting = m_scene.wallColor.darker(140);
        const double skirtingHeight = 0.03;
        fill(quad(px(0, 0, 1), px(1, 0, 1), px(1, skirtingHeight, 1), px(0, skirtingHeight, 1)), skirting.lighter(150));
        fill(quad(px(0, 0, 1), px(0, skirtingHeight, 1), px(0, skirtingHeight, kFarDepth), px(0, 0, kFarDepth)),
            skirting.lighter(140));
        fill(quad(px(1, 0, 1), px(1, skirtingHeight, 1), px(1, skirtingHeight, kFarDepth), px(1, 0, kFarDepth)),
            skirting.lighter(145));
        const QColor corner = m_scene.wallColor.darker(125);
        for (double lateral : { 0.0, 1.0 }) {
            line(px(lateral, 0, 1), px(lateral, 1, 1), corner, 2);
            line(px(lateral, 1, 1), px(lateral, 1, kFarDepth), corner, 2);
            line(px(lateral, 0, 1), px(lateral, 0, kFarDepth), skirting, 2);
        }
        line(px(0, 1, 1), px(1, 1, 1), corner, 2);
        line(px(0, 0, 1), px(1, 0, 1), skirting, 2);
    }

    // The four corners of an opening, bottom-left first, going round.
    QPolygonF openingQuad(const RoomPhotoScene::Opening &o, double grow = 0) const
    {
        // The corner order matters to paintOpening, which measures across from corner 0 to 1 and
        // upwards from 0 to 3. On a side wall corner 0 is at the depth `from`, the end nearer the
        // back wall, and corner 1 at `to`, nearer the camera.
        switch (o.wall) {
        case RoomPhotoScene::Wall::back:
            return quad(px(o.from - grow, o.bottom - grow, 1), px(o.to + grow, o.bottom - grow, 1),
                px(o.to + grow, o.top + grow, 1), px(o.from - grow, o.top + grow, 1));
        case RoomPhotoScene::Wall::left:
        case RoomPhotoScene::Wall::right: {
            const double lateral = o.wall == RoomPhotoScene::Wall::left ? 0 : 1;
            // Depth is a scale factor, so the margin is a proportion of it and not a fixed amount:
            // with grow 0.012, a door from 1.5 to 2 gets a frame from 1.482 to 2.024.
            const double from = o.from * (1 - grow);
            const double to = o.to * (1 + grow);
            return quad(px(lateral, o.bottom - grow, from), px(lateral, o.bottom - grow, to),
                px(lateral, o.top + grow, to), px(lateral, o.top + grow, from));
        }
        }
        return {};
    }

    void paintOpening(const RoomPhotoScene::Opening &opening)
    {
        // The frame is the same outline grown outwards and filled first; the inner shape then
        // covers its middle and leaves the margin visible as a surround.
        const QPolygonF frame = openingQuad(opening, opening.isDoor ? 0.012 : 0.018);
        const QPolygonF inner = openingQuad(opening);
        fill(frame, QColor(0xF4, 0xF2, 0xEE));
        m_painter.setPen(QPen(QColor(0xB8, 0xB2, 0xA8), 1.5));
        m_painter.setBrush(Qt::NoBrush);
        m_painter.drawPolygon(frame);

        if (opening.isDoor) {
            QLinearGradient wood(inner[0], inner[1]);
            wood.setColorAt(0, QColor(0xA0, 0x74, 0x4C));
            wood.setColorAt(1, QColor(0x8A, 0x60, 0x3C));
            fill(inner, wood);
            // Two panels and a handle.
            const auto mix = [](QPointF a, QPointF b, double t) { return a + (b - a) * t; };
            // Panel corners are interpolated between the opening's projected corners: first up
            // both side edges, then across. This keeps the panels inside the slanted outline of a
            // side wall door, although their spacing is even on the image and not foreshortened.
            for (const auto &[low, high] : { std::pair { 0.08, 0.45 }, std::pair { 0.55, 0.92 } }) {
                const QPointF bl = mix(mix(inner[0], inner[3], low), mix(inner[1], inner[2], low), 0.18);
                const QPointF br = mix(mix(inner[0], inner[3], low), mix(inner[1], inner[2], low), 0.82);
                const QPointF tr = mix(mix(inner[0], inner[3], high), mix(inner[1], inner[2], high), 0.82);
                const QPointF tl = mix(mix(inner[0], inner[3], high), mix(inner[1], inner[2], high), 0.18);
                m_painter.setPen(QPen(QColor(0x6E, 0x4A, 0x2C), 2));
                m_painter.setBrush(Qt::NoBrush);
                m_painter.drawPolygon(quad(bl, br, tr, tl));
            }
            // At 88 percent of the way from corner 0 to corner 1, so on the right of a back wall
            // door and at the camera end of a side wall door.
            const QPointF handle = mix(mix(inner[0], inner[3], 0.48), mix(inner[1], inner[2], 0.48), 0.88);
            m_painter.setPen(Qt::NoPen);
            m_painter.setBrush(QColor(0xD8, 0xD4, 0xCC));
            m_painter.drawEllipse(handle, 7, 7);
            return;
        }

        // Sky, a far hill and a few roofs, seen through the glass.
        const QRectF bounds = inner.boundingRect();
        QLinearGradient sky(bounds.topLeft(), bounds.bottomLeft());
        sky.setColorAt(0, QColor(0x7F, 0xB2, 0xE5));
        sky.setColorAt(1, QColor(0xD6, 0xE9, 0xF7));
        // The view is laid out in the upright bounding rectangle, which on a side wall is larger
        // than the slanted glass. The clip cuts it to the glass, and the saved state removes the
        // clip again afterwards.
        m_painter.save();
        QPainterPath clip;
        clip.addPolygon(inner);
        m_painter.setClipPath(clip);
        fill(inner, sky);
        QPainterPath hill;
        hill.moveTo(bounds.left(), bounds.top() + bounds.height() * 0.72);
        hill.cubicTo(bounds.left() + bounds.width() * 0.3, bounds.top() + bounds.height() * 0.55,
            bounds.left() + bounds.width() * 0.6, bounds.top() + bounds.height() * 0.8, bounds.right(),
            bounds.top() + bounds.height() * 0.62);
        hill.lineTo(bounds.bottomRight());
        hill.lineTo(bounds.bottomLeft());
        hill.closeSubpath();
        m_painter.setPen(Qt::NoPen);
        m_painter.setBrush(QColor(0x6E, 0x9A, 0x5E));
        m_painter.drawPath(hill);
        // Four houses fit across the glass: they start at 0.08, 0.32, 0.56 and 0.80 of its width
        // and are 0.16 wide, so the last ends at 0.96. Jitter puts their eaves between 0.65 and
        // 0.75 of the way down.
        for (int i = 0; i < 4; ++i) {
            const double x = bounds.left() + bounds.width() * (0.08 + 0.24 * i);
            const double w = bounds.width() * 0.16;
            const double top = bounds.top() + bounds.height() * (0.7 + 0.05 * jitter(i + 11));
            m_painter.setBrush(QColor(0xE8, 0xDF, 0xD0).darker(100 + 8 * i));
            m_painter.drawRect(QRectF(x, top, w, bounds.bottom() - top));
            m_painter.setBrush(QColor(0xB0, 0x5A, 0x3C));
            m_painter.drawPolygon(
                QPolygonF({ QPointF(x - 4, top), QPointF(x + w / 2, top - w * 0.35), QPointF(x + w + 4, top) }));
        }
        // The clip has to go before the frame is drawn, since its 9 pixel pen lies half outside
        // the glass and would lose that half.
        m_painter.restore();

        // Frame, mullion and transom.
        const auto mix = [](QPointF a, QPointF b, double t) { return a + (b - a) * t; };
        const QColor frameColor(0xFA, 0xFA, 0xF8);
        m_painter.setPen(QPen(frameColor, 9));
        m_painter.setBrush(Qt::NoBrush);
        m_painter.drawPolygon(inner);
        line(mix(inner[0], inner[1], 0.5), mix(inner[3], inner[2], 0.5), frameColor, 9);
        line(mix(inner[0], inner[3], 0.7), mix(inner[1], inner[2], 0.7), frameColor, 7);
        // Sill.
        const QPointF sillLeft = inner[0] + QPointF(-10, 4);
        const QPointF sillRight = inner[1] + QPointF(10, 4);
        fill(
            quad(sillLeft, sillRight, sillRight + QPointF(0, 12), sillLeft + QPointF(0, 12)), QColor(0xE4, 0xE0, 0xD8));
    }

    void paintWindowLight()
    {
        for (const RoomPhotoScene::Opening &o : m_scene.openings) {
            // The pool is laid out from lateral positions, and only back wall openings hold those
            // in from and to; on a side wall they are depths.
            if (o.isDoor || o.wall != RoomPhotoScene::Wall::back)
                continue;
            // Mostly transparent, so the floor pattern stays visible. The near edge is shifted by
            // 0.08 to the right, which makes the light fall at a slant.
            QColor light(255, 250, 230, 46);
            fill(quad(px(o.from, 0, 1.25), px(o.to, 0, 1.25), px(o.to + 0.08, 0, 2.3), px(o.from + 0.08, 0, 2.3)),
                light);
        }
    }

    void paintPatch(const RoomPhotoScene::Patch &patch)
    {
        QPolygonF outer;
        if (patch.onFloor)
            outer = quad(px(patch.from, 0, patch.near), px(patch.to, 0, patch.near), px(patch.to, 0, patch.far),
                px(patch.from, 0, patch.far));
        else
            outer = quad(px(patch.from, patch.near, 1), px(patch.to, patch.near, 1), px(patch.to, patch.far, 1),
                px(patch.from, patch.far, 1));
        fill(outer, patch.border);
        // The inner patch is the outer one shrunk to 88 percent around the mean of its corners. On
        // a wall patch this leaves a border of 6 percent of the width or height on each side.
        const QPointF c = (outer[0] + outer[1] + outer[2] + outer[3]) / 4;
        QPolygonF inner;
        for (const QPointF &p : outer)
            inner << c + (p - c) * 0.88;
        fill(inner, patch.color);
    }

    // Paints up to two receding faces, then the front face at depthTo, then the details on it. A
    // block needs bottom <= top and depthFrom <= depthTo for the visibility tests below to hold.
    void paintBlock(const RoomPhotoScene::Block &b)
    {
        const double eye = m_scene.eyeHeight();
        // The lateral position that at() projects onto the vanishing point's x at any depth, which
        // is why one comparison settles the side faces for the whole block. With a back wall from
        // 0.3 to 0.7 and the point at 0.5 it is 0.5.
        const double vpLateral = (m_scene.vanishingPoint.x() - m_scene.backWall.left()) / m_scene.backWall.width();
        const auto p = [&](double lateral, double h, double depth) { return px(lateral, h, depth); };
        const QColor base = b.color;
        // Faces turned to the camera only; for a block they never overlap one another.
        if (b.top < eye)
            fill(quad(p(b.lateralFrom, b.top, b.depthFrom), p(b.lateralTo, b.top, b.depthFrom),
                     p(b.lateralTo, b.top, b.depthTo), p(b.lateralFrom, b.top, b.depthTo)),
                base.lighter(118));
        if (b.bottom > eye)
            fill(quad(p(b.lateralFrom, b.bottom, b.depthFrom), p(b.lateralTo, b.bottom, b.depthFrom),
                     p(b.lateralTo, b.bottom, b.depthTo), p(b.lateralFrom, b.bottom, b.depthTo)),
                base.darker(125));
        // A block left of the vanishing point shows its right side, and one right of it its left
        // side. A block that spans it, such as 0.4..0.6 around 0.5, shows neither.
        if (b.lateralTo < vpLateral)
            fill(quad(p(b.lateralTo, b.bottom, b.depthFrom), p(b.lateralTo, b.top, b.depthFrom),
                     p(b.lateralTo, b.top, b.depthTo), p(b.lateralTo, b.bottom, b.depthTo)),
                base.darker(118));
        if (b.lateralFrom > vpLateral)
            fill(quad(p(b.lateralFrom, b.bottom, b.depthFrom), p(b.lateralFrom, b.top, b.depthFrom),
                     p(b.lateralFrom, b.top, b.depthTo), p(b.lateralFrom, b.bottom, b.depthTo)),
                base.darker(112));
        const QPolygonF front = quad(p(b.lateralFrom, b.bottom, b.depthTo), p(b.lateralTo, b.bottom, b.depthTo),
            p(b.lateralTo, b.top, b.depthTo), p(b.lateralFrom, b.top, b.depthTo));
        fill(front, base);
        m_painter.setPen(QPen(base.darker(150), 1.2));
        m_painter.setBrush(Qt::NoBrush);
        m_painter.drawPolygon(front);

        // Lines go between the doors and handles at their middles. Three divisions over 0.2..0.8
        // give lines at 0.4 and 0.6 and handles at 0.3, 0.5 and 0.7. One division draws a handle
        // and no line, zero draws nothing.
        for (int i = 1; i < b.divisions; ++i) {
            const double lateral = b.lateralFrom + (b.lateralTo - b.lateralFrom) * i / b.divisions;
            line(p(lateral, b.bottom, b.depthTo), p(lateral, b.top, b.depthTo), base.darker(150), 1.5);
        }
        for (int i = 0; i < b.divisions; ++i) {
            const double lateral = b.lateralFrom + (b.lateralTo - b.lateralFrom) * (i + 0.5) / b.divisions;
            const double h = b.bottom + (b.top - b.bottom) * 0.8;
            line(p(lateral - 0.02, h, b.depthTo), p(lateral + 0.02, h, b.depthTo), QColor(0x9A, 0x9A, 0x9A), 4);
        }
        // The basin lies in the top face, so it is skipped when the camera is too low to see that
        // face.
        if (b.basin && b.top < eye) {
            const double inset = 0.12;
            const double lf = b.lateralFrom + (b.lateralTo - b.lateralFrom) * inset;
            const double lt = b.lateralTo - (b.lateralTo - b.lateralFrom) * inset;
            const double df = b.depthFrom + (b.depthTo - b.depthFrom) * inset;
            const double dt = b.depthTo - (b.depthTo - b.depthFrom) * inset;
            QPainterPath basin;
            basin.addPolygon(quad(p(lf, b.top, df), p(lt, b.top, df), p(lt, b.top, dt), p(lf, b.top, dt)));
            m_painter.setPen(QPen(base.darker(130), 1.5));
            m_painter.setBrush(base.darker(112));
            m_painter.drawPath(basin);
        }
    }

    void paintCeilingLight()
    {
        // On the ceiling, midway between the side walls and somewhat in front of the back wall.
        // The ellipses are much wider than high because the ceiling is seen at a shallow angle.
        const QPointF centre = px(0.5, 1, 1.6);
        QRadialGradient glow(centre, m_width * 0.12);
        glow.setColorAt(0, QColor(255, 252, 235, 120));
        glow.setColorAt(1, QColor(255, 252, 235, 0));
        m_painter.setPen(Qt::NoPen);
        m_painter.setBrush(glow);
        m_painter.drawEllipse(centre, m_width * 0.12, m_width * 0.05);
        m_painter.setBrush(QColor(0xF7, 0xF5, 0xEE));
        m_painter.setPen(QPen(QColor(0xC8, 0xC4, 0xBA), 1.5));
        m_painter.drawEllipse(centre, m_width * 0.035, m_width * 0.011);
    }

    void paintVignette()
    {
        QRadialGradient vignette(QPointF(m_width / 2.0, m_height / 2.0), m_width * 0.75);
        // Clear up to 0.6 of the radius, which is 0.45 of the image width. At 1600 × 1200 the
        // radius is 1200 and a corner is 1000 away, or 0.83 of it, which gives an alpha of about
        // 35 out of 60.
        vignette.setColorAt(0.6, QColor(0, 0, 0, 0));
        vignette.setColorAt(1, QColor(0, 0, 0, 60));
        m_painter.setPen(Qt::NoPen);
        m_painter.setBrush(vignette);
        m_painter.drawRect(QRectF(0, 0, m_width, m_height));
    }

    const RoomPhotoScene &m_scene;
    QPainter &m_painter;
    int m_width;
    int m_height;
};

QString squareMetres(const QRectF &roomMm)
{
    // A square metre is a million square millimetres: a room of 4200 × 3500 gives 14.7, written
    // "14,7 m²". QString::number writes a point whatever the locale, so the comma is put in by
    // hand.
    const double m2 = roomMm.width() * roomMm.height() / 1e6;
    return QString::number(m2, 'f', 1).replace(u'.', u',') + QStringLiteral(" m²");
}

} // namespace

QPointF RoomPhotoScene::at(double lateral, double height, double depth) const
{
    // Height is subtracted because image y grows downwards. The point on the back wall is then
    // moved along the ray from the vanishing point: with a wall from (0.3, 0.3) to (0.7, 0.7) and
    // the point at (0.5, 0.5), the floor's left corner is (0.3, 0.7) at depth 1 and (0.1, 0.9) at
    // depth 2. The result is not limited to 0..1.
    const QPointF onBackWall(
        backWall.left() + lateral * backWall.width(), backWall.bottom() - height * backWall.height());
    return vanishingPoint + (onBackWall - vanishingPoint) * depth;
}

double RoomPhotoScene::eyeHeight() const
{
    // The vanishing point lies at the camera's height, so this is at() solved for height: a wall
    // bottom of 0.7, a wall height of 0.4 and a point at 0.5 give 0.5.
    return (backWall.bottom() - vanishingPoint.y()) / backWall.height();
}

QImage drawRoomPhoto(const RoomPhotoScene &scene, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    // A new QImage holds undefined pixels, so it is filled before painting.
    image.fill(scene.wallColor);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    RoomPainter(scene, painter, width, height).paint();
    return image;
}

QPointF FloorPlanScene::normalized(QPointF mm, int sidePx) const
{
    // Must stay in step with the px mapping in drawFloorPlan, or overlays shift against the walls.
    // With the default scale and origin and 1800 pixels, (4000, 2000) mm becomes pixel (780, 630)
    // and so (0.433, 0.35).
    return (originPx + mm * pixelsPerMm) / double(sidePx);
}

QImage drawFloorPlan(const FloorPlanScene &scene, int sidePx)
{
    QImage image(sidePx, sidePx, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const auto px = [&](QPointF mm) { return scene.originPx + mm * scene.pixelsPerMm; };
    const QColor ink(0x22, 0x26, 0x2E);

    // A faint 1 m grid under the building.
    painter.setPen(QPen(QColor(0xEC, 0xEF, 0xF3), 1));
    // The grid counts from 0 and uses just the width and height of buildingMm, so plan coordinates
    // are expected to start at the building's top-left corner. The opaque room floors painted next
    // cover it indoors.
    for (double x = 0; x <= scene.buildingMm.width(); x += 1000)
        painter.drawLine(px({ x, -600 }), px({ x, scene.buildingMm.height() + 600 }));
    for (double y = 0; y <= scene.buildingMm.height(); y += 1000)
        painter.drawLine(px({ -600, y }), px({ scene.buildingMm.width() + 600, y }));

    // Room floors, lightly tinted.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xF6, 0xF3, 0xEC));
    for (const FloorPlanScene::RoomLabel &room : scene.rooms)
        painter.drawRect(QRectF(px(room.roomMm.topLeft()), px(room.roomMm.bottomRight())));

    for (const FloorPlanScene::Wall &wall : scene.walls) {
        // from and to describe the wall's centre line, and the pen gives it its thickness: 120 mm
        // at 0.15 is 18 pixels. The square cap adds half a thickness at each end, which fills the
        // corner where two walls meet.
        painter.setPen(QPen(ink, wall.thicknessMm * scene.pixelsPerMm, Qt::SolidLine, Qt::SquareCap));
        painter.drawLine(px(wall.from), px(wall.to));
    }

    for (const FloorPlanScene::Opening &opening : scene.openings) {
        const QPointF a = px(opening.from);
        const QPointF b = px(opening.to);
        const QPointF along = b - a;
        const double length = std::hypot(along.x(), along.y());
        // from and to must differ, since their distance is the divisor.
        const QPointF unit = along / length;
        // The direction turned by a right angle. For an opening running left to right it is (0,
        // 1), which points down the image, so swingsLeft puts the leaf below the wall and its
        // absence above.
        const QPointF normal(-unit.y(), unit.x());
        // The gap is cleared to a fixed 300 mm, 22.5 pixels to either side at the default scale,
        // because an opening does not know its wall. Openings therefore follow the walls in the
        // drawing order, and a thicker wall would not be cut through.
        const double halfWall = 300 * scene.pixelsPerMm / 2;
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::white);
        painter.drawPolygon(
            QPolygonF({ a + normal * halfWall, b + normal * halfWall, b - normal * halfWall, a - normal * halfWall }));
        if (!opening.isDoor) {
            painter.setPen(QPen(ink, 1.6));
            for (double offset : { -halfWall * 0.8, 0.0, halfWall * 0.8 })
                painter.drawLine(a + normal * offset, b + normal * offset);
            painter.drawLine(a + normal * halfWall, a - normal * halfWall);
            painter.drawLine(b + normal * halfWall, b - normal * halfWall);
            continue;
        }
        // The leaf stands open at a right angle; its swing is a quarter circle back to the wall.
        const QPointF hinge = a;
        const QPointF side = opening.swingsLeft ? normal : -normal;
        const QPointF tip = hinge + side * length;
        painter.setPen(QPen(ink, 3));
        painter.drawLine(hinge, tip);
        painter.setPen(QPen(ink, 1.2, Qt::DashLine));
        QPainterPath swing;
        swing.moveTo(tip);
        // The control point is the corner of the square between leaf and gap, so the curve starts
        // square to the leaf and ends square to the wall. Its middle lies 1.06 leaf lengths from
        // the hinge, close to a true arc.
        swing.quadTo(hinge + side * length + unit * length, b);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(swing);
    }

    if (!scene.stairsMm.isEmpty()) {
        painter.setPen(QPen(ink, 1.6));
        painter.setBrush(Qt::NoBrush);
        const QRectF stairs(px(scene.stairsMm.topLeft()), px(scene.stairsMm.bottomRight()));
        painter.drawRect(stairs);
        const int treads = 10;
        // Nine inner lines make ten treads. They divide the rectangle along x, so the stairs and
        // their arrow run left to right.
        for (int i = 1; i < treads; ++i) {
            const double x = stairs.left() + stairs.width() * i / treads;
            painter.drawLine(QPointF(x, stairs.top()), QPointF(x, stairs.bottom()));
        }
        painter.setPen(QPen(ink, 2));
        const double midY = stairs.center().y();
        painter.drawLine(QPointF(stairs.left() + 10, midY), QPointF(stairs.right() - 16, midY));
        painter.drawLine(QPointF(stairs.right() - 16, midY), QPointF(stairs.right() - 34, midY - 10));
        painter.drawLine(QPointF(stairs.right() - 16, midY), QPointF(stairs.right() - 34, midY + 10));
    }

    QFont nameFont(kSketchLabelFontFamily);
    // Sized in pixels, so the text does not depend on the image's resolution setting or on the
    // plan's scale.
    nameFont.setPixelSize(38);
    nameFont.setBold(true);
    QFont areaFont(kSketchLabelFontFamily);
    areaFont.setPixelSize(30);
    for (const FloorPlanScene::RoomLabel &room : scene.rooms) {
        const QPointF corner = px(room.labelMm);
        painter.setPen(ink);
        painter.setFont(nameFont);
        painter.drawText(QRectF(corner.x(), corner.y(), 600, 46), Qt::AlignLeft | Qt::AlignVCenter, room.name);
        painter.setPen(QColor(0x5A, 0x62, 0x70));
        painter.setFont(areaFont);
        painter.drawText(
            QRectF(corner.x(), corner.y() + 46, 600, 40), Qt::AlignLeft | Qt::AlignVCenter, squareMetres(room.roomMm));
    }

    // Title, scale bar and north arrow.
    QFont titleFont(kSketchLabelFontFamily);
    titleFont.setPixelSize(46);
    titleFont.setBold(true);
    painter.setPen(ink);
    painter.setFont(titleFont);
    painter.drawText(QRectF(80, 60, sidePx - 160, 60), Qt::AlignLeft | Qt::AlignVCenter, scene.title);
    const QPointF barStart(180, sidePx - 150);
    painter.setFont(areaFont);
    // Segments are measured with the plan's own scale, 150 pixels per metre by default, so the bar
    // stays true when pixelsPerMm changes. Each number is centred under the left end of its
    // segment; the closing label is drawn separately after the loop.
    for (int metre = 0; metre < 3; ++metre) {
        const QRectF segment(
            barStart + QPointF(metre * 1000 * scene.pixelsPerMm, 0), QSizeF(1000 * scene.pixelsPerMm, 14));
        painter.setPen(QPen(ink, 1.5));
        painter.setBrush(metre % 2 == 0 ? ink : QColor(Qt::white));
        painter.drawRect(segment);
        painter.drawText(
            QRectF(segment.left() - 40, segment.bottom() + 6, 80, 36), Qt::AlignCenter, QString::number(metre));
    }
    painter.drawText(QRectF(barStart.x() + 3000 * scene.pixelsPerMm - 40, barStart.y() + 20, 120, 36), Qt::AlignCenter,
        QStringLiteral("3 m"));
    const QPointF north(sidePx - 170, sidePx - 190);
    painter.setPen(QPen(ink, 2));
    painter.setBrush(ink);
    // The third point is set back 4 pixels below the centre instead of 20, which notches the base
    // and gives the arrowhead its shape.
    painter.drawPolygon(QPolygonF(
        { north + QPointF(0, -70), north + QPointF(24, 20), north + QPointF(0, 4), north + QPointF(-24, 20) }));
    painter.setFont(nameFont);
    painter.drawText(QRectF(north.x() - 40, north.y() + 26, 80, 46), Qt::AlignCenter, QStringLiteral("S"));
    return image;
}
