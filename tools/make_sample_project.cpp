// Writes the sample project "Stanovanje Trnovo" that the viewer opens when started without
// arguments: two floor levels, their floor plans and six room photos, all drawn here, with
// sketches that use layers, measured and pending lines, laser values, areas, markers, photo
// links and notes. The output is the same on every run.
//
//   zorvel-make-sample [output.zorvel]    (default: samples/sample-project.zorvel)

#include "contract/measurement_document.h"
#include "contract/viewer_build_info.h"
#include "contract/zorvel_capture.h"
#include "contract/zorvel_folder.h"
#include "contract/zorvel_project.h"
#include "contract/zorvel_space.h"
#include "resources/bundled_fonts.h"
#include "src/package/zorvel_package_format.h"
#include "tools/sample_images.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageWriter>
#include <QLineF>
#include <QSaveFile>

#include <zip.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace {

using Json = nlohmann::ordered_json;

const QString kProjectId = QStringLiteral("4b7d2f9e-1c3a-4e8b-9f61-7a2d5c0e8b13");
const QString kRootFolderId = QStringLiteral("folder-trnovo");
const QString kGroundFolderId = QStringLiteral("folder-pritlicje");
const QString kUpperFolderId = QStringLiteral("folder-nadstropje");
const QString kGroundLevelId = QStringLiteral("level-pritlicje");
const QString kUpperLevelId = QStringLiteral("level-nadstropje");
const QString kPlansSpaceId = QStringLiteral("space-tlorisi");
const QString kLivingSpaceId = QStringLiteral("space-dnevna-soba");
const QString kKitchenSpaceId = QStringLiteral("space-kuhinja");
const QString kBathroomSpaceId = QStringLiteral("space-kopalnica");
const QString kBedroomSpaceId = QStringLiteral("space-spalnica");

const QString kLayerDimensions = QStringLiteral("layer-dimensions");
const QString kLayerOpenings = QStringLiteral("layer-openings");
const QString kLayerInstallations = QStringLiteral("layer-installations");
const QString kLayerNotes = QStringLiteral("layer-notes");
const QString kLayerLinks = QStringLiteral("layer-photo-links");
const QString kLayerAreas = QStringLiteral("layer-areas");
const QString kLayerHelpers = QStringLiteral("layer-helpers");

constexpr int kPhotoWidth = 1600;
constexpr int kPhotoHeight = 1200;
constexpr int kPlanSide = 1800;

Timestamp at(const char *iso)
{
    const std::optional<Timestamp> parsed = Timestamp::parseIso8601(QString::fromLatin1(iso));
    if (!parsed)
        throw std::logic_error("bad time");
    return *parsed;
}

std::string utf8(const QString &text)
{
    return text.toStdString();
}

// The capture whose sketch is being built, named when one of its points is misplaced.
QString g_sketchInProgress;

// A sketch point; every place the sketches name must lie inside the image.
NormalizedPoint point(QPointF p)
{
    if (!(p.x() >= 0 && p.x() <= 1 && p.y() >= 0 && p.y() <= 1))
        throw std::logic_error(QStringLiteral("%1: point (%2, %3) is outside the image")
                                   .arg(g_sketchInProgress)
                                   .arg(p.x())
                                   .arg(p.y())
                                   .toStdString());
    return {p.x(), p.y()};
}

// The measured device behind the laser values.
MeasurementDeviceMetadata laserMeter()
{
    return {.kind = MeasurementDeviceKind::laserDistanceMeter,
            .manufacturer = QStringLiteral("Dalmer"),
            .model = QStringLiteral("LD 60 BT"),
            .transport = MeasurementDeviceTransport::bleGatt};
}

// Builds one capture's sketch; element ids are made unique by a running number.
class SketchBuilder
{
public:
    SketchBuilder(QString captureId, Timestamp updatedAt) : m_captureId(std::move(captureId)), m_time(updatedAt)
    {
        g_sketchInProgress = m_captureId;
    }

    SketchBuilder &layer(const QString &id, const QString &name, SketchLineColor color, double opacity = 1,
                         std::optional<QString> customColor = std::nullopt, bool visible = true, bool locked = false)
    {
        m_layers.append(SketchLayer{.id = id,
                                    .name = name,
                                    .color = color,
                                    .customColorHex = customColor,
                                    .isVisible = visible,
                                    .isLocked = locked,
                                    .opacity = opacity});
        return *this;
    }

    // A line measured by hand.
    MeasurementLine &manual(QPointF start, QPointF end, double valueMm, const QString &layerId,
                            MeasurementUnit unit = MeasurementUnit::centimeter)
    {
        MeasurementLine line = base(start, end, layerId);
        line.valueMm = valueMm;
        line.displayUnit = unit;
        line.source = MeasurementSource::manual;
        line.history.append(MeasurementAuditEntry{.occurredAt = m_time,
                                                  .action = MeasurementAuditAction::assigned,
                                                  .valueMm = valueMm,
                                                  .displayUnit = unit,
                                                  .source = MeasurementSource::manual,
                                                  .inputLabel = QStringLiteral("Ročni vnos")});
        m_lines.append(line);
        return m_lines.last();
    }

    // A line taken with the laser meter; with `previousMm` it first had a value typed by hand.
    MeasurementLine &laser(QPointF start, QPointF end, double valueMm, const QString &layerId,
                           std::optional<double> previousMm = std::nullopt)
    {
        MeasurementLine line = base(start, end, layerId);
        line.valueMm = valueMm;
        line.displayUnit = MeasurementUnit::millimeter;
        line.source = MeasurementSource::bluetooth;
        line.laserReference = MeasurementLaserReference::rear;
        if (previousMm) {
            line.history.append(MeasurementAuditEntry{.occurredAt = Timestamp::fromMicrosecondsSinceEpoch(
                                                          m_time.microsecondsSinceEpoch() - 600'000'000),
                                                      .action = MeasurementAuditAction::assigned,
                                                      .valueMm = *previousMm,
                                                      .displayUnit = MeasurementUnit::centimeter,
                                                      .source = MeasurementSource::manual,
                                                      .inputLabel = QStringLiteral("Ročni vnos")});
        }
        line.history.append(MeasurementAuditEntry{
            .occurredAt = m_time,
            .action = previousMm ? MeasurementAuditAction::changed : MeasurementAuditAction::assigned,
            .previousValueMm = previousMm,
            .previousDisplayUnit = previousMm ? std::optional(MeasurementUnit::centimeter) : std::nullopt,
            .previousSource = previousMm ? std::optional(MeasurementSource::manual) : std::nullopt,
            .valueMm = valueMm,
            .displayUnit = MeasurementUnit::millimeter,
            .source = MeasurementSource::bluetooth,
            .inputLabel = QStringLiteral("Laserski merilnik"),
            .device = laserMeter()});
        m_lines.append(line);
        return m_lines.last();
    }

    // A line still waiting for its value.
    MeasurementLine &pending(QPointF start, QPointF end, const QString &layerId)
    {
        MeasurementLine line = base(start, end, layerId);
        line.color = SketchLineColor::amber;
        line.useLayerColor = false;
        m_lines.append(line);
        return m_lines.last();
    }

    void marker(QPointF position, SketchMarkerSymbol symbol, const QString &label, const QString &layerId,
                SketchMarkerKind kind = SketchMarkerKind::point, const QString &note = {})
    {
        m_markers.append(SketchMarker{.id = nextId(u"marker"),
                                      .position = point(position),
                                      .label = label,
                                      .note = note,
                                      .kind = kind,
                                      .symbol = symbol,
                                      .layerId = layerId});
    }

    void photoLink(QPointF position, const QString &targetCaptureId, const QString &label)
    {
        m_markers.append(SketchMarker{.id = nextId(u"link"),
                                      .position = point(position),
                                      .label = label,
                                      .kind = SketchMarkerKind::detail,
                                      .symbol = SketchMarkerSymbol::photoLink,
                                      .targetCaptureId = targetCaptureId,
                                      .layerId = kLayerLinks});
    }

    void note(QPointF position, const QString &text, const QString &layerId = kLayerNotes)
    {
        m_notes.append(SketchTextNote{.id = nextId(u"note"), .position = point(position), .text = text, .layerId = layerId});
    }

    void area(const QString &label, const QList<QPointF> &corners, const QString &layerId,
              std::optional<double> scaleMmPerUnit = std::nullopt, std::optional<QString> referenceLineId = std::nullopt)
    {
        QList<NormalizedPoint> points;
        for (const QPointF &corner : corners)
            points.append(point(corner));
        m_areas.append(SketchArea{.id = nextId(u"area"),
                                  .label = label,
                                  .points = points,
                                  .scaleMmPerNormalizedUnit = scaleMmPerUnit,
                                  .referenceLineId = referenceLineId,
                                  .layerId = layerId});
    }

    MeasurementDocument build(qint64 revision) const
    {
        MeasurementDocument document = MeasurementDocument::create(m_captureId, revision, m_time);
        document.lines = m_lines;
        document.textNotes = m_notes;
        document.markers = m_markers;
        document.areas = m_areas;
        document.layers = m_layers;
        document.activeLayerId = kLayerDimensions;
        document.validate();
        return document;
    }

private:
    QString nextId(QStringView kind)
    {
        return QStringLiteral("%1-%2").arg(kind).arg(++m_counter);
    }

    MeasurementLine base(QPointF start, QPointF end, const QString &layerId)
    {
        MeasurementLine line;
        line.id = nextId(u"line");
        line.start = point(start);
        line.end = point(end);
        line.layerId = layerId;
        line.useLayerColor = true;
        return line;
    }

    QString m_captureId;
    Timestamp m_time;
    int m_counter = 0;
    QList<SketchLayer> m_layers;
    QList<MeasurementLine> m_lines;
    QList<SketchTextNote> m_notes;
    QList<SketchMarker> m_markers;
    QList<SketchArea> m_areas;
};

// The layers every photo sketch starts with.
void photoLayers(SketchBuilder &sketch)
{
    sketch.layer(kLayerDimensions, QStringLiteral("Dimenzije"), SketchLineColor::blue)
        .layer(kLayerOpenings, QStringLiteral("Odprtine"), SketchLineColor::green, 0.9)
        .layer(kLayerInstallations, QStringLiteral("Instalacije"), SketchLineColor::orange, 1,
               QStringLiteral("#E0702A"))
        .layer(kLayerNotes, QStringLiteral("Opombe"), SketchLineColor::purple, 0.85);
}

struct CaptureSpec
{
    QString id;
    QString spaceId;
    QString folderId;
    QString floorLevelId;
    QString roomName;
    QString photoName;
    QString originalFileName;
    qint64 sortOrder = 0;
    ZorvelCaptureKind kind = ZorvelCaptureKind::photo;
    QImage image;
    MeasurementDocument document;
    Timestamp createdAt;
    std::optional<ZorvelCaptureLocation> location;
};

QByteArray encode(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (qstrcmp(format, "jpg") == 0) {
        writer.setQuality(85);
        writer.setOptimizedWrite(true);
    }
    if (!writer.write(image))
        throw std::runtime_error("cannot encode " + writer.errorString().toStdString());
    return bytes;
}

std::optional<ZorvelCaptureLocation> trnovo(double northOffset, double eastOffset, Timestamp capturedAt)
{
    return ZorvelCaptureLocation{.latitude = 46.042271 + northOffset,
                                 .longitude = 14.503614 + eastOffset,
                                 .horizontalAccuracyMeters = 4.5,
                                 .altitudeMeters = 297.0,
                                 .capturedAt = capturedAt};
}

// ---- Room photos ----------------------------------------------------------------------------

// A back wall of the given size in millimetres, `widthShare` of the image wide, seen from a
// camera 1.45 m above the floor.
RoomPhotoScene roomShell(double widthMm, double heightMm, double widthShare, double centreX, double eyeShift = 0)
{
    RoomPhotoScene scene;
    const double wallWidth = widthShare;
    const double wallHeight = widthShare * kPhotoWidth * heightMm / widthMm / kPhotoHeight;
    const double bottom = 0.64;
    scene.backWall = QRectF(centreX - wallWidth / 2, bottom - wallHeight, wallWidth, wallHeight);
    scene.vanishingPoint = QPointF(0.5 + eyeShift, bottom - wallHeight * 1450.0 / heightMm);
    return scene;
}

// Depth (as a perspective factor) of a point `mm` in front of the back wall, for a camera
// standing `cameraMm` from it.
double depthAt(double mm, double cameraMm)
{
    return cameraMm / (cameraMm - mm);
}

CaptureSpec livingRoomWindow(Timestamp time)
{
    const QString id = QStringLiteral("photo-dnevna-soba-okno");
    const double widthMm = 5600, heightMm = 2600, cameraMm = 4300;
    RoomPhotoScene scene = roomShell(widthMm, heightMm, 0.6, 0.47, -0.02);
    scene.wallColor = QColor(0xEC, 0xE6, 0xDA);
    scene.ceilingColor = QColor(0xF6, 0xF4, 0xEF);
    scene.floorColor = QColor(0xB9, 0x8B, 0x5E);
    scene.floorModule = 0.035;
    scene.openings = {{RoomPhotoScene::Wall::back, 0.58, 0.86, 0.34, 0.88, false},
                      {RoomPhotoScene::Wall::left, depthAt(500, cameraMm), depthAt(1300, cameraMm), 0, 0.79, true}};
    scene.blocks = {
        // Sofa: seat, back, arms.
        {0.08, 0.48, 0, 0.33, 1.0, 1.04, QColor(0x56, 0x68, 0x7C)},
        {0.08, 0.48, 0, 0.16, 1.04, 1.16, QColor(0x5C, 0x6E, 0x82)},
        {0.06, 0.09, 0, 0.23, 1.0, 1.17, QColor(0x50, 0x62, 0x76)},
        {0.47, 0.50, 0, 0.23, 1.0, 1.17, QColor(0x50, 0x62, 0x76)},
        // Coffee table.
        {0.2, 0.4, 0, 0.16, 1.32, 1.46, QColor(0x7A, 0x56, 0x38)},
        // Radiator under the window.
        {0.62, 0.82, 0.05, 0.26, 1.0, 1.012, QColor(0xF2, 0xF2, 0xF0), 8},
    };
    scene.patches = {{true, 0.12, 0.52, 1.22, 1.62, QColor(0xA8, 0x4A, 0x3E), QColor(0xE2, 0xCF, 0xA8)},
                     {false, 0.18, 0.38, 0.45, 0.72, QColor(0x6F, 0x9C, 0xB8), QColor(0x3A, 0x3A, 0x3A)}};
    const QImage image = drawRoomPhoto(scene, kPhotoWidth, kPhotoHeight);

    SketchBuilder sketch(id, time);
    photoLayers(sketch);
    const auto p = [&](double l, double h, double d) { return scene.at(l, h, d); };
    sketch.laser(p(0, 0, 1), p(1, 0, 1), 5600, kLayerDimensions, 5610).endNodeId = QStringLiteral("node-corner");
    sketch.manual(p(1, 0, 1), p(1, 0, depthAt(1800, cameraMm)), 1800, kLayerDimensions).startNodeId =
        QStringLiteral("node-corner");
    sketch.laser(p(0.985, 0, 1), p(0.985, 1, 1), 2600, kLayerDimensions).labelOffsetAlong = 0.2;
    MeasurementLine &window = sketch.manual(p(0.58, 0.30, 1), p(0.86, 0.30, 1), 1570, kLayerOpenings);
    window.isApproximate = true;
    window.pattern = SketchLinePattern::dashed;
    sketch.pending(p(0.89, 0.34, 1), p(0.89, 0.88, 1), kLayerOpenings);
    sketch.manual(p(0, 0.86, depthAt(500, cameraMm)), p(0, 0.86, depthAt(1300, cameraMm)), 800, kLayerOpenings);
    sketch.marker(p(0.53, 0.12, 1), SketchMarkerSymbol::electricalOutlet, QStringLiteral("Vtičnica"), kLayerInstallations);
    sketch.marker(p(0.72, 0.16, 1.02), SketchMarkerSymbol::radiator, QStringLiteral("Radiator"), kLayerInstallations);
    sketch.marker(p(0, 0.42, depthAt(1400, cameraMm)), SketchMarkerSymbol::lightSwitch, QStringLiteral("Stikalo"),
                  kLayerInstallations);
    sketch.marker(p(0.5, 1, 1.6), SketchMarkerSymbol::ceilingLight, QStringLiteral("Luč"), kLayerInstallations);
    sketch.marker(p(0.66, 0.95, 1), SketchMarkerSymbol::damage, QStringLiteral("Razpoka"), kLayerNotes,
                  SketchMarkerKind::warning, QStringLiteral("Lasna razpoka nad oknom, 40 cm."));
    sketch.area(QStringLiteral("Vlaga"), {p(0.87, 0.06, 1), p(0.96, 0.06, 1), p(0.96, 0.2, 1), p(0.87, 0.2, 1)}, kLayerNotes);
    sketch.note(p(0.2, 0.8, 1), QStringLiteral("Višina stropa 2,60 m"));
    sketch.note(p(0.3, 0.02, 2.1), QStringLiteral("Parket – hrast, lepljen"));

    return {.id = id,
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
            .location = trnovo(0.000012, -0.000020, time)};
}

CaptureSpec livingRoomDoor(Timestamp time)
{
    const QString id = QStringLiteral("photo-dnevna-soba-vrata");
    const double widthMm = 4600, heightMm = 2600, cameraMm = 5000;
    RoomPhotoScene scene = roomShell(widthMm, heightMm, 0.52, 0.52, 0.03);
    scene.wallColor = QColor(0xE9, 0xE4, 0xDA);
    scene.ceilingColor = QColor(0xF6, 0xF4, 0xEF);
    scene.floorColor = QColor(0xB5, 0x88, 0x5A);
    scene.floorModule = 0.042;
    scene.openings = {{RoomPhotoScene::Wall::back, 0.12, 0.32, 0, 0.79, true},
                      {RoomPhotoScene::Wall::right, depthAt(600, cameraMm), depthAt(2200, cameraMm), 0.34, 0.88, false}};
    scene.blocks = {
        // Shelves and a low cabinet with a television.
        {0.45, 0.95, 0, 0.2, 1.0, 1.1, QColor(0xEE, 0xEC, 0xE6), 3},
        {0.56, 0.84, 0.27, 0.52, 1.02, 1.035, QColor(0x1E, 0x22, 0x28)},
        {0.0, 0.08, 0, 0.85, 1.0, 1.12, QColor(0x8C, 0x64, 0x42), 1},
    };
    scene.patches = {{true, 0.3, 0.8, 1.25, 1.7, QColor(0x4E, 0x6A, 0x58), QColor(0xD9, 0xD2, 0xC0)}};
    const QImage image = drawRoomPhoto(scene, kPhotoWidth, kPhotoHeight);

    SketchBuilder sketch(id, time);
    photoLayers(sketch);
    const auto p = [&](double l, double h, double d) { return scene.at(l, h, d); };
    sketch.laser(p(0, 0, 1), p(1, 0, 1), 4600, kLayerDimensions);
    sketch.laser(p(0.12, 0.81, 1), p(0.32, 0.81, 1), 920, kLayerOpenings);
    sketch.manual(p(0.35, 0, 1), p(0.35, 0.79, 1), 2050, kLayerOpenings, MeasurementUnit::millimeter);
    sketch.manual(p(0.45, 0.24, 1.1), p(0.95, 0.24, 1.1), 2300, kLayerDimensions).labelScale = 0.8;
    sketch.marker(p(0.38, 0.42, 1), SketchMarkerSymbol::lightSwitch, QStringLiteral("Stikalo"), kLayerInstallations);
    sketch.marker(p(0.9, 0.1, 1), SketchMarkerSymbol::dataOutlet, QStringLiteral("Internet"), kLayerInstallations);
    sketch.marker(p(0.22, 0.5, 1), SketchMarkerSymbol::door, QStringLiteral("Vhod"), kLayerOpenings);
    sketch.marker(p(0.5, 0.9, 1), SketchMarkerSymbol::smokeDetector, QStringLiteral("Javljalnik"), kLayerInstallations);
    sketch.note(p(0.6, 0.7, 1), QStringLiteral("TV stena – dodati 2 vtičnici"));

    return {.id = id,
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
            .location = trnovo(0.000015, -0.000018, time)};
}

CaptureSpec kitchen(Timestamp time)
{
    const QString id = QStringLiteral("photo-kuhinja");
    const double widthMm = 4000, heightMm = 2600, cameraMm = 4000;
    RoomPhotoScene scene = roomShell(widthMm, heightMm, 0.5, 0.5);
    scene.wallColor = QColor(0xF0, 0xEE, 0xE8);
    scene.ceilingColor = QColor(0xF7, 0xF6, 0xF2);
    scene.floorColor = QColor(0xC9, 0xC3, 0xB8);
    scene.floor = RoomPhotoScene::Floor::tiles;
    scene.floorModule = 0.15;
    scene.openings = {{RoomPhotoScene::Wall::back, 0.7, 0.92, 0.42, 0.86, false},
                      {RoomPhotoScene::Wall::left, depthAt(900, cameraMm), depthAt(1700, cameraMm), 0, 0.79, true}};
    scene.patches = {{false, 0.0, 0.66, 0.35, 0.54, QColor(0xD6, 0xE4, 0xE8), QColor(0xB9, 0xCB, 0xD1)}};
    scene.blocks = {
        {0.0, 0.66, 0, 0.33, 1.0, 1.15, QColor(0x4F, 0x6D, 0x7A), 5},
        {0.0, 0.67, 0.33, 0.35, 1.0, 1.16, QColor(0xD9, 0xD4, 0xCA)},
        {0.34, 0.5, 0.33, 0.352, 1.02, 1.12, QColor(0xB8, 0xBC, 0xC0), 0, true},
        {0.0, 0.55, 0.58, 0.86, 1.0, 1.09, QColor(0x52, 0x70, 0x7D), 4},
        {0.78, 1.0, 0, 0.72, 1.0, 1.16, QColor(0xE6, 0xE8, 0xEA), 1},
    };
    const QImage image = drawRoomPhoto(scene, kPhotoWidth, kPhotoHeight);

    SketchBuilder sketch(id, time);
    photoLayers(sketch);
    const auto p = [&](double l, double h, double d) { return scene.at(l, h, d); };
    sketch.laser(p(0, 0.02, 1.16), p(0.67, 0.02, 1.16), 2700, kLayerDimensions);
    sketch.manual(p(0, 0.37, 1.0), p(0.67, 0.37, 1.0), 2680, kLayerDimensions, MeasurementUnit::millimeter)
        .labelOffsetAlong = -0.25;
    sketch.laser(p(0.68, 0, 1.17), p(0.68, 0.35, 1.17), 910, kLayerDimensions).pattern = SketchLinePattern::dashed;
    sketch.manual(p(0.7, 0.4, 1), p(0.92, 0.4, 1), 900, kLayerOpenings);
    sketch.pending(p(0.95, 0.42, 1), p(0.95, 0.86, 1), kLayerOpenings);
    sketch.marker(p(0.42, 0.31, 1.14), SketchMarkerSymbol::waterConnection, QStringLiteral("Voda"), kLayerInstallations);
    sketch.marker(p(0.5, 0.08, 1.16), SketchMarkerSymbol::valve, QStringLiteral("Ventil"), kLayerInstallations);
    sketch.marker(p(0.08, 0.47, 1), SketchMarkerSymbol::electricalOutlet, QStringLiteral("Vtičnice 3×"), kLayerInstallations);
    sketch.marker(p(0.6, 0.92, 1), SketchMarkerSymbol::ventilation, QStringLiteral("Napa"), kLayerInstallations);
    sketch.marker(p(0.42, 0.78, 1.09), SketchMarkerSymbol::note, QStringLiteral("Omarice"), kLayerNotes,
                  SketchMarkerKind::detail, QStringLiteral("Zgornje omarice ostanejo, zamenjati fronte."));
    sketch.note(p(0.18, 0.05, 1.9), QStringLiteral("Ploščice 30 × 30"));

    return {.id = id,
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
            .location = trnovo(0.000009, 0.000025, time)};
}

CaptureSpec bathroom(Timestamp time)
{
    const QString id = QStringLiteral("photo-kopalnica");
    const double widthMm = 3000, heightMm = 2500, cameraMm = 4000;
    RoomPhotoScene scene = roomShell(widthMm, heightMm, 0.46, 0.49, -0.01);
    scene.wallColor = QColor(0xE4, 0xEA, 0xEC);
    scene.ceilingColor = QColor(0xF5, 0xF6, 0xF6);
    scene.floorColor = QColor(0x8E, 0x96, 0x9C);
    scene.floor = RoomPhotoScene::Floor::tiles;
    scene.floorModule = 0.1;
    scene.wallTilesTop = 0.6;
    scene.openings = {{RoomPhotoScene::Wall::back, 0.68, 0.9, 0.64, 0.9, false},
                      {RoomPhotoScene::Wall::left, depthAt(1000, cameraMm), depthAt(1700, cameraMm), 0, 0.8, true}};
    scene.patches = {{false, 0.74, 0.96, 0.36, 0.56, QColor(0xCF, 0xDD, 0xE6), QColor(0x9A, 0xA4, 0xAA)}};
    scene.blocks = {
        {0.0, 0.56, 0, 0.22, 1.0, 1.3, QColor(0xF8, 0xF8, 0xF6), 0, true},
        {0.74, 0.96, 0.3, 0.34, 1.0, 1.1, QColor(0xF6, 0xF6, 0xF4), 0, true},
        {0.76, 0.94, 0.0, 0.3, 1.0, 1.08, QColor(0x6B, 0x7F, 0x8C), 2},
    };
    const QImage image = drawRoomPhoto(scene, kPhotoWidth, kPhotoHeight);

    SketchBuilder sketch(id, time);
    photoLayers(sketch);
    sketch.layer(kLayerHelpers, QStringLiteral("Pomožne črte"), SketchLineColor::gray, 0.6, std::nullopt, false);
    const auto p = [&](double l, double h, double d) { return scene.at(l, h, d); };
    sketch.laser(p(0, 0.24, 1.3), p(0.56, 0.24, 1.3), 1700, kLayerDimensions);
    sketch.laser(p(0, 0.985, 1), p(1, 0.985, 1), 3000, kLayerDimensions);
    sketch.manual(p(0.98, 0, 1), p(0.98, 0.6, 1), 1500, kLayerDimensions);
    sketch.manual(p(0.68, 0.62, 1), p(0.9, 0.62, 1), 660, kLayerOpenings);
    MeasurementLine &helper = sketch.manual(p(0, 0.6, 1), p(1, 0.6, 1), 3000, kLayerHelpers);
    helper.pattern = SketchLinePattern::dashed;
    sketch.marker(p(0.5, 0.05, 1.9), SketchMarkerSymbol::floorDrain, QStringLiteral("Odtok"), kLayerInstallations);
    sketch.marker(p(0.85, 0.32, 1.1), SketchMarkerSymbol::waterConnection, QStringLiteral("Umivalnik"), kLayerInstallations);
    sketch.marker(p(0.62, 0.5, 1), SketchMarkerSymbol::thermostat, QStringLiteral("Termostat"), kLayerInstallations);
    sketch.marker(p(0.45, 0.9, 1), SketchMarkerSymbol::ventilation, QStringLiteral("Odvod zraka"), kLayerInstallations);
    sketch.marker(p(0.25, 0.5, 1), SketchMarkerSymbol::damage, QStringLiteral("Fuge"), kLayerNotes,
                  SketchMarkerKind::warning, QStringLiteral("Fuge ob kadi so razpokane – zatesniti s silikonom."));
    sketch.note(p(0.1, 0.75, 1), QStringLiteral("Ploščice do višine 1,50 m"));

    return {.id = id,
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
            .location = trnovo(0.000011, 0.000007, time)};
}

CaptureSpec bedroomWindow(Timestamp time)
{
    const QString id = QStringLiteral("photo-spalnica-okno");
    const double widthMm = 5200, heightMm = 2600, cameraMm = 4400;
    RoomPhotoScene scene = roomShell(widthMm, heightMm, 0.56, 0.5, 0.02);
    scene.wallColor = QColor(0xDD, 0xE3, 0xE8);
    scene.ceilingColor = QColor(0xF5, 0xF5, 0xF3);
    scene.floorColor = QColor(0xC2, 0x9A, 0x6C);
    scene.floorModule = 0.03;
    scene.openings = {{RoomPhotoScene::Wall::right, depthAt(500, cameraMm), depthAt(1500, cameraMm), 0.32, 0.88, false},
                      {RoomPhotoScene::Wall::left, depthAt(1000, cameraMm), depthAt(1600, cameraMm), 0, 0.79, true}};
    scene.blocks = {
        // Headboard, bed, pillows, night tables.
        {0.3, 0.7, 0, 0.42, 1.0, 1.02, QColor(0x6A, 0x55, 0x46)},
        {0.3, 0.7, 0, 0.18, 1.02, 1.5, QColor(0xE9, 0xE6, 0xE0)},
        {0.33, 0.48, 0.18, 0.24, 1.03, 1.1, QColor(0xF6, 0xF5, 0xF2)},
        {0.52, 0.67, 0.18, 0.24, 1.03, 1.1, QColor(0xF6, 0xF5, 0xF2)},
        {0.3, 0.7, 0.13, 0.19, 1.2, 1.5, QColor(0x7E, 0x93, 0xA8)},
        {0.18, 0.27, 0, 0.2, 1.0, 1.08, QColor(0x8A, 0x6A, 0x50), 1},
        {0.73, 0.82, 0, 0.2, 1.0, 1.08, QColor(0x8A, 0x6A, 0x50), 1},
    };
    scene.patches = {{false, 0.4, 0.6, 0.55, 0.75, QColor(0xC9, 0xB2, 0x8F), QColor(0x4A, 0x40, 0x36)}};
    const QImage image = drawRoomPhoto(scene, kPhotoWidth, kPhotoHeight);

    SketchBuilder sketch(id, time);
    photoLayers(sketch);
    const auto p = [&](double l, double h, double d) { return scene.at(l, h, d); };
    sketch.laser(p(0, 0, 1), p(1, 0, 1), 5200, kLayerDimensions).endNodeId = QStringLiteral("node-bed-corner");
    sketch.laser(p(1, 0, 1), p(1, 0, depthAt(1800, cameraMm)), 1800, kLayerDimensions).startNodeId =
        QStringLiteral("node-bed-corner");
    sketch.manual(p(0.3, 0.44, 1), p(0.7, 0.44, 1), 1600, kLayerDimensions);
    sketch.manual(p(1, 0.3, depthAt(500, cameraMm)), p(1, 0.3, depthAt(1500, cameraMm)), 1000, kLayerOpenings);
    sketch.pending(p(1, 0.32, depthAt(1650, cameraMm)), p(1, 0.88, depthAt(1650, cameraMm)), kLayerOpenings);
    sketch.marker(p(0.2, 0.3, 1), SketchMarkerSymbol::electricalOutlet, QStringLiteral("Vtičnica"), kLayerInstallations);
    sketch.marker(p(0.78, 0.3, 1), SketchMarkerSymbol::electricalOutlet, QStringLiteral("Vtičnica"), kLayerInstallations);
    sketch.marker(p(1, 0.15, depthAt(1000, cameraMm)), SketchMarkerSymbol::radiator, QStringLiteral("Radiator"),
                  kLayerInstallations);
    sketch.marker(p(1, 0.6, depthAt(1000, cameraMm)), SketchMarkerSymbol::window, QStringLiteral("Okno"), kLayerOpenings);
    sketch.marker(p(0.5, 0.85, 1), SketchMarkerSymbol::note, QStringLiteral("Barva"), kLayerNotes, SketchMarkerKind::point,
                  QStringLiteral("Stene prepleskati v svetlo sivo (RAL 7035)."));
    sketch.note(p(0.05, 0.9, 1), QStringLiteral("Višina stropa 2,60 m"));

    return {.id = id,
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
            .location = trnovo(0.000004, -0.000011, time)};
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
    scene.openings = {{RoomPhotoScene::Wall::left, depthAt(600, cameraMm), depthAt(2200, cameraMm), 0.32, 0.88, false}};
    scene.blocks = {
        {0.05, 0.75, 0, 0.9, 1.0, 1.14, QColor(0xEE, 0xEA, 0xE2), 4},
        {0.8, 0.98, 0, 0.3, 1.0, 1.2, QColor(0x8A, 0x6A, 0x50), 2},
    };
    scene.patches = {{true, 0.2, 0.8, 1.35, 1.9, QColor(0xB8, 0xAE, 0x9E), QColor(0x8C, 0x82, 0x72)}};
    const QImage image = drawRoomPhoto(scene, kPhotoWidth, kPhotoHeight);

    SketchBuilder sketch(id, time);
    photoLayers(sketch);
    const auto p = [&](double l, double h, double d) { return scene.at(l, h, d); };
    sketch.laser(p(0.05, 0.92, 1.14), p(0.75, 0.92, 1.14), 3220, kLayerDimensions);
    sketch.laser(p(0.77, 0, 1.14), p(0.77, 0.9, 1.14), 2340, kLayerDimensions);
    sketch.manual(p(0.03, 0, 1.0), p(0.03, 0, 1.14), 600, kLayerDimensions, MeasurementUnit::millimeter);
    sketch.marker(p(0.9, 0.4, 1), SketchMarkerSymbol::lightSwitch, QStringLiteral("Stikalo"), kLayerInstallations);
    sketch.marker(p(0.4, 0.95, 1), SketchMarkerSymbol::damage, QStringLiteral("Madež"), kLayerNotes,
                  SketchMarkerKind::warning, QStringLiteral("Madež od zamakanja na stropu – preveriti streho."));
    sketch.area(QStringLiteral("Omara"), {p(0.05, 0, 1.14), p(0.75, 0, 1.14), p(0.75, 0.9, 1.14), p(0.05, 0.9, 1.14)},
                kLayerNotes);
    sketch.note(p(0.2, 0.5, 1.14), QStringLiteral("Vgradna omara ostane"));

    return {.id = id,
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
            .location = trnovo(0.000002, -0.000013, time)};
}

// ---- Floor plans ----------------------------------------------------------------------------

// Outer walls of the 9.6 × 6.8 m storey, with the given gaps left for openings drawn over them.
QList<FloorPlanScene::Wall> outerWalls()
{
    const double t = 300;
    return {{{0, 0}, {9600, 0}, t}, {{9600, 0}, {9600, 6800}, t}, {{9600, 6800}, {0, 6800}, t}, {{0, 6800}, {0, 0}, t}};
}

struct PlanLink
{
    QPointF mm;
    const CaptureSpec *target;
};

// Dimension chains along the top and the sides, an aligned dimension across a corner, room areas
// calibrated by the overall dimension, photo links and notes.
MeasurementDocument planSketch(const QString &id, Timestamp time, const FloorPlanScene &plan,
                               const QList<std::pair<QString, QRectF>> &rooms, double splitMm, QLineF cornerMm,
                               const QList<PlanLink> &links, const QList<std::pair<QPointF, QString>> &notes,
                               qint64 revision)
{
    const auto n = [&](double x, double y) { return plan.normalized({x, y}, kPlanSide); };
    SketchBuilder sketch(id, time);
    sketch.layer(kLayerDimensions, QStringLiteral("Dimenzije"), SketchLineColor::blue)
        .layer(kLayerAreas, QStringLiteral("Površine"), SketchLineColor::green, 0.75, std::nullopt, true, true)
        .layer(kLayerLinks, QStringLiteral("Fotografije"), SketchLineColor::purple, 1, QStringLiteral("#7B4FD0"))
        .layer(kLayerNotes, QStringLiteral("Opombe"), SketchLineColor::amber, 0.9);

    // Orthogonal dimension lines, drawn offset from the wall corners they measure.
    const auto dimension = [&](QPointF a, QPointF b, QPointF lineA, QPointF lineB, double valueMm, bool laser) -> MeasurementLine & {
        MeasurementLine &line = laser ? sketch.laser(lineA, lineB, valueMm, kLayerDimensions)
                                      : sketch.manual(lineA, lineB, valueMm, kLayerDimensions, MeasurementUnit::millimeter);
        line.isOrthogonalDimension = true;
        line.dimensionStartAnchor = point(a);
        line.dimensionEndAnchor = point(b);
        return line;
    };
    MeasurementLine &overall = dimension(n(0, 0), n(9600, 0), n(0, -1150), n(9600, -1150), 9600, true);
    const QString overallId = overall.id;
    dimension(n(0, 0), n(splitMm, 0), n(0, -500), n(splitMm, -500), splitMm, false).endNodeId = QStringLiteral("node-split");
    dimension(n(splitMm, 0), n(9600, 0), n(splitMm, -500), n(9600, -500), 9600 - splitMm, false).startNodeId =
        QStringLiteral("node-split");
    dimension(n(0, 0), n(0, 6800), n(-700, 0), n(-700, 6800), 6800, false);
    dimension(n(9600, 0), n(9600, 4600), n(10100, 0), n(10100, 4600), 4600, false);

    // An aligned dimension across a corner, measured with the laser and drawn off its anchors.
    const QPointF a = n(cornerMm.x1(), cornerMm.y1());
    const QPointF b = n(cornerMm.x2(), cornerMm.y2());
    const QPointF along = b - a;
    const QPointF offset = QPointF(along.y(), -along.x()) / std::hypot(along.x(), along.y()) * 0.02;
    MeasurementLine &diagonal = sketch.laser(a + offset, b + offset, std::round(cornerMm.length()), kLayerDimensions);
    diagonal.dimensionStartAnchor = point(a);
    diagonal.dimensionEndAnchor = point(b);
    diagonal.color = SketchLineColor::teal;
    diagonal.useLayerColor = false;

    const double mmPerUnit = 9600 / (n(9600, 0).x() - n(0, 0).x());
    for (const auto &[label, room] : rooms) {
        const double inset = 80;
        const QRectF inner = room.adjusted(inset, inset, -inset, -inset);
        sketch.area(label,
                    {n(inner.left(), inner.top()), n(inner.right(), inner.top()), n(inner.right(), inner.bottom()),
                     n(inner.left(), inner.bottom())},
                    kLayerAreas, mmPerUnit, overallId);
    }
    for (const PlanLink &link : links)
        sketch.photoLink(n(link.mm.x(), link.mm.y()), link.target->id, link.target->photoName);
    for (const auto &[mm, text] : notes)
        sketch.note(n(mm.x(), mm.y()), text);
    sketch.marker(n(9000, 6300), SketchMarkerSymbol::electricalPanel, QStringLiteral("Omarica"), kLayerNotes);
    sketch.marker(n(6600, 5900), SketchMarkerSymbol::diameter, QStringLiteral("Ø 15 cm"), kLayerNotes,
                  SketchMarkerKind::detail, QStringLiteral("Odprtina za dimnik, premer 15 cm."));
    return sketch.build(revision);
}

CaptureSpec groundPlan(Timestamp time, const CaptureSpec &living, const CaptureSpec &livingDoor, const CaptureSpec &kitchenPhoto)
{
    const QString id = QStringLiteral("plan-pritlicje");
    FloorPlanScene plan;
    plan.title = QStringLiteral("Stanovanje Trnovo · Pritličje");
    plan.buildingMm = QRectF(0, 0, 9600, 6800);
    plan.walls = outerWalls();
    plan.walls += {{{5600, 0}, {5600, 4600}, 150}, {{0, 4600}, {9600, 4600}, 150}};
    plan.openings = {
        {{1000, 0}, {2600, 0}},          {{3400, 0}, {4800, 0}},          {{6600, 0}, {8400, 0}},
        {{0, 1200}, {0, 3000}},          {{5600, 2800}, {5600, 3700}, true, true},
        {{2000, 4600}, {2900, 4600}, true, false}, {{7000, 4600}, {7900, 4600}, true, false},
        {{8500, 6800}, {9500, 6800}, true, false},
    };
    plan.rooms = {{QStringLiteral("Dnevna soba"), QRectF(0, 0, 5600, 4600), {300, 350}},
                  {QStringLiteral("Kuhinja"), QRectF(5600, 0, 4000, 4600), {5900, 350}},
                  {QStringLiteral("Hodnik"), QRectF(0, 4600, 9600, 2200), {3400, 4950}}};
    plan.stairsMm = QRectF(300, 5000, 2600, 1100);
    const QImage image = drawFloorPlan(plan, kPlanSide);

    const MeasurementDocument document = planSketch(
        id, time, plan,
        {{QStringLiteral("Dnevna soba"), QRectF(0, 0, 5600, 4600)}, {QStringLiteral("Kuhinja"), QRectF(5600, 0, 4000, 4600)}},
        5600, QLineF(9600, 3600, 8600, 4600),
        {{{3600, 1100}, &living}, {{4300, 3500}, &livingDoor}, {{7600, 1300}, &kitchenPhoto}},
        {{{1600, 6450}, QStringLiteral("Stopnice v nadstropje")}, {{7000, 3500}, QStringLiteral("Prehod brez vrat")}}, 4);

    return {.id = id,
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
            .createdAt = time};
}

CaptureSpec upperPlan(Timestamp time, const CaptureSpec &bath, const CaptureSpec &bedWindow, const CaptureSpec &bedWardrobe)
{
    const QString id = QStringLiteral("plan-nadstropje");
    FloorPlanScene plan;
    plan.title = QStringLiteral("Stanovanje Trnovo · Nadstropje");
    plan.buildingMm = QRectF(0, 0, 9600, 6800);
    plan.walls = outerWalls();
    plan.walls += {{{5200, 0}, {5200, 4600}, 150}, {{0, 4600}, {9600, 4600}, 150}, {{5200, 3000}, {9600, 3000}, 120}};
    plan.openings = {
        {{1200, 0}, {2800, 0}},          {{3400, 0}, {4600, 0}},          {{7000, 0}, {7800, 0}},
        {{0, 1400}, {0, 3000}},          {{9600, 3400}, {9600, 4300}},
        {{3600, 4600}, {4400, 4600}, true, false}, {{5200, 3600}, {5200, 4400}, true, true},
        {{6200, 3000}, {6900, 3000}, true, false},
    };
    plan.rooms = {{QStringLiteral("Spalnica"), QRectF(0, 0, 5200, 4600), {300, 350}},
                  {QStringLiteral("Kopalnica"), QRectF(5200, 0, 4400, 3000), {5500, 350}},
                  {QStringLiteral("Garderoba"), QRectF(5200, 3000, 4400, 1600), {5500, 3250}},
                  {QStringLiteral("Hodnik"), QRectF(0, 4600, 9600, 2200), {3400, 4950}}};
    plan.stairsMm = QRectF(300, 5000, 2600, 1100);
    const QImage image = drawFloorPlan(plan, kPlanSide);

    const MeasurementDocument document = planSketch(
        id, time, plan,
        {{QStringLiteral("Spalnica"), QRectF(0, 0, 5200, 4600)}, {QStringLiteral("Kopalnica"), QRectF(5200, 0, 4400, 3000)}},
        5200, QLineF(0, 3600, 1000, 4600), {{{8300, 2300}, &bath}, {{2600, 1000}, &bedWindow}, {{2700, 3000}, &bedWardrobe}},
        {{{8300, 4300}, QStringLiteral("Garderoba – brez radiatorja")}}, 2);

    return {.id = id,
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
            .createdAt = time};
}

// ---- Package --------------------------------------------------------------------------------

struct PackageEntry
{
    QString name;
    QByteArray bytes;
};

Json captureEntry(const CaptureSpec &capture, const QString &path, const QByteArray &bytes)
{
    Json entry{
        {"id", utf8(capture.id)},
        {"projectId", utf8(kProjectId)},
        {"folderId", utf8(capture.folderId)},
        {"spaceId", utf8(capture.spaceId)},
        {"floorLevelId", utf8(capture.floorLevelId)},
        {"roomName", utf8(capture.roomName)},
        {"photoName", utf8(capture.photoName)},
        {"sortOrder", capture.sortOrder},
        {"kind", enumNameView(capture.kind)},
        {"createdAt", utf8(capture.createdAt.toIso8601Utc())},
        {"updatedAt", utf8(capture.document.updatedAt.toIso8601Utc())},
        {"imageWidth", capture.image.width()},
        {"imageHeight", capture.image.height()},
    };
    if (capture.location)
        entry["location"] = capture.location->toJson();
    entry["document"] = capture.document.toJson();
    const QString extension = zorvel_package::pathExtension(path);
    entry["source"] = Json{
        {"path", utf8(path)},
        {"originalFileName", utf8(capture.originalFileName)},
        {"mediaType", utf8(zorvel_package::mediaTypeForExtension(extension).value())},
        {"byteLength", bytes.size()},
        {"sha256", QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString()},
    };
    return entry;
}

void writeZip(const QString &path, const QList<PackageEntry> &entries, Timestamp modifiedAt)
{
    QFile::remove(path);
    int error = 0;
    zip_t *archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_EXCL, &error);
    if (!archive)
        throw std::runtime_error("cannot create " + path.toStdString());
    const time_t mtime = time_t(modifiedAt.microsecondsSinceEpoch() / 1'000'000);
    for (const PackageEntry &entry : entries) {
        zip_source_t *source = zip_source_buffer(archive, entry.bytes.constData(), zip_uint64_t(entry.bytes.size()), 0);
        const zip_int64_t index = source ? zip_file_add(archive, entry.name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0) {
            if (source)
                zip_source_free(source);
            zip_discard(archive);
            throw std::runtime_error("cannot add " + entry.name.toStdString());
        }
        zip_file_set_mtime(archive, zip_uint64_t(index), mtime, 0);
        zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_DEFLATE, 9);
        zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX, zip_uint32_t(0100644) << 16);
    }
    if (zip_close(archive) != 0) {
        const std::string message = zip_strerror(archive);
        zip_discard(archive);
        throw std::runtime_error("cannot write " + path.toStdString() + ": " + message);
    }
}

void writeSampleProject(const QString &outputPath)
{
    const Timestamp created = at("2025-03-04T08:15:30.000Z");
    const Timestamp written = at("2025-03-06T16:42:10.000Z");

    const CaptureSpec living = livingRoomWindow(at("2025-03-04T08:31:12.000Z"));
    const CaptureSpec livingDoor = livingRoomDoor(at("2025-03-04T08:33:47.000Z"));
    const CaptureSpec kitchenPhoto = kitchen(at("2025-03-04T08:40:05.000Z"));
    const CaptureSpec bath = bathroom(at("2025-03-04T09:02:18.000Z"));
    const CaptureSpec bedWindow = bedroomWindow(at("2025-03-04T09:10:40.000Z"));
    const CaptureSpec bedWardrobe = bedroomWardrobe(at("2025-03-04T09:13:02.000Z"));
    const QList<CaptureSpec> captures{
        groundPlan(at("2025-03-05T10:20:00.000Z"), living, livingDoor, kitchenPhoto),
        upperPlan(at("2025-03-05T10:26:00.000Z"), bath, bedWindow, bedWardrobe),
        living,
        livingDoor,
        kitchenPhoto,
        bath,
        bedWindow,
        bedWardrobe,
    };

    const ZorvelProject project{
        .id = kProjectId,
        .name = QStringLiteral("Stanovanje Trnovo"),
        .createdAt = created,
        .updatedAt = written,
        .address = QStringLiteral("Trnovski pristan 14, 1000 Ljubljana"),
        .clientName = QStringLiteral("Maja Kovač"),
        .notes = QStringLiteral("Izmera dvoetažnega stanovanja pred prenovo kuhinje in kopalnice."),
        .tags = {QStringLiteral("prenova"), QStringLiteral("izmera")},
        .floorLevels = {{kGroundLevelId, QStringLiteral("Pritličje"), 0}, {kUpperLevelId, QStringLiteral("Nadstropje"), 1}},
        .isFavorite = true,
    };
    const QList<ZorvelFolder> folders{
        {kRootFolderId, kProjectId, QStringLiteral("Stanovanje Trnovo"), std::nullopt, true, 0, created, created},
        {kGroundFolderId, kProjectId, QStringLiteral("Pritličje"), kRootFolderId, false, 0, created, created},
        {kUpperFolderId, kProjectId, QStringLiteral("Nadstropje"), kRootFolderId, false, 1, created, created},
    };
    const auto space = [&](const QString &id, const QString &folderId, const QString &name, const QString &notes,
                           QStringList tags, qint64 sortOrder) {
        return ZorvelSpace{id, kProjectId, folderId, name, notes, std::move(tags), sortOrder, created, created};
    };
    const QList<ZorvelSpace> spaces{
        space(kPlansSpaceId, kRootFolderId, QStringLiteral("Tlorisi"), QStringLiteral("Tlorisa obeh etaž."), {}, 0),
        space(kLivingSpaceId, kGroundFolderId, QStringLiteral("Dnevna soba"), {}, {QStringLiteral("parket")}, 0),
        space(kKitchenSpaceId, kGroundFolderId, QStringLiteral("Kuhinja"), QStringLiteral("Nova kuhinja po meri."),
              {QStringLiteral("prenova")}, 1),
        space(kBathroomSpaceId, kUpperFolderId, QStringLiteral("Kopalnica"), {},
              {QStringLiteral("prenova"), QStringLiteral("vodovod")}, 0),
        space(kBedroomSpaceId, kUpperFolderId, QStringLiteral("Spalnica"), {}, {}, 1),
    };

    Json folderJson = Json::array();
    for (const ZorvelFolder &folder : folders) {
        folder.validate();
        folderJson.push_back(folder.toJson());
    }
    Json spaceJson = Json::array();
    for (const ZorvelSpace &s : spaces) {
        s.validate();
        spaceJson.push_back(s.toJson());
    }

    QList<PackageEntry> images;
    Json captureJson = Json::array();
    for (const CaptureSpec &capture : captures) {
        const bool isPhoto = capture.kind == ZorvelCaptureKind::photo;
        const QString path = zorvel_package::captureSourcePath(capture.id, isPhoto ? u"jpg" : u"png");
        const QByteArray bytes = encode(capture.image, isPhoto ? "jpg" : "png");
        captureJson.push_back(captureEntry(capture, path, bytes));
        images.append({path, bytes});
    }

    Json capabilities = Json::array();
    for (std::string_view capability : zorvel_package::kWrittenCapabilities)
        capabilities.push_back(capability);
    const Json manifest{
        {"format", zorvel_package::kFormatId},
        {"schemaVersion", zorvel_package::kSchemaVersion},
        {"exportedAt", utf8(written.toIso8601Utc())},
        {"generator", Json{{"product", zorvel_package::kGeneratorProduct}, {"version", viewer_build_info::kVersion}}},
        {"scope", Json{{"type", zorvel_package::kScopeType}, {"sourceId", nullptr}, {"label", utf8(project.name)}}},
        {"documentContract",
         Json{{"measurementDocumentSchema", zorvel_package::kMeasurementDocumentSchema}, {"capabilities", capabilities}}},
        {"integrity", Json{{"algorithm", zorvel_package::kIntegrityAlgorithm}, {"scope", zorvel_package::kIntegrityScope}}},
        {"project", project.toJson()},
        {"folders", folderJson},
        {"spaces", spaceJson},
        {"captures", captureJson},
    };

    QList<PackageEntry> entries{{QString::fromLatin1(zorvel_package::kManifestEntryName), zorvel_package::encodeManifest(manifest)}};
    entries += images;
    writeZip(outputPath, entries, written);
}

} // namespace

int main(int argc, char **argv)
{
    // Entry times are stored as local DOS times: pin the zone so that every run writes the same bytes.
    qputenv("TZ", "UTC");
    tzset();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (!registerBundledFonts()) {
        std::fprintf(stderr, "The bundled fonts did not all load.\n");
        return 1;
    }
    const QStringList arguments = app.arguments();
    const QString output = arguments.size() > 1 ? arguments.at(1) : QStringLiteral("samples/sample-project.zorvel");
    try {
        const QFileInfo info(output);
        QDir().mkpath(info.absolutePath());
        writeSampleProject(info.absoluteFilePath());
        std::printf("Wrote %s (%lld bytes)\n", qPrintable(info.absoluteFilePath()), QFileInfo(info.absoluteFilePath()).size());
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
