/*
 * Builds the two floor-plan captures of a sample flat, each a drawn image with a measurement
 * sketch laid over it. groundPlan and upperPlan describe a storey in millimetres, draw it with
 * drawFloorPlan, then hand the same FloorPlanScene to planSketch. That shared scene, together with
 * kPlanSide, is what lines the sketch up with the picture, since sketch positions go through
 * plan.normalized. The photo captures have to exist before the plans, because the photo links take
 * their ids and names.
 */
#include "tools/sample_content.h"
#include "tools/sample_images.h"
#include "tools/sample_sketch_builder.h"

#include <QLineF>

#include <cmath>

namespace {

// Outer walls of the 9.6 × 6.8 m storey, with the given gaps left for openings drawn over them.
QList<FloorPlanScene::Wall> outerWalls()
{
    // The walls run head to tail round the rectangle and end where they began, so the outline
    // closes. The same 9600 and 6800 appear in plan.buildingMm and in planSketch, so a change of
    // storey size has to be made in all of them.
    const double t = 300;
    return { { { 0, 0 }, { 9600, 0 }, t }, { { 9600, 0 }, { 9600, 6800 }, t }, { { 9600, 6800 }, { 0, 6800 }, t },
        { { 0, 6800 }, { 0, 0 }, t } };
}

struct PlanLink
{
    QPointF mm;
    // Not owned: points at a capture passed into groundPlan or upperPlan and is read only while
    // planSketch runs.
    const CaptureSpec *target;
};

// Dimension chains along the top and the sides, an aligned dimension across a corner, room areas
// calibrated by the overall dimension, photo links and notes.
MeasurementDocument planSketch(const QString &id, Timestamp time, const FloorPlanScene &plan,
    const QList<std::pair<QString, QRectF>> &rooms, double splitMm, QLineF cornerMm, const QList<PlanLink> &links,
    const QList<std::pair<QPointF, QString>> &notes, qint64 revision)
{
    // Turns plan millimetres into normalized image positions. Negative values are used on purpose:
    // y = -1150 lies above the top wall, where the overall dimension is drawn.
    const auto n = [&](double x, double y) { return plan.normalized({ x, y }, kPlanSide); };
    SketchBuilder sketch(id, time);
    sketch.layer(kLayerDimensions, QStringLiteral("Dimenzije"), SketchLineColor::blue)
        .layer(kLayerAreas, QStringLiteral("Površine"), SketchLineColor::green, 0.75, std::nullopt, true, true)
        .layer(kLayerLinks, QStringLiteral("Fotografije"), SketchLineColor::purple, 1, QStringLiteral("#7B4FD0"))
        .layer(kLayerNotes, QStringLiteral("Opombe"), SketchLineColor::amber, 0.9);

    // Orthogonal dimension lines, drawn offset from the wall corners they measure.
    const auto dimension
        = [&](QPointF a, QPointF b, QPointF lineA, QPointF lineB, double valueMm, bool laser) -> MeasurementLine & {
        // The explicit reference return type matters. With a deduced type the lambda would return
        // a copy, and the node ids set by the calls below would change only a temporary.
        MeasurementLine &line = laser
            ? sketch.laser(lineA, lineB, valueMm, kLayerDimensions)
            : sketch.manual(lineA, lineB, valueMm, kLayerDimensions, MeasurementUnit::millimeter);
        line.isOrthogonalDimension = true;
        line.dimensionStartAnchor = sketch.point(a);
        line.dimensionEndAnchor = sketch.point(b);
        return line;
    };
    MeasurementLine &overall = dimension(n(0, 0), n(9600, 0), n(0, -1150), n(9600, -1150), 9600, true);
    // The id is taken before more lines are added, so the room areas further down don't depend on
    // the reference staying valid.
    const QString overallId = overall.id;
    // The two partial dimensions meet at the partition and share one node id, which makes them a
    // chain. With splitMm = 5600 they read 5600 and 4000, adding up to the overall 9600.
    dimension(n(0, 0), n(splitMm, 0), n(0, -500), n(splitMm, -500), splitMm, false).endNodeId
        = QStringLiteral("node-split");
    dimension(n(splitMm, 0), n(9600, 0), n(splitMm, -500), n(9600, -500), 9600 - splitMm, false).startNodeId
        = QStringLiteral("node-split");
    dimension(n(0, 0), n(0, 6800), n(-700, 0), n(-700, 6800), 6800, false);
    // Stops at 4600, the y of the horizontal partition that both storeys have, and not at the full
    // depth of 6800.
    dimension(n(9600, 0), n(9600, 4600), n(10100, 0), n(10100, 4600), 4600, false);

    // An aligned dimension across a corner, measured with the laser and drawn off its anchors.
    const QPointF a = n(cornerMm.x1(), cornerMm.y1());
    const QPointF b = n(cornerMm.x2(), cornerMm.y2());
    const QPointF along = b - a;
    // Rotates the direction by a quarter turn, scales it to length 1 and then to 0.02 of the
    // image. Swapping the ends of cornerMm moves the line to the other side. The ends must differ,
    // because their distance is the divisor.
    const QPointF offset = QPointF(along.y(), -along.x()) / std::hypot(along.x(), along.y()) * 0.02;
    // The value comes from the millimetre line, not from the drawn one: 1000 across and 1000 down
    // gives 1414.2, stored as 1414.
    MeasurementLine &diagonal = sketch.laser(a + offset, b + offset, std::round(cornerMm.length()), kLayerDimensions);
    diagonal.dimensionStartAnchor = sketch.point(a);
    diagonal.dimensionEndAnchor = sketch.point(b);
    diagonal.color = SketchLineColor::teal;
    diagonal.useLayerColor = false;

    // Scale for the areas, taken from the horizontal extent of the building. If 9600 mm covered
    // 0.6 of the image, one unit would be 16000 mm.
    const double mmPerUnit = 9600 / (n(9600, 0).x() - n(0, 0).x());
    for (const auto &[label, room] : rooms) {
        const double inset = 80;
        // Pulls each side in by 80 mm, so a 5600 × 4600 room is outlined as 5440 × 4440. The
        // corners are then listed in order round the rectangle, so the polygon doesn't cross
        // itself.
        const QRectF inner = room.adjusted(inset, inset, -inset, -inset);
        sketch.area(label,
            { n(inner.left(), inner.top()), n(inner.right(), inner.top()), n(inner.right(), inner.bottom()),
                n(inner.left(), inner.bottom()) },
            kLayerAreas, mmPerUnit, overallId);
    }
    for (const PlanLink &link : links)
        sketch.photoLink(n(link.mm.x(), link.mm.y()), link.target->id, link.target->photoName);
    for (const auto &[mm, text] : notes)
        sketch.note(n(mm.x(), mm.y()), text);
    // This marker and the next have fixed positions on both storeys. They fall in the hallway,
    // which spans y 4600 to 6800 on each plan.
    sketch.marker(n(9000, 6300), SketchMarkerSymbol::electricalPanel, QStringLiteral("Omarica"), kLayerNotes);
    sketch.marker(n(6600, 5900), SketchMarkerSymbol::diameter, QStringLiteral("Ø 15 cm"), kLayerNotes,
        SketchMarkerKind::detail, QStringLiteral("Odprtina za dimnik, premer 15 cm."));
    return sketch.build(revision);
}

} // namespace

CaptureSpec groundPlan(
    Timestamp time, const CaptureSpec &living, const CaptureSpec &livingDoor, const CaptureSpec &kitchenPhoto)
{
    const QString id = QStringLiteral("plan-pritlicje");
    FloorPlanScene plan;
    plan.title = QStringLiteral("Stanovanje Trnovo · Pritličje");
    plan.buildingMm = QRectF(0, 0, 9600, 6800);
    plan.walls = outerWalls();
    // The partition at x = 5600 has to agree with the room rectangles, the opening placed on it
    // and the splitMm argument below.
    plan.walls += { { { 5600, 0 }, { 5600, 4600 }, 150 }, { { 0, 4600 }, { 9600, 4600 }, 150 } };
    // Each opening lies on the line of a wall: constant y on horizontal walls, constant x on
    // vertical ones.
    plan.openings = {
        { { 1000, 0 }, { 2600, 0 } },
        { { 3400, 0 }, { 4800, 0 } },
        { { 6600, 0 }, { 8400, 0 } },
        { { 0, 1200 }, { 0, 3000 } },
        { { 5600, 2800 }, { 5600, 3700 }, true, true },
        { { 2000, 4600 }, { 2900, 4600 }, true, false },
        { { 7000, 4600 }, { 7900, 4600 }, true, false },
        { { 8500, 6800 }, { 9500, 6800 }, true, false },
    };
    // The rectangles tile the storey: 5600 + 4000 wide and 4600 + 2200 deep. The hallway's point
    // starts at x = 3400 to stay right of the stairs, which end at 2900.
    plan.rooms = { { QStringLiteral("Dnevna soba"), QRectF(0, 0, 5600, 4600), { 300, 350 } },
        { QStringLiteral("Kuhinja"), QRectF(5600, 0, 4000, 4600), { 5900, 350 } },
        { QStringLiteral("Hodnik"), QRectF(0, 4600, 9600, 2200), { 3400, 4950 } } };
    plan.stairsMm = QRectF(300, 5000, 2600, 1100);
    const QImage image = drawFloorPlan(plan, kPlanSide);

    // The hallway is left out of the room list, so it gets no area. The corner line cuts 1000 mm
    // off each side of the kitchen corner at (9600, 4600).
    const MeasurementDocument document = planSketch(id, time, plan,
        { { QStringLiteral("Dnevna soba"), QRectF(0, 0, 5600, 4600) },
            { QStringLiteral("Kuhinja"), QRectF(5600, 0, 4000, 4600) } },
        5600, QLineF(9600, 3600, 8600, 4600),
        { { { 3600, 1100 }, &living }, { { 4300, 3500 }, &livingDoor }, { { 7600, 1300 }, &kitchenPhoto } },
        { { { 1600, 6450 }, QStringLiteral("Stopnice v nadstropje") },
            { { 7000, 3500 }, QStringLiteral("Prehod brez vrat") } },
        4);

    return { .id = id,
        .spaceId = kPlansSpaceId,
        .folderId = kRootFolderId,
        .floorLevelId = kGroundLevelId,
        .roomName = QStringLiteral("Tlorisi"),
        .photoName = QStringLiteral("Tloris pritličja"),
        .originalFileName = QStringLiteral("tloris-pritlicje.png"),
        .sortOrder = 0,
        .kind = ZorvelCaptureKind::floorPlan,
        .image = image,
        .document = document,
        .createdAt = time };
}

CaptureSpec upperPlan(
    Timestamp time, const CaptureSpec &bath, const CaptureSpec &bedWindow, const CaptureSpec &bedWardrobe)
{
    const QString id = QStringLiteral("plan-nadstropje");
    FloorPlanScene plan;
    plan.title = QStringLiteral("Stanovanje Trnovo · Nadstropje");
    plan.buildingMm = QRectF(0, 0, 9600, 6800);
    plan.walls = outerWalls();
    // The extra 120 mm partition divides the right-hand side into depths of 3000 and 1600, which
    // together reach the wall at y = 4600.
    plan.walls += { { { 5200, 0 }, { 5200, 4600 }, 150 }, { { 0, 4600 }, { 9600, 4600 }, 150 },
        { { 5200, 3000 }, { 9600, 3000 }, 120 } };
    plan.openings = {
        { { 1200, 0 }, { 2800, 0 } },
        { { 3400, 0 }, { 4600, 0 } },
        { { 7000, 0 }, { 7800, 0 } },
        { { 0, 1400 }, { 0, 3000 } },
        { { 9600, 3400 }, { 9600, 4300 } },
        { { 3600, 4600 }, { 4400, 4600 }, true, false },
        { { 5200, 3600 }, { 5200, 4400 }, true, true },
        { { 6200, 3000 }, { 6900, 3000 }, true, false },
    };
    plan.rooms = { { QStringLiteral("Spalnica"), QRectF(0, 0, 5200, 4600), { 300, 350 } },
        { QStringLiteral("Kopalnica"), QRectF(5200, 0, 4400, 3000), { 5500, 350 } },
        { QStringLiteral("Garderoba"), QRectF(5200, 3000, 4400, 1600), { 5500, 3250 } },
        { QStringLiteral("Hodnik"), QRectF(0, 4600, 9600, 2200), { 3400, 4950 } } };
    plan.stairsMm = QRectF(300, 5000, 2600, 1100);
    const QImage image = drawFloorPlan(plan, kPlanSide);

    // Here splitMm is 5200, giving a chain of 5200 and 4400. Only two of the four rooms get an
    // area.
    const MeasurementDocument document = planSketch(id, time, plan,
        { { QStringLiteral("Spalnica"), QRectF(0, 0, 5200, 4600) },
            { QStringLiteral("Kopalnica"), QRectF(5200, 0, 4400, 3000) } },
        5200, QLineF(0, 3600, 1000, 4600),
        { { { 8300, 2300 }, &bath }, { { 2600, 1000 }, &bedWindow }, { { 2700, 3000 }, &bedWardrobe } },
        { { { 8300, 4300 }, QStringLiteral("Garderoba – brez radiatorja") } }, 2);

    return { .id = id,
        .spaceId = kPlansSpaceId,
        .folderId = kRootFolderId,
        .floorLevelId = kUpperLevelId,
        .roomName = QStringLiteral("Tlorisi"),
        .photoName = QStringLiteral("Tloris nadstropja"),
        .originalFileName = QStringLiteral("tloris-nadstropje.png"),
        .sortOrder = 1,
        .kind = ZorvelCaptureKind::floorPlan,
        .image = image,
        .document = document,
        .createdAt = time };
}
