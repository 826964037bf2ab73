#pragma once

#include "contract/enum_names.h"
#include "contract/sketch_line_appearance.h"
#include "contract/timestamp.h"

#include <QList>
#include <QSet>
#include <QString>
#include <nlohmann/json.hpp>

#include <optional>

// The sketch of one capture: lines, notes, markers and areas on layers, in coordinates that are
// fractions of the image and lengths in millimetres. Every record is an immutable value: changes
// are made by building a new record (copyWith); nothing validates on construction (see validate).

enum class MeasurementUnit { millimeter, centimeter, meter };
template <>
struct EnumNames<MeasurementUnit>
{
    static constexpr std::array<std::string_view, 3> names{"millimeter", "centimeter", "meter"};
};

enum class MeasurementSource { manual, bluetooth, ar };
template <>
struct EnumNames<MeasurementSource>
{
    static constexpr std::array<std::string_view, 3> names{"manual", "bluetooth", "ar"};
};

enum class MeasurementLaserReference { front, rear };
template <>
struct EnumNames<MeasurementLaserReference>
{
    static constexpr std::array<std::string_view, 2> names{"front", "rear"};
};

enum class MeasurementAuditAction { assigned, changed, restored };
template <>
struct EnumNames<MeasurementAuditAction>
{
    static constexpr std::array<std::string_view, 3> names{"assigned", "changed", "restored"};
};

enum class MeasurementDeviceKind { laserDistanceMeter };
template <>
struct EnumNames<MeasurementDeviceKind>
{
    static constexpr std::array<std::string_view, 1> names{"laserDistanceMeter"};
};

enum class MeasurementDeviceTransport { bluetoothKeyboard, bluetoothClassicSpp, bleGatt, simulator };
template <>
struct EnumNames<MeasurementDeviceTransport>
{
    static constexpr std::array<std::string_view, 4> names{"bluetoothKeyboard", "bluetoothClassicSpp", "bleGatt",
                                                           "simulator"};
};

enum class SketchMarkerKind { point, warning, detail };
template <>
struct EnumNames<SketchMarkerKind>
{
    static constexpr std::array<std::string_view, 3> names{"point", "warning", "detail"};
};

enum class SketchMarkerSymbol {
    pin,
    note,
    electricalOutlet,
    lightSwitch,
    ceilingLight,
    waterConnection,
    valve,
    electricalPanel,
    dataOutlet,
    thermostat,
    radiator,
    floorDrain,
    ventilation,
    smokeDetector,
    diameter,
    damage,
    door,
    window,
    photoLink,
};
template <>
struct EnumNames<SketchMarkerSymbol>
{
    static constexpr std::array<std::string_view, 19> names{
        "pin",        "note",       "electricalOutlet", "lightSwitch", "ceilingLight",  "waterConnection", "valve",
        "electricalPanel", "dataOutlet", "thermostat",  "radiator",    "floorDrain",    "ventilation",
        "smokeDetector",   "diameter",   "damage",      "door",        "window",        "photoLink"};
};

enum class MeasurementEndpoint { start, end };

// x: fraction of the image width from its left edge; y: fraction of its height from its top edge.
struct NormalizedPoint
{
    double x = 0;
    double y = 0;

    // Each coordinate limited to 0..1; -0 becomes 0 and a coordinate that is not a number becomes 1.
    NormalizedPoint clamped() const;
    // Throws FormatException unless both coordinates are finite and within 0..1.
    void validate() const;

    static NormalizedPoint fromJson(const nlohmann::ordered_json &json);
    nlohmann::ordered_json toJson() const;
};

// The laser meter behind a Bluetooth value.
struct MeasurementDeviceMetadata
{
    MeasurementDeviceKind kind = MeasurementDeviceKind::laserDistanceMeter;
    QString manufacturer;
    QString model;
    MeasurementDeviceTransport transport = MeasurementDeviceTransport::bluetoothKeyboard;

    // Manufacturer, a blank and model, trimmed at both ends.
    QString displayLabel() const;
    void validate() const;

    static MeasurementDeviceMetadata fromJson(const nlohmann::ordered_json &json);
    nlohmann::ordered_json toJson() const;
};

// One change of a line's value.
struct MeasurementAuditEntry
{
    Timestamp occurredAt;
    MeasurementAuditAction action = MeasurementAuditAction::assigned;
    std::optional<double> previousValueMm;
    std::optional<MeasurementUnit> previousDisplayUnit;
    std::optional<MeasurementSource> previousSource;
    double valueMm = 0;
    MeasurementUnit displayUnit = MeasurementUnit::millimeter;
    MeasurementSource source = MeasurementSource::manual;
    QString inputLabel;
    std::optional<MeasurementDeviceMetadata> device;

    void validate() const;

    static MeasurementAuditEntry fromJson(const nlohmann::ordered_json &json);
    nlohmann::ordered_json toJson() const;
};

// Which keys an element reader takes, as the document's schema version selects them.
struct MeasurementSchemaFlags
{
    int schemaVersion = 7;

    bool allowsPendingLines() const { return schemaVersion >= 2; }
    bool readsHistory() const { return schemaVersion >= 3; }
    bool readsStyle() const { return schemaVersion >= 4; }
    bool readsAreas() const { return schemaVersion >= 5; }
    bool readsNodeIds() const { return schemaVersion >= 6; }
    bool readsLayers() const { return schemaVersion >= 7; }
};

// A measured line: pending while value, unit and source are all absent, measured when all are set.
struct MeasurementLine
{
    QString id;
    NormalizedPoint start;
    NormalizedPoint end;
    std::optional<double> valueMm;
    std::optional<MeasurementUnit> displayUnit;
    std::optional<MeasurementSource> source;
    QList<MeasurementAuditEntry> history;
    SketchLineColor color = SketchLineColor::teal;
    SketchLinePattern pattern = SketchLinePattern::solid;
    double strokeWidth = 3;
    std::optional<SketchLineAppearance> appearance;
    double labelScale = 1;
    double labelOffsetAlong = 0;
    bool isLocked = false;
    bool isVisible = true;
    std::optional<QString> startNodeId;
    std::optional<QString> endNodeId;
    QString layerId;
    bool useLayerColor = false;
    bool isApproximate = false;
    bool isOrthogonalDimension = false;
    std::optional<NormalizedPoint> dimensionStartAnchor;
    std::optional<NormalizedPoint> dimensionEndAnchor;
    std::optional<MeasurementLaserReference> laserReference;

    bool isPending() const { return !valueMm && !displayUnit && !source; }
    bool hasDimensionAnchors() const { return dimensionStartAnchor && dimensionEndAnchor; }

    // Arguments of copyWith: an unset optional is "not given"; the clear flags drop a value.
    struct Changes
    {
        std::optional<NormalizedPoint> start;
        std::optional<NormalizedPoint> end;
        std::optional<double> valueMm;
        std::optional<MeasurementUnit> displayUnit;
        std::optional<MeasurementSource> source;
        std::optional<QList<MeasurementAuditEntry>> history;
        std::optional<SketchLineColor> color;
        std::optional<SketchLinePattern> pattern;
        std::optional<double> strokeWidth;
        std::optional<double> labelScale;
        std::optional<bool> isLocked;
        std::optional<QString> layerId;
        std::optional<bool> useLayerColor;
        std::optional<bool> isApproximate;
        std::optional<bool> isOrthogonalDimension;
        std::optional<NormalizedPoint> dimensionStartAnchor;
        std::optional<NormalizedPoint> dimensionEndAnchor;
        bool clearMeasurement = false;
        bool clearLaserReference = false;
        bool clearDimensionAnchors = false;
        bool clearStartNodeId = false;
        bool clearEndNodeId = false;
    };
    // Throws ArgumentError when the result would hold only some of value, unit and source.
    MeasurementLine copyWith(const Changes &changes) const;

    // The line with one end moved to `point` (clamped into the image), keeping a dimension line's
    // axis or direction; the moved end's node id is dropped. Width and height are the image's pixels.
    MeasurementLine copyWithMeasurementEndpoint(NormalizedPoint point, MeasurementEndpoint endpoint,
                                                double imageWidth, double imageHeight) const;
    // An aligned dimension line placed for new anchors, keeping its direction and perpendicular
    // position; the line itself when it lacks an anchor or is an orthogonal dimension.
    MeasurementLine reprojectAlignedDimension(NormalizedPoint startAnchor, NormalizedPoint endAnchor,
                                              double imageWidth, double imageHeight) const;

    // "Čaka na meritev" for a pending line, else the value in its unit, "Cca. " first when approximate.
    QString formattedValue() const { return formattedValueWithUnits(true); }
    QString formattedValueWithUnits(bool includeUnit) const;
    // The decoration drawn along a manual line with a value; none otherwise.
    SketchManualLineDecoration effectiveManualDecoration() const;

    void validate() const;

    static MeasurementLine fromJson(const nlohmann::ordered_json &json, MeasurementSchemaFlags flags);
    nlohmann::ordered_json toJson() const;
};

// A closed polygon with an optional calibration taken from a measured line.
struct SketchArea
{
    QString id;
    QString label;
    QList<NormalizedPoint> points;
    std::optional<double> scaleMmPerNormalizedUnit;
    std::optional<QString> referenceLineId;
    QString layerId;

    struct Changes
    {
        std::optional<QList<NormalizedPoint>> points;
        std::optional<QString> label;
        std::optional<QString> layerId;
        bool clearCalibration = false;
    };
    SketchArea copyWith(const Changes &changes) const;

    // Measures in normalized units (width and height count as equal units).
    double normalizedPerimeter() const;
    double normalizedArea() const;
    // None when the area is uncalibrated.
    std::optional<double> perimeterMm() const;
    std::optional<double> areaMm2() const;

    void validate() const;

    static SketchArea fromJson(const nlohmann::ordered_json &json, MeasurementSchemaFlags flags);
    nlohmann::ordered_json toJson() const;
};

struct SketchMarker
{
    QString id;
    NormalizedPoint position;
    QString label;
    QString note;
    SketchMarkerKind kind = SketchMarkerKind::point;
    SketchMarkerSymbol symbol = SketchMarkerSymbol::pin;
    std::optional<QString> targetCaptureId;
    QString layerId;

    struct Changes
    {
        std::optional<NormalizedPoint> position;
        std::optional<QString> label;
        std::optional<QString> note;
        std::optional<SketchMarkerKind> kind;
        std::optional<SketchMarkerSymbol> symbol;
        std::optional<QString> layerId;
        bool clearTargetCaptureId = false;
    };
    SketchMarker copyWith(const Changes &changes) const;

    void validate() const;

    static SketchMarker fromJson(const nlohmann::ordered_json &json, MeasurementSchemaFlags flags);
    nlohmann::ordered_json toJson() const;
};

struct SketchTextNote
{
    QString id;
    NormalizedPoint position;
    QString text;
    QString layerId;

    struct Changes
    {
        std::optional<NormalizedPoint> position;
        std::optional<QString> text;
        std::optional<QString> layerId;
    };
    SketchTextNote copyWith(const Changes &changes) const;

    void validate() const;

    static SketchTextNote fromJson(const nlohmann::ordered_json &json, MeasurementSchemaFlags flags);
    nlohmann::ordered_json toJson() const;
};

struct SketchLayer
{
    QString id;
    QString name;
    SketchLineColor color = SketchLineColor::blue;
    std::optional<QString> customColorHex;
    bool isVisible = true;
    bool isLocked = false;
    double opacity = 1;

    struct Changes
    {
        std::optional<QString> name;
        std::optional<SketchLineColor> color;
        std::optional<bool> isVisible;
        std::optional<bool> isLocked;
        std::optional<double> opacity;
    };
    SketchLayer copyWith(const Changes &changes) const;

    void validate() const;

    static SketchLayer fromJson(const nlohmann::ordered_json &json);
    nlohmann::ordered_json toJson() const;
};

inline const QString kDefaultSketchLayerId = QStringLiteral("layer-dimensions");

// The layer every new document starts with: "layer-dimensions", "Dimenzije", blue.
SketchLayer defaultSketchLayer();

// None stays none; otherwise trimmed and upper-cased, which must be "#" and six hexadecimal digits
// (FormatException "Sketch layer custom color is invalid.").
std::optional<QString> normalizeSketchColorHex(const std::optional<QString> &value);

struct MeasurementDocument
{
    static constexpr qint64 kSchemaVersion = 7;

    qint64 schemaVersion = kSchemaVersion;
    QString captureId;
    qint64 revision = 0;
    Timestamp updatedAt;
    QList<MeasurementLine> lines;
    QList<SketchTextNote> textNotes;
    QList<SketchMarker> markers;
    QList<SketchArea> areas;
    QList<SketchLayer> layers{defaultSketchLayer()};
    QString activeLayerId = kDefaultSketchLayerId;
    SketchLineVisualStyle lineVisualStyle = SketchLineVisualStyle::pelvarPrecision;
    bool showMeasurementUnits = true;
    SketchLinePattern dimensionExtensionPattern = SketchLinePattern::solid;
    double dimensionExtensionWidthScale = 0.72;
    double dimensionExtensionOpacity = 1;
    double dimensionExtensionGap = 0;
    double dimensionExtensionOvershoot = 8;
    QSet<QString> lockedNodeIds;

    // A document with every default: one layer, nothing drawn.
    static MeasurementDocument create(QString captureId, qint64 revision, Timestamp updatedAt);

    struct Changes
    {
        std::optional<QList<MeasurementLine>> lines;
        std::optional<QList<SketchTextNote>> textNotes;
        std::optional<QList<SketchMarker>> markers;
        std::optional<QList<SketchArea>> areas;
        std::optional<QList<SketchLayer>> layers;
        std::optional<QString> activeLayerId;
        std::optional<qint64> revision;
        std::optional<Timestamp> updatedAt;
    };
    // The capture id, drawing settings and locked nodes are always kept.
    MeasurementDocument copyWith(const Changes &changes) const;

    // The layer named by activeLayerId, else the first layer; StateError without layers.
    const SketchLayer &activeLayer() const;
    const SketchLayer *layerById(QStringView layerId) const;
    // False for an unknown layer.
    bool isLayerVisible(QStringView layerId) const;
    // True for an unknown layer.
    bool isLayerLocked(QStringView layerId) const;

    // Throws FormatException with the first rule the document breaks.
    void validate() const;

    // Reads schemas 1 to 7 into the schema 7 model and validates; throws FormatException.
    static MeasurementDocument fromJson(const nlohmann::ordered_json &json);
    nlohmann::ordered_json toJson() const;
};
