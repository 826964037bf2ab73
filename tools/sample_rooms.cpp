/*
 * Builds the five sample photo captures: a drawn room picture, a measurement sketch on top of it
 * and the metadata around both. Each function sets up a RoomPhotoScene through roomShell, adds
 * openings, blocks and patches, and renders it. It then places lines and markers through the same
 * scene's at(), which is why they sit on the drawn objects. Positions are fractions of the back
 * wall's width and height plus a depth factor, so many recorded lengths can be checked as fraction
 * times wall size. The scene must be complete before it is drawn and stay unchanged while the
 * sketch is made.
 */
#include "tools/sample_content.h"
#include "tools/sample_images.h"
#include "tools/sample_sketch_builder.h"

namespace {

// The layers every photo sketch starts with.
void photoLayers(SketchBuilder &sketch)
{
    // Called on a fresh builder, before any line or marker names one of these layers.
    sketch.layer(kLayerDimensions, QStringLiteral("Dimenzije"), SketchLineColor::blue)
        .layer(kLayerOpenings, QStringLiteral("Odprtine"), SketchLineColor::green, 0.9)
        .layer(
            kLayerInstallations, QStringLiteral("Instalacije"), SketchLineColor::orange, 1, QStringLiteral("#E0702A"))
        .layer(kLayerNotes, QStringLiteral("Opombe"), SketchLineColor::purple, 0.85);
}

std::optional<ZorvelCaptureLocation> trnovo(double northOffset, double eastOffset, Timestamp capturedAt)
{
    // The offsets are in degrees and only spread the photos by a metre or so: 0.000012 of latitude
    // is about 1.3 m. The result always holds a value; it is optional only in type.
    return ZorvelCaptureLocation { .latitude = 46.042271 + northOffset,
        .longitude = 14.503614 + eastOffset,
        .horizontalAccuracyMeters = 4.5,
        .altitudeMeters = 297.0,
        .capturedAt = capturedAt };
}

// A back wall of the given size in millimetres, `widthShare` of the image wide, seen from a
// camera 1.45 m above the floor.
RoomPhotoScene roomShell(double widthMm, double heightMm, double widthShare, double centreX, double eyeShift = 0)
{
    RoomPhotoScene scene;
    const double wallWidth = widthShare;
    // Converts the width share to pixels, applies the real height-to-width ratio, then divides by
    // the image height, so the wall keeps its proportions in a non-square image. For 5600 × 2600
    // mm at a share of 0.6 in a 4:3 picture this gives about 0.371.
    const double wallHeight = widthShare * kPhotoWidth * heightMm / widthMm / kPhotoHeight;
    // The line where floor meets back wall, as a fraction of the image height from the top. It is
    // the same for all rooms; only the top edge moves with the wall height.
    const double bottom = 0.64;
    scene.backWall = QRectF(centreX - wallWidth / 2, bottom - wallHeight, wallWidth, wallHeight);
    // The eye height is scaled like the wall itself: 1450 of 2600 mm on a wall 0.371 high is 0.207
    // above the floor line, so y is about 0.433. Sideways it starts from the image centre, not
    // from centreX, so the wall can be off-centre without moving the eye.
    scene.vanishingPoint = QPointF(0.5 + eyeShift, bottom - wallHeight * 1450.0 / heightMm);
    return scene;
}

// Depth (as a perspective factor) of a point `mm` in front of the back wall, for a camera
// standing `cameraMm` from it.
double depthAt(double mm, double cameraMm)
{
    // Gives 1 at the back wall and grows towards the camera: 500 mm with the camera at 4300 is
    // 4300 / 3800, about 1.13. mm must stay below cameraMm, as the result is infinite at the
    // camera and negative behind it.
    return cameraMm / (cameraMm - mm);
}

} // namespace

CaptureSpec livingRoomWindow(Timestamp time)
{
    const QString id = QStringLiteral("photo-dnevna-soba-okno");
    // The width matches the living room's 5600 mm side on the ground plan. cameraMm feeds only
    // depthAt, so every depth in this function must use the same value to stay consistent.
    const double widthMm = 5600, heightMm = 2600, cameraMm = 4300;
    RoomPhotoScene scene = roomShell(widthMm, heightMm, 0.6, 0.47, -0.02);
    scene.wallColor = QColor(0xEC, 0xE6, 0xDA);
    scene.ceilingColor = QColor(0xF6, 0xF4, 0xEF);
    scene.floorColor = QColor(0xB9, 0x8B, 0x5E);
    scene.floorModule = 0.035;
    // Back-wall openings give their extent as width fractions, side-wall ones as depth factors.
    // The left one runs from 500 to 1300 mm in front of the back wall, the 800 mm measured further
    // down.
    scene.openings = { { RoomPhotoScene::Wall::back, 0.58, 0.86, 0.34, 0.88, false },
        { RoomPhotoScene::Wall::left, depthAt(500, cameraMm), depthAt(1300, cameraMm), 0, 0.79, true } };
    // Each block is a box: left and right, bottom and top as wall fractions, then back and front
    // as depth factors. A back value of 1.0 puts it against the wall.
    scene.blocks = {
        // Sofa: seat, back, arms.
        { 0.08, 0.48, 0, 0.33, 1.0, 1.04, QColor(0x56, 0x68, 0x7C) },
        { 0.08, 0.48, 0, 0.16, 1.04, 1.16, QColor(0x5C, 0x6E, 0x82) },
        { 0.06, 0.09, 0, 0.23, 1.0, 1.17, QColor(0x50, 0x62, 0x76) },
        { 0.47, 0.50, 0, 0.23, 1.0, 1.17, QColor(0x50, 0x62, 0x76) },
        // Coffee table.
        { 0.2, 0.4, 0, 0.16, 1.32, 1.46, QColor(0x7A, 0x56, 0x38) },
        // Radiator under the window.
        { 0.62, 0.82, 0.05, 0.26, 1.0, 1.012, QColor(0xF2, 0xF2, 0xF0), 8 },
    };
    // The second pair is read according to the leading flag: depth factors when true, here 1.22 to
    // 1.62 on the floor, and wall heights when false, here 0.45 to 0.72.
    scene.patches = { { true, 0.12, 0.52, 1.22, 1.62, QColor(0xA8, 0x4A, 0x3E), QColor(0xE2, 0xCF, 0xA8) },
        { false, 0.18, 0.38, 0.45, 0.72, QColor(0x6F, 0x9C, 0xB8), QColor(0x3A, 0x3A, 0x3A) } };
    const QImage image = drawRoomPhoto(scene, kPhotoWidth, kPhotoHeight);

    SketchBuilder sketch(id, time);
    photoLayers(sketch);
    // l runs from left to right and h from floor to ceiling, both 0 to 1 on the back wall; d is
    // the depth factor, with 1 on the wall itself.
    const auto p = [&](double l, double h, double d) { return scene.at(l, h, d); };
    // Ends in the floor corner where the next line starts, and the shared node id ties the two
    // together. Both must keep the same point, p(1, 0, 1), for the joint to look right.
    sketch.laser(p(0, 0, 1), p(1, 0, 1), 5600, kLayerDimensions, 5610).endNodeId = QStringLiteral("node-corner");
    sketch.manual(p(1, 0, 1), p(1, 0, depthAt(1800, cameraMm)), 1800, kLayerDimensions).startNodeId
        = QStringLiteral("node-corner");
    // Drawn at 0.985 instead of 1 so that the line stays visible beside the room's corner edge.
    sketch.laser(p(0.985, 0, 1), p(0.985, 1, 1), 2600, kLayerDimensions).labelOffsetAlong = 0.2;
    // The window covers 0.28 of the 5600 mm wall, 1568 mm, recorded as 1570. The extra fields are
    // set before another line is added, so nothing relies on the reference lasting longer.
    MeasurementLine &window = sketch.manual(p(0.58, 0.30, 1), p(0.86, 0.30, 1), 1570, kLayerOpenings);
    window.isApproximate = true;
    window.pattern = SketchLinePattern::dashed;
    // A line without a value, for a length still to be measured: the window's height from 0.34 to
    // 0.88, drawn just right of its edge at 0.86.
    sketch.pending(p(0.89, 0.34, 1), p(0.89, 0.88, 1), kLayerOpenings);
    sketch.manual(p(0, 0.86, depthAt(500, cameraMm)), p(0, 0.86, depthAt(1300, cameraMm)), 800, kLayerOpenings);
    sketch.marker(
        p(0.53, 0.12, 1), SketchMarkerSymbol::electricalOutlet, QStringLiteral("Vtičnica"), kLayerInstallations);
    // Centred on the radiator block, which spans 0.62 to 0.82, and placed at depth 1.02, just in
    // front of its face at 1.012.
    sketch.marker(p(0.72, 0.16, 1.02), SketchMarkerSymbol::radiator, QStringLiteral("Radiator"), kLayerInstallations);
    // On the left wall at 1400 mm, so 100 mm beyond the near edge of the door, which ends at 1300.
    sketch.marker(p(0, 0.42, depthAt(1400, cameraMm)), SketchMarkerSymbol::lightSwitch, QStringLiteral("Stikalo"),
        kLayerInstallations);
    // h = 1 puts the point on the ceiling. A factor of 1.6 corresponds to 4300 × (1 - 1 / 1.6),
    // roughly 1610 mm in front of the back wall.
    sketch.marker(p(0.5, 1, 1.6), SketchMarkerSymbol::ceilingLight, QStringLiteral("Luč"), kLayerInstallations);
    sketch.marker(p(0.66, 0.95, 1), SketchMarkerSymbol::damage, QStringLiteral("Razpoka"), kLayerNotes,
        SketchMarkerKind::warning, QStringLiteral("Lasna razpoka nad oknom, 40 cm."));
    // No scale or reference line is passed here, unlike for the room areas on the floor plans.
    sketch.area(
        QStringLiteral("Vlaga"), { p(0.87, 0.06, 1), p(0.96, 0.06, 1), p(0.96, 0.2, 1), p(0.87, 0.2, 1) }, kLayerNotes);
    sketch.note(p(0.2, 0.8, 1), QStringLiteral("Višina stropa 2,60 m"));
    sketch.note(p(0.3, 0.02, 2.1), QStringLiteral("Parket – hrast, lepljen"));

    // The sketch is built only here, after its last mark. The kind is not set, so the capture
    // keeps the default, while the floor plans name theirs.
    return { .id = id,
        .spaceId = kLivingSpaceId,
        .folderId = kGroundFolderId,
        .floorLevelId = kGroundLevelId,
        .roomName = QStringLiteral("Dnevna soba"),
        .photoName = QStringLiteral("Dnevna soba – pogled proti oknu"),
        .originalFileName = QStringLiteral("IMG_2041.jpg"),
        .sortOrder = 0,
        .image = image,
        .document = sketch.build(3),
        .createdAt = time,
        .location = trnovo(0.000012, -0.000020, time) };
}

CaptureSpec livingRoomDoor(Timestamp time)
{
    const QString id = QStringLiteral("photo-dnevna-soba-vrata");
    // This view faces a 4600 mm wall, the other side of the same living room on the ground plan,
    // hence the different width and camera distance.
    const double widthMm = 4600, heightMm = 2600, cameraMm = 5000;
    RoomPhotoScene scene = roomShell(widthMm, heightMm, 0.52, 0.52, 0.03);
    scene.wallColor = QColor(0xE9, 0xE4, 0xDA);
    scene.ceilingColor = QColor(0xF6, 0xF4, 0xEF);
    scene.floorColor = QColor(0xB5, 0x88, 0x5A);
    scene.floorModule = 0.042;
    // The door takes 0.2 of the wall, 920 mm, and 0.79 of the height, about 2050 mm. The two
    // opening measurements below record these figures, so they change together.
    scene.openings = { { RoomPhotoScene::Wall::back, 0.12, 0.32, 0, 0.79, true },
        { RoomPhotoScene::Wall::right, depthAt(600, cameraMm), depthAt(2200, cameraMm), 0.34, 0.88, false } };
    scene.blocks = {
        // Shelves and a low cabinet with a television.
        { 0.45, 0.95, 0, 0.2, 1.0, 1.1, QColor(0xEE, 0xEC, 0xE6), 3 },
        { 0.56, 0.84, 0.27, 0.52, 1.02, 1.035, QColor(0x1E, 0x22, 0x28) },
        { 0.0, 0.08, 0, 0.85, 1.0, 1.12, QColor(0x8C, 0x64, 0x42), 1 },
    };
    scene.patches = { { true, 0.3, 0.8, 1.25, 1.7, QColor(0x4E, 0x6A, 0x58), QColor(0xD9, 0xD2, 0xC0) } };
    const QImage image = drawRoomPhoto(scene, kPhotoWidth, kPhotoHeight);

    SketchBuilder sketch(id, time);
    photoLayers(sketch);
    const auto p = [&](double l, double h, double d) { return scene.at(l, h, d); };
    sketch.laser(p(0, 0, 1), p(1, 0, 1), 4600, kLayerDimensions);
    sketch.laser(p(0.12, 0.81, 1), p(0.32, 0.81, 1), 920, kLayerOpenings);
    sketch.manual(p(0.35, 0, 1), p(0.35, 0.79, 1), 2050, kLayerOpenings, MeasurementUnit::millimeter);
    // Runs along the front of the low cabinet at depth 1.1, slightly above its top at 0.2. Width
    // fractions mean the same length at any depth, so 0.5 of 4600 is still 2300.
    sketch.manual(p(0.45, 0.24, 1.1), p(0.95, 0.24, 1.1), 2300, kLayerDimensions).labelScale = 0.8;
    sketch.marker(p(0.38, 0.42, 1), SketchMarkerSymbol::lightSwitch, QStringLiteral("Stikalo"), kLayerInstallations);
    sketch.marker(p(0.9, 0.1, 1), SketchMarkerSymbol::dataOutlet, QStringLiteral("Internet"), kLayerInstallations);
    sketch.marker(p(0.22, 0.5, 1), SketchMarkerSymbol::door, QStringLiteral("Vhod"), kLayerOpenings);
    sketch.marker(p(0.5, 0.9, 1), SketchMarkerSymbol::smokeDetector, QStringLiteral("Javljalnik"), kLayerInstallations);
    sketch.note(p(0.6, 0.7, 1), QStringLiteral("TV stena – dodati 2 vtičnici"));

    return { .id = id,
        .spaceId = kLivingSpaceId,
        .folderId = kGroundFolderId,
        .floorLevelId = kGroundLevelId,
        .roomName = QStringLiteral("Dnevna soba"),
        .photoName = QStringLiteral("Dnevna soba – vhodna vrata"),
        .originalFileName = QStringLiteral("IMG_2042.jpg"),
        .sortOrder = 1,
        .image = image,
        .document = sketch.build(1),
        .createdAt = time,
        .location = trnovo(0.000015, -0.000018, time) };
}

CaptureSpec kitchen(Timestamp time)
{
    const QString id = QStringLiteral("photo-kuhinja");
    const double widthMm = 4000, heightMm = 2600, cameraMm = 4000;
    RoomPhotoScene scene = roomShell(widthMm, heightMm, 0.5, 0.5);
    scene.wallColor = QColor(0xF0, 0xEE, 0xE8);
    scene.ceilingColor = QColor(0xF7, 0xF6, 0xF2);
    scene.floorColor = QColor(0xC9, 0xC3, 0xB8);
    // Rooms that don't set the floor kind keep the scene's default. With tiles the module is 0.1
    // or 0.15, against 0.03 to 0.042 elsewhere.
    scene.floor = RoomPhotoScene::Floor::tiles;
    scene.floorModule = 0.15;
    scene.openings = { { RoomPhotoScene::Wall::back, 0.7, 0.92, 0.42, 0.86, false },
        { RoomPhotoScene::Wall::left, depthAt(900, cameraMm), depthAt(1700, cameraMm), 0, 0.79, true } };
    // Fills the wall from the worktop's top at 0.35 to 0.54, just below the wall cupboards that
    // begin at 0.58.
    scene.patches = { { false, 0.0, 0.66, 0.35, 0.54, QColor(0xD6, 0xE4, 0xE8), QColor(0xB9, 0xCB, 0xD1) } };
    // The worktop reaches 0.01 further right and slightly further forward than the base cupboards,
    // so it overhangs them. The block set into it tops out at 0.352, just clear of the surface at
    // 0.35.
    scene.blocks = {
        { 0.0, 0.66, 0, 0.33, 1.0, 1.15, QColor(0x4F, 0x6D, 0x7A), 5 },
        { 0.0, 0.67, 0.33, 0.35, 1.0, 1.16, QColor(0xD9, 0xD4, 0xCA) },
        { 0.34, 0.5, 0.33, 0.352, 1.02, 1.12, QColor(0xB8, 0xBC, 0xC0), 0, true },
        { 0.0, 0.55, 0.58, 0.86, 1.0, 1.09, QColor(0x52, 0x70, 0x7D), 4 },
        { 0.78, 1.0, 0, 0.72, 1.0, 1.16, QColor(0xE6, 0xE8, 0xEA), 1 },
    };
    const QImage image = drawRoomPhoto(scene, kPhotoWidth, kPhotoHeight);

    SketchBuilder sketch(id, time);
    photoLayers(sketch);
    const auto p = [&](double l, double h, double d) { return scene.at(l, h, d); };
    // Two separate readings of one worktop: 2700 by laser along the front near the floor, and 2680
    // by hand on the wall, which is exactly 0.67 of 4000. The second label is shifted along its
    // line by a negative offset.
    sketch.laser(p(0, 0.02, 1.16), p(0.67, 0.02, 1.16), 2700, kLayerDimensions);
    sketch.manual(p(0, 0.37, 1.0), p(0.67, 0.37, 1.0), 2680, kLayerDimensions, MeasurementUnit::millimeter)
        .labelOffsetAlong
        = -0.25;
    // Worktop height: 0.35 of 2600 is 910. The line stands just past the worktop's end at 0.67 and
    // in front of its edge at 1.16, so it doesn't run across the cupboards.
    sketch.laser(p(0.68, 0, 1.17), p(0.68, 0.35, 1.17), 910, kLayerDimensions).pattern = SketchLinePattern::dashed;
    sketch.manual(p(0.7, 0.4, 1), p(0.92, 0.4, 1), 900, kLayerOpenings);
    sketch.pending(p(0.95, 0.42, 1), p(0.95, 0.86, 1), kLayerOpenings);
    sketch.marker(
        p(0.42, 0.31, 1.14), SketchMarkerSymbol::waterConnection, QStringLiteral("Voda"), kLayerInstallations);
    sketch.marker(p(0.5, 0.08, 1.16), SketchMarkerSymbol::valve, QStringLiteral("Ventil"), kLayerInstallations);
    sketch.marker(
        p(0.08, 0.47, 1), SketchMarkerSymbol::electricalOutlet, QStringLiteral("Vtičnice 3×"), kLayerInstallations);
    sketch.marker(p(0.6, 0.92, 1), SketchMarkerSymbol::ventilation, QStringLiteral("Napa"), kLayerInstallations);
    // Depth 1.09 is the front face of the wall cupboards, so the marker sits on their doors and
    // not on the wall behind.
    sketch.marker(p(0.42, 0.78, 1.09), SketchMarkerSymbol::note, QStringLiteral("Omarice"), kLayerNotes,
        SketchMarkerKind::detail, QStringLiteral("Zgornje omarice ostanejo, zamenjati fronte."));
    sketch.note(p(0.18, 0.05, 1.9), QStringLiteral("Ploščice 30 × 30"));

    return { .id = id,
        .spaceId = kKitchenSpaceId,
        .folderId = kGroundFolderId,
        .floorLevelId = kGroundLevelId,
        .roomName = QStringLiteral("Kuhinja"),
        .photoName = QStringLiteral("Kuhinja – delovni pult"),
        .originalFileName = QStringLiteral("IMG_2047.jpg"),
        .sortOrder = 0,
        .image = image,
        .document = sketch.build(2),
        .createdAt = time,
        .location = trnovo(0.000009, 0.000025, time) };
}

CaptureSpec bathroom(Timestamp time)
{
    const QString id = QStringLiteral("photo-kopalnica");
    // The ceiling is 2500 mm here, not 2600 as in the other rooms, so height fractions convert
    // differently.
    const double widthMm = 3000, heightMm = 2500, cameraMm = 4000;
    RoomPhotoScene scene = roomShell(widthMm, heightMm, 0.46, 0.49, -0.01);
    scene.wallColor = QColor(0xE4, 0xEA, 0xEC);
    scene.ceilingColor = QColor(0xF5, 0xF6, 0xF6);
    scene.floorColor = QColor(0x8E, 0x96, 0x9C);
    scene.floor = RoomPhotoScene::Floor::tiles;
    scene.floorModule = 0.1;
    // The tiles end at 0.6 of 2500, 1500 mm. The height line, the dashed helper line and the note
    // about tile height below all depend on this value.
    scene.wallTilesTop = 0.6;
    scene.openings = { { RoomPhotoScene::Wall::back, 0.68, 0.9, 0.64, 0.9, false },
        { RoomPhotoScene::Wall::left, depthAt(1000, cameraMm), depthAt(1700, cameraMm), 0, 0.8, true } };
    scene.patches = { { false, 0.74, 0.96, 0.36, 0.56, QColor(0xCF, 0xDD, 0xE6), QColor(0x9A, 0xA4, 0xAA) } };
    // The basin spans 0.74 to 0.96 and its cabinet 0.76 to 0.94, an overhang of 60 mm on each
    // side. The patch above uses the basin's width so that the two line up.
    scene.blocks = {
        { 0.0, 0.56, 0, 0.22, 1.0, 1.3, QColor(0xF8, 0xF8, 0xF6), 0, true },
        { 0.74, 0.96, 0.3, 0.34, 1.0, 1.1, QColor(0xF6, 0xF6, 0xF4), 0, true },
        { 0.76, 0.94, 0.0, 0.3, 1.0, 1.08, QColor(0x6B, 0x7F, 0x8C), 2 },
    };
    const QImage image = drawRoomPhoto(scene, kPhotoWidth, kPhotoHeight);

    SketchBuilder sketch(id, time);
    photoLayers(sketch);
    // An extra layer that only this photo has, added before the helper line that is placed on it.
    sketch.layer(kLayerHelpers, QStringLiteral("Pomožne črte"), SketchLineColor::gray, 0.6, std::nullopt, false);
    const auto p = [&](double l, double h, double d) { return scene.at(l, h, d); };
    sketch.laser(p(0, 0.24, 1.3), p(0.56, 0.24, 1.3), 1700, kLayerDimensions);
    // The room width is drawn near the ceiling because the bath fills the floor edge from 0 to
    // 0.56 and the basin cabinet stands there too.
    sketch.laser(p(0, 0.985, 1), p(1, 0.985, 1), 3000, kLayerDimensions);
    sketch.manual(p(0.98, 0, 1), p(0.98, 0.6, 1), 1500, kLayerDimensions);
    // Just under the window's lower edge at 0.64; 0.22 of 3000 gives the 660.
    sketch.manual(p(0.68, 0.62, 1), p(0.9, 0.62, 1), 660, kLayerOpenings);
    MeasurementLine &helper = sketch.manual(p(0, 0.6, 1), p(1, 0.6, 1), 3000, kLayerHelpers);
    helper.pattern = SketchLinePattern::dashed;
    sketch.marker(p(0.5, 0.05, 1.9), SketchMarkerSymbol::floorDrain, QStringLiteral("Odtok"), kLayerInstallations);
    // The centre of the basin's front face: halfway between 0.74 and 0.96, halfway between 0.3 and
    // 0.34, at depth 1.1.
    sketch.marker(
        p(0.85, 0.32, 1.1), SketchMarkerSymbol::waterConnection, QStringLiteral("Umivalnik"), kLayerInstallations);
    sketch.marker(p(0.62, 0.5, 1), SketchMarkerSymbol::thermostat, QStringLiteral("Termostat"), kLayerInstallations);
    sketch.marker(p(0.45, 0.9, 1), SketchMarkerSymbol::ventilation, QStringLiteral("Odvod zraka"), kLayerInstallations);
    sketch.marker(p(0.25, 0.5, 1), SketchMarkerSymbol::damage, QStringLiteral("Fuge"), kLayerNotes,
        SketchMarkerKind::warning, QStringLiteral("Fuge ob kadi so razpokane – zatesniti s silikonom."));
    sketch.note(p(0.1, 0.75, 1), QStringLiteral("Ploščice do višine 1,50 m"));

    return { .id = id,
        .spaceId = kBathroomSpaceId,
        .folderId = kUpperFolderId,
        .floorLevelId = kUpperLevelId,
        .roomName = QStringLiteral("Kopalnica"),
        .photoName = QStringLiteral("Kopalnica – kad in umivalnik"),
        .originalFileName = QStringLiteral("IMG_2055.jpg"),
        .sortOrder = 0,
        .image = image,
        .document = sketch.build(2),
        .createdAt = time,
        .location = trnovo(0.000011, 0.000007, time) };
}

CaptureSpec bedroomWindow(Timestamp time)
{
    const QString id = QStringLiteral("photo-spalnica-okno");
    // The 5200 mm width is the bedroom's long side on the upper plan; the wardrobe view below
    // faces its 4600 mm side.
    const double widthMm = 5200, heightMm = 2600, cameraMm = 4400;
    RoomPhotoScene scene = roomShell(widthMm, heightMm, 0.56, 0.5, 0.02);
    scene.wallColor = QColor(0xDD, 0xE3, 0xE8);
    scene.ceilingColor = QColor(0xF5, 0xF5, 0xF3);
    scene.floorColor = QColor(0xC2, 0x9A, 0x6C);
    scene.floorModule = 0.03;
    scene.openings
        = { { RoomPhotoScene::Wall::right, depthAt(500, cameraMm), depthAt(1500, cameraMm), 0.32, 0.88, false },
              { RoomPhotoScene::Wall::left, depthAt(1000, cameraMm), depthAt(1600, cameraMm), 0, 0.79, true } };
    // The bed starts at depth 1.02, where the headboard ends, and the two night tables mirror each
    // other about the middle at 0.5. The cover's top at 0.19 lies just above the mattress at 0.18,
    // so it isn't hidden inside it.
    scene.blocks = {
        // Headboard, bed, pillows, night tables.
        { 0.3, 0.7, 0, 0.42, 1.0, 1.02, QColor(0x6A, 0x55, 0x46) },
        { 0.3, 0.7, 0, 0.18, 1.02, 1.5, QColor(0xE9, 0xE6, 0xE0) },
        { 0.33, 0.48, 0.18, 0.24, 1.03, 1.1, QColor(0xF6, 0xF5, 0xF2) },
        { 0.52, 0.67, 0.18, 0.24, 1.03, 1.1, QColor(0xF6, 0xF5, 0xF2) },
        { 0.3, 0.7, 0.13, 0.19, 1.2, 1.5, QColor(0x7E, 0x93, 0xA8) },
        { 0.18, 0.27, 0, 0.2, 1.0, 1.08, QColor(0x8A, 0x6A, 0x50), 1 },
        { 0.73, 0.82, 0, 0.2, 1.0, 1.08, QColor(0x8A, 0x6A, 0x50), 1 },
    };
    scene.patches = { { false, 0.4, 0.6, 0.55, 0.75, QColor(0xC9, 0xB2, 0x8F), QColor(0x4A, 0x40, 0x36) } };
    const QImage image = drawRoomPhoto(scene, kPhotoWidth, kPhotoHeight);

    SketchBuilder sketch(id, time);
    photoLayers(sketch);
    const auto p = [&](double l, double h, double d) { return scene.at(l, h, d); };
    // Joined to the next line in the right-hand floor corner through a shared node id. The second
    // line runs along the side wall to 1800 mm, a depth factor of 4400 / 2600, about 1.69.
    sketch.laser(p(0, 0, 1), p(1, 0, 1), 5200, kLayerDimensions).endNodeId = QStringLiteral("node-bed-corner");
    sketch.laser(p(1, 0, 1), p(1, 0, depthAt(1800, cameraMm)), 1800, kLayerDimensions).startNodeId
        = QStringLiteral("node-bed-corner");
    sketch.manual(p(0.3, 0.44, 1), p(0.7, 0.44, 1), 1600, kLayerDimensions);
    // The window is on the right wall, so l stays 1 and only depth varies: 1500 - 500 gives 1000
    // mm. The pending height line below stands 150 mm past the window's near edge.
    sketch.manual(p(1, 0.3, depthAt(500, cameraMm)), p(1, 0.3, depthAt(1500, cameraMm)), 1000, kLayerOpenings);
    sketch.pending(p(1, 0.32, depthAt(1650, cameraMm)), p(1, 0.88, depthAt(1650, cameraMm)), kLayerOpenings);
    sketch.marker(
        p(0.2, 0.3, 1), SketchMarkerSymbol::electricalOutlet, QStringLiteral("Vtičnica"), kLayerInstallations);
    sketch.marker(
        p(0.78, 0.3, 1), SketchMarkerSymbol::electricalOutlet, QStringLiteral("Vtičnica"), kLayerInstallations);
    // 1000 mm is the middle of the window. The midpoint has to be taken in millimetres before
    // depthAt: that gives about 1.29, while averaging the two edge factors would give about 1.32
    // and land off-centre.
    sketch.marker(p(1, 0.15, depthAt(1000, cameraMm)), SketchMarkerSymbol::radiator, QStringLiteral("Radiator"),
        kLayerInstallations);
    sketch.marker(
        p(1, 0.6, depthAt(1000, cameraMm)), SketchMarkerSymbol::window, QStringLiteral("Okno"), kLayerOpenings);
    sketch.marker(p(0.5, 0.85, 1), SketchMarkerSymbol::note, QStringLiteral("Barva"), kLayerNotes,
        SketchMarkerKind::point, QStringLiteral("Stene prepleskati v svetlo sivo (RAL 7035)."));
    sketch.note(p(0.05, 0.9, 1), QStringLiteral("Višina stropa 2,60 m"));

    return { .id = id,
        .spaceId = kBedroomSpaceId,
        .folderId = kUpperFolderId,
        .floorLevelId = kUpperLevelId,
        .roomName = QStringLiteral("Spalnica"),
        .photoName = QStringLiteral("Spalnica – postelja in okno"),
        .originalFileName = QStringLiteral("IMG_2061.jpg"),
        .sortOrder = 0,
        .image = image,
        .document = sketch.build(1),
        .createdAt = time,
        .location = trnovo(0.000004, -0.000011, time) };
}

CaptureSpec bedroomWardrobe(Timestamp time)
{
    const QString id = QStringLiteral("photo-spalnica-omara");
    const double widthMm = 4600, heightMm = 2600, cameraMm = 5200;
    RoomPhotoScene scene = roomShell(widthMm, heightMm, 0.5, 0.5, -0.03);
    scene.wallColor = QColor(0xDD, 0xE3, 0xE8);
    scene.ceilingColor = QColor(0xF5, 0xF5, 0xF3);
    scene.floorColor = QColor(0xC2, 0x9A, 0x6C);
    scene.floorModule = 0.034;
    scene.openings
        = { { RoomPhotoScene::Wall::left, depthAt(600, cameraMm), depthAt(2200, cameraMm), 0.32, 0.88, false } };
    // The wardrobe is 0.7 of 4600 wide and 0.9 of 2600 high, the 3220 and 2340 mm measured below.
    // Its front at 1.14 is close to depthAt(600, 5200), about 1.13, in line with the 600 mm depth.
    scene.blocks = {
        { 0.05, 0.75, 0, 0.9, 1.0, 1.14, QColor(0xEE, 0xEA, 0xE2), 4 },
        { 0.8, 0.98, 0, 0.3, 1.0, 1.2, QColor(0x8A, 0x6A, 0x50), 2 },
    };
    scene.patches = { { true, 0.2, 0.8, 1.35, 1.9, QColor(0xB8, 0xAE, 0x9E), QColor(0x8C, 0x82, 0x72) } };
    const QImage image = drawRoomPhoto(scene, kPhotoWidth, kPhotoHeight);

    SketchBuilder sketch(id, time);
    photoLayers(sketch);
    const auto p = [&](double l, double h, double d) { return scene.at(l, h, d); };
    // The wardrobe lines are placed at depth 1.14, on its front plane, but 0.02 outside its edges,
    // so they frame the block without covering it.
    sketch.laser(p(0.05, 0.92, 1.14), p(0.75, 0.92, 1.14), 3220, kLayerDimensions);
    sketch.laser(p(0.77, 0, 1.14), p(0.77, 0.9, 1.14), 2340, kLayerDimensions);
    // Runs from the wall to the wardrobe's front at floor level, so only the depth factor changes
    // between its ends.
    sketch.manual(p(0.03, 0, 1.0), p(0.03, 0, 1.14), 600, kLayerDimensions, MeasurementUnit::millimeter);
    sketch.marker(p(0.9, 0.4, 1), SketchMarkerSymbol::lightSwitch, QStringLiteral("Stikalo"), kLayerInstallations);
    sketch.marker(p(0.4, 0.95, 1), SketchMarkerSymbol::damage, QStringLiteral("Madež"), kLayerNotes,
        SketchMarkerKind::warning, QStringLiteral("Madež od zamakanja na stropu – preveriti streho."));
    // Traces the wardrobe's front face corner by corner, so these values have to follow the first
    // block above.
    sketch.area(QStringLiteral("Omara"), { p(0.05, 0, 1.14), p(0.75, 0, 1.14), p(0.75, 0.9, 1.14), p(0.05, 0.9, 1.14) },
        kLayerNotes);
    sketch.note(p(0.2, 0.5, 1.14), QStringLiteral("Vgradna omara ostane"));

    return { .id = id,
        .spaceId = kBedroomSpaceId,
        .folderId = kUpperFolderId,
        .floorLevelId = kUpperLevelId,
        .roomName = QStringLiteral("Spalnica"),
        .photoName = QStringLiteral("Spalnica – vgradna omara"),
        .originalFileName = QStringLiteral("IMG_2063.jpg"),
        .sortOrder = 1,
        .image = image,
        .document = sketch.build(1),
        .createdAt = time,
        .location = trnovo(0.000002, -0.000013, time) };
}
Timestamp sampleTime(const char *iso)
{
    // A malformed string yields an empty optional. It has to be checked before it is dereferenced,
    // so a bad time stops with an exception instead of producing a capture with a meaningless
    // date.
    const std::optional<Timestamp> parsed = Timestamp::parseIso8601(QString::fromLatin1(iso));
    if (!parsed)
        throw std::logic_error("bad time");
    return *parsed;
}
