// The measurement document's JSON. Reading takes schema 7 and upgrades schemas 1 to 6 into the
// schema 7 model; each element reader validates what it builds, the document reader the whole last.
// Writing is always schema 7, keys in a fixed order, optional settings only when not default.
#include "contract/contract_support.h"
#include "contract/json_reading.h"
#include "contract/measurement_document.h"
#include "contract/text_rules.h"

#include <algorithm>

using namespace json_reading;

using contract_support::fail;
using contract_support::optionalTextJson;

namespace {

// "type" may be absent or null; otherwise it must name the element kind.
void checkElementType(const Json &json, std::string_view expected, const char16_t *message)
{
    // The is_string test must come before get_ref, which throws nlohmann's own type error on a
    // value of another kind. A "type" of 5 therefore ends in the same failure message as a wrong
    // name.
    const Json *type = member(json, "type");
    if (isPresent(type) && !(type->is_string() && type->get_ref<const std::string &>() == expected))
        fail(message);
}

// Before layers exist in the schema, a "layerId" in the JSON is ignored and the element goes to
// the default layer, matching readLayers, which leaves the layer list alone for the same versions.
QString readLayerId(const Json &json, MeasurementSchemaFlags flags, QStringView path)
{
    return flags.readsLayers() ? requiredString(member(json, "layerId"), path) : QString(kDefaultSketchLayerId);
}

// The object check uses the caller's path, such as "line.start", while a bad coordinate inside it
// is reported by NormalizedPoint::fromJson under "point.x" or "point.y".
NormalizedPoint readPoint(const Json &json, std::string_view key, QStringView path)
{
    return NormalizedPoint::fromJson(requiredObject(member(json, key), path));
}

// Each entry of `list` must be an object; failures name the entry as "<path>[index]".
template <typename Read> auto readObjects(const Json &list, QStringView path, Read read) -> QList<decltype(read(list))>
{
    // The element type is deduced from what `read` returns, so one helper serves layers, lines,
    // points and history entries alike. An empty list gives an empty result without calling
    // `read`.
    QList<decltype(read(list))> result;
    result.reserve(qsizetype(list.size()));
    for (std::size_t i = 0; i < list.size(); ++i) {
        // The indexed path is built only for a bad entry, so good lists pay nothing for it. With
        // path "document.lines" and a string at index 2, requiredObject is given
        // "document.lines[2]" to report.
        if (!list[i].is_object()) {
            QString entryPath = path.toString();
            entryPath += u'[' + QString::number(i) + u']';
            requiredObject(&list[i], entryPath);
        }
        result.append(read(list[i]));
    }
    return result;
}

// --- Lines -------------------------------------------------------------------------------------

void readNodeIds(const Json &json, MeasurementLine &line)
{
    // These are the ids at the top level of the line. For an aligned dimension readAnchors runs
    // later and may replace them with the ids inside the anchor object.
    line.startNodeId = optionalString(member(json, "startNodeId"), u"line.startNodeId");
    line.endNodeId = optionalString(member(json, "endNodeId"), u"line.endNodeId");
}

void readHistory(const Json &json, MeasurementLine &line)
{
    const Json &history = optionalList(member(json, "history"), u"line.history");
    line.history = readObjects(
        history, u"line.history", [](const Json &entry) { return MeasurementAuditEntry::fromJson(entry); });
}

// A style object with at least one key; its colour, pattern, width and label scale are required.
void readStyleObject(const Json &style, MeasurementSchemaFlags flags, MeasurementLine &line)
{
    line.color = enumByName<SketchLineColor>(member(style, "color"), u"line.style.color");
    line.pattern = enumByName<SketchLinePattern>(member(style, "pattern"), u"line.style.pattern");
    line.strokeWidth = finiteNumber(member(style, "strokeWidth"), u"line.style.strokeWidth");
    const Json *appearance = member(style, "appearance");
    // An "appearance" that is not an object is skipped without an error, unlike the required keys
    // around it, and the line keeps no appearance from the JSON.
    if (appearance != nullptr && appearance->is_object())
        line.appearance = SketchLineAppearance::fromJson(*appearance);
    line.labelScale = finiteNumber(member(style, "labelScale"), u"line.style.labelScale");
    line.labelOffsetAlong = finiteNumberOr(member(style, "labelOffsetAlong"), u"line.style.labelOffsetAlong", 0);
    line.isLocked = optionalBool(member(style, "isLocked"), u"line.style.isLocked", false);
    line.isVisible = optionalBool(member(style, "isVisible"), u"line.style.isVisible", true);
    // The flag is tested first, so in a schema without layers the key is not even read and the
    // result is false. With layers, a missing key means true.
    line.useLayerColor
        = flags.readsLayers() && optionalBool(member(style, "useLayerColor"), u"line.style.useLayerColor", true);
    // readAnchors relies on this value to decide which kind of anchor object the line may have.
    line.isOrthogonalDimension
        = optionalBool(member(style, "isOrthogonalDimension"), u"line.style.isOrthogonalDimension", false);
}

// Without a style object (or with an empty one, or before schema 4) every style field takes its default.
void readStyle(const Json &json, MeasurementSchemaFlags flags, MeasurementLine &line)
{
    // A null pointer here stands for "no style", which sends older schemas down the same default
    // path as a missing key. A "style" that is not an object also ends there and is not rejected.
    const Json *style = flags.readsStyle() ? member(json, "style") : nullptr;
    if (style != nullptr && style->is_object() && !style->empty()) {
        readStyleObject(*style, flags, line);
        return;
    }
    // The default colour shows whether the line is measured: "valueMm": 1250 gives teal, while a
    // null or missing value gives amber. The JSON is consulted directly because readMeasurement
    // has not yet filled line.valueMm at this point.
    line.color = isPresent(member(json, "valueMm")) ? SketchLineColor::teal : SketchLineColor::amber;
    line.pattern = SketchLinePattern::solid;
    line.strokeWidth = 3;
    line.labelScale = 1;
    line.labelOffsetAlong = 0;
    line.isLocked = false;
    line.isVisible = true;
    // With layers the line follows its layer's colour by default. In older schemas it is false, so
    // the teal or amber chosen above stays in force.
    line.useLayerColor = flags.readsLayers();
    line.isOrthogonalDimension = false;
}

// Each id is replaced only when the anchor object supplies one, so an absent id leaves the value
// that readNodeIds took from the top level.
void readAlignedNodeIds(const Json &anchors, MeasurementLine &line)
{
    if (auto id = optionalString(member(anchors, "startNodeId"), u"line.alignedDimensionAnchors.startNodeId"))
        line.startNodeId = std::move(id);
    if (auto id = optionalString(member(anchors, "endNodeId"), u"line.alignedDimensionAnchors.endNodeId"))
        line.endNodeId = std::move(id);
}

// Must run after readStyle, because the checks depend on line.isOrthogonalDimension, and after
// readNodeIds, because ids found in the aligned anchors take precedence over the top-level ones.
void readAnchors(const Json &json, MeasurementSchemaFlags flags, MeasurementLine &line)
{
    const Json *orthogonal = member(json, "dimensionAnchors");
    const Json *aligned = member(json, "alignedDimensionAnchors");
    // "dimensionAnchors" belongs to orthogonal lines only. A line whose style lacks
    // isOrthogonalDimension fails here if it has them, whereas an explicit null counts as absent.
    if (isPresent(orthogonal) && (!line.isOrthogonalDimension || !orthogonal->is_object()))
        fail(u"Dimension anchors are invalid.");
    // The aligned form is for lines that are not orthogonal, and the two forms exclude each other.
    // Past this check at most one of them is present, which is what lets the choice below be a
    // simple either-or.
    if (isPresent(aligned) && (line.isOrthogonalDimension || isPresent(orthogonal) || !aligned->is_object()))
        fail(u"Aligned dimension anchors are invalid.");
    if (flags.readsNodeIds() && isPresent(aligned))
        readAlignedNodeIds(*aligned, line);

    const Json *anchors = isPresent(orthogonal) ? orthogonal : aligned;
    // Neither form is present, or the one picked is null. That is allowed even for an orthogonal
    // line as far as this function goes; the line just gets no anchors.
    if (isAbsentOrNull(anchors))
        return;
    const Json *start = member(*anchors, "start");
    const Json *end = member(*anchors, "end");
    // Anchors come as a pair: one with only "start", or with a null "end", is rejected, so the
    // line does not end up with a single anchor set from here.
    if (start == nullptr || !start->is_object() || end == nullptr || !end->is_object())
        fail(u"Dimension anchors are invalid.");
    line.dimensionStartAnchor = NormalizedPoint::fromJson(*start);
    line.dimensionEndAnchor = NormalizedPoint::fromJson(*end);
}

// A pending line keeps no laser reference; a measured line needs its value, unit and source.
void readMeasurement(const Json &json, MeasurementLine &line)
{
    // The laser reference is parsed before the pending test, so a name that enumByName rejects is
    // reported on a pending line too, even though a valid one would then be dropped.
    const Json *laser = member(json, "laserReference");
    const std::optional<MeasurementLaserReference> laserReference = isPresent(laser)
        ? std::optional(enumByName<MeasurementLaserReference>(laser, u"line.laserReference"))
        : std::nullopt;

    const Json *value = member(json, "valueMm");
    if (isAbsentOrNull(value)) {
        // Without a value, a unit or source would describe nothing, so {"valueMm": null, "source":
        // ...} fails unless the source is null as well.
        if (isPresent(member(json, "displayUnit")) || isPresent(member(json, "source")))
            fail(u"A pending measurement line is invalid.");
        // Returning here leaves value, unit, source and laser reference unset on the line, which
        // is the state the later isPending() check looks at.
        return;
    }
    line.valueMm = finiteNumber(value, u"line.valueMm");
    line.displayUnit = enumByName<MeasurementUnit>(member(json, "displayUnit"), u"line.displayUnit");
    line.source = enumByName<MeasurementSource>(member(json, "source"), u"line.source");
    line.laserReference = laserReference;
}

// --- Document ----------------------------------------------------------------------------------

void readDrawingSettings(const Json &json, MeasurementDocument &document)
{
    document.lineVisualStyle = enumByNameIfKnown<SketchLineVisualStyle>(member(json, "lineVisualStyle"))
                                   .value_or(SketchLineVisualStyle::pelvarPrecision);
    const Json *showUnits = member(json, "showMeasurementUnits");
    // Only an explicit false hides the units. A missing key, null, or a value of another type such
    // as "no" or 0 all give true.
    document.showMeasurementUnits = showUnits == nullptr || !showUnits->is_boolean() || showUnits->get<bool>();
    document.dimensionExtensionPattern = enumByNameIfKnown<SketchLinePattern>(member(json, "dimensionExtensionPattern"))
                                             .value_or(SketchLinePattern::solid);
    // The fallback numbers here and below (0.72, 1, 0 and 8) must match the ones in
    // writeDrawingSettings. The writer leaves a key out at its default, so changing one side alone
    // would alter such a document when it is saved and read again.
    document.dimensionExtensionWidthScale
        = finiteNumberOr(member(json, "dimensionExtensionWidthScale"), u"document.dimensionExtensionWidthScale", 0.72);
    document.dimensionExtensionOpacity
        = finiteNumberOr(member(json, "dimensionExtensionOpacity"), u"document.dimensionExtensionOpacity", 1);
    document.dimensionExtensionGap
        = finiteNumberOr(member(json, "dimensionExtensionGap"), u"document.dimensionExtensionGap", 0);
    document.dimensionExtensionOvershoot
        = finiteNumberOr(member(json, "dimensionExtensionOvershoot"), u"document.dimensionExtensionOvershoot", 8);
}

// Ids repeated in the list collapse into one because the result is a set; their order in the file
// is lost too, and sortedIdsJson imposes its own on writing.
QSet<QString> readLockedNodeIds(const Json &json)
{
    QSet<QString> ids;
    for (const Json &entry : optionalList(member(json, "lockedNodeIds"), u"document.lockedNodeIds"))
        ids.insert(requiredString(&entry, u"node.id"));
    return ids;
}

// Layers and the active layer of schema 7; older schemas keep the default layer alone.
void readLayers(const Json &json, MeasurementSchemaFlags flags, MeasurementDocument &document)
{
    if (!flags.readsLayers())
        return;
    // Where layers are read, both the list and the active id are mandatory; nothing falls back to
    // the default layer here.
    document.layers = readObjects(requiredList(member(json, "layers"), u"document.layers"), u"document.layers",
        [](const Json &entry) { return SketchLayer::fromJson(entry); });
    document.activeLayerId = requiredString(member(json, "activeLayerId"), u"document.activeLayerId");
}

// Only "lines" is a required list; notes, markers and areas may be left out. The flags are
// captured by value and passed on, so each element applies the same version rules as the document.
void readElements(const Json &json, MeasurementSchemaFlags flags, MeasurementDocument &document)
{
    document.lines = readObjects(requiredList(member(json, "lines"), u"document.lines"), u"document.lines",
        [flags](const Json &entry) { return MeasurementLine::fromJson(entry, flags); });
    document.textNotes = readObjects(optionalList(member(json, "textNotes"), u"document.textNotes"),
        u"document.textNotes", [flags](const Json &entry) { return SketchTextNote::fromJson(entry, flags); });
    document.markers = readObjects(optionalList(member(json, "markers"), u"document.markers"), u"document.markers",
        [flags](const Json &entry) { return SketchMarker::fromJson(entry, flags); });
    // For a schema without areas an "areas" key is ignored, not rejected.
    if (flags.readsAreas()) {
        document.areas = readObjects(optionalList(member(json, "areas"), u"document.areas"), u"document.areas",
            [flags](const Json &entry) { return SketchArea::fromJson(entry, flags); });
    }
}

} // namespace

NormalizedPoint NormalizedPoint::fromJson(const nlohmann::ordered_json &json)
{
    requiredObject(&json, u"point");
    // Braced initialisation evaluates left to right, so when both coordinates are bad the error
    // names "point.x".
    const NormalizedPoint point { finiteNumber(member(json, "x"), u"point.x"),
        finiteNumber(member(json, "y"), u"point.y") };
    point.validate();
    return point;
}

MeasurementDeviceMetadata MeasurementDeviceMetadata::fromJson(const nlohmann::ordered_json &json)
{
    requiredObject(&json, u"measurementDevice");
    MeasurementDeviceMetadata device;
    device.kind = enumByName<MeasurementDeviceKind>(member(json, "kind"), u"measurementDevice.kind");
    device.manufacturer = requiredString(member(json, "manufacturer"), u"measurementDevice.manufacturer");
    device.model = requiredString(member(json, "model"), u"measurementDevice.model");
    device.transport
        = enumByName<MeasurementDeviceTransport>(member(json, "transport"), u"measurementDevice.transport");
    device.validate();
    return device;
}

MeasurementAuditEntry MeasurementAuditEntry::fromJson(const nlohmann::ordered_json &json)
{
    requiredObject(&json, u"measurementAudit");
    MeasurementAuditEntry entry;
    entry.occurredAt = requiredDateTime(member(json, "occurredAt"), u"measurementAudit.occurredAt");
    entry.action = enumByName<MeasurementAuditAction>(member(json, "action"), u"measurementAudit.action");
    entry.previousValueMm = optionalFiniteNumber(member(json, "previousValueMm"), u"measurementAudit.previousValueMm");
    // The previous unit and source hang on the previous value: with it both are required, without
    // it their keys are not looked at and both stay unset. toJson writes the unset ones as null,
    // which reads back the same way.
    if (entry.previousValueMm) {
        entry.previousDisplayUnit
            = enumByName<MeasurementUnit>(member(json, "previousDisplayUnit"), u"measurementAudit.previousDisplayUnit");
        entry.previousSource
            = enumByName<MeasurementSource>(member(json, "previousSource"), u"measurementAudit.previousSource");
    }
    entry.valueMm = finiteNumber(member(json, "valueMm"), u"measurementAudit.valueMm");
    entry.displayUnit = enumByName<MeasurementUnit>(member(json, "displayUnit"), u"measurementAudit.displayUnit");
    entry.source = enumByName<MeasurementSource>(member(json, "source"), u"measurementAudit.source");
    entry.inputLabel = requiredString(member(json, "inputLabel"), u"measurementAudit.inputLabel");
    const Json *device = member(json, "device");
    if (isPresent(device))
        entry.device = MeasurementDeviceMetadata::fromJson(requiredObject(device, u"measurementAudit.device"));
    entry.validate();
    return entry;
}

// The order of the helper calls matters: node ids before anchors, which may override them, and
// style before anchors, which are checked against its orthogonal flag. Measurement comes last, and
// validate() then sees the finished line.
MeasurementLine MeasurementLine::fromJson(const nlohmann::ordered_json &json, MeasurementSchemaFlags flags)
{
    requiredObject(&json, u"line");
    checkElementType(json, "dimensionLine", u"Unexpected measurement element type.");
    MeasurementLine line;
    line.id = requiredString(member(json, "id"), u"line.id");
    line.start = readPoint(json, "start", u"line.start");
    line.end = readPoint(json, "end", u"line.end");
    if (flags.readsNodeIds())
        readNodeIds(json, line);
    line.layerId = readLayerId(json, flags, u"line.layerId");
    if (flags.readsHistory())
        readHistory(json, line);
    readStyle(json, flags, line);
    line.isApproximate = optionalBool(member(json, "isApproximate"), u"line.isApproximate", false);
    readAnchors(json, flags, line);
    readMeasurement(json, line);

    line.validate();
    // A line without a value is accepted only where the flags allow it. The check follows
    // readMeasurement because isPending() needs the parsed measurement.
    if (!flags.allowsPendingLines() && line.isPending())
        fail(u"A schema v1 measurement line must contain a measurement.");
    return line;
}

SketchArea SketchArea::fromJson(const nlohmann::ordered_json &json, MeasurementSchemaFlags flags)
{
    requiredObject(&json, u"area");
    checkElementType(json, "area", u"Unexpected area element type.");
    SketchArea area;
    area.id = requiredString(member(json, "id"), u"area.id");
    area.label = requiredString(member(json, "label"), u"area.label");
    area.points = readObjects(requiredList(member(json, "points"), u"area.points"), u"area.points",
        [](const Json &entry) { return NormalizedPoint::fromJson(entry); });
    area.scaleMmPerNormalizedUnit
        = optionalFiniteNumber(member(json, "scaleMmPerNormalizedUnit"), u"area.scaleMmPerNormalizedUnit");
    // A scale must name the line it was taken from, so a present scale makes "referenceLineId"
    // mandatory. Without a scale, any reference in the JSON is ignored and the area keeps none.
    if (area.scaleMmPerNormalizedUnit)
        area.referenceLineId = requiredString(member(json, "referenceLineId"), u"area.referenceLineId");
    area.layerId = readLayerId(json, flags, u"area.layerId");
    area.validate();
    return area;
}

SketchMarker SketchMarker::fromJson(const nlohmann::ordered_json &json, MeasurementSchemaFlags flags)
{
    requiredObject(&json, u"marker");
    checkElementType(json, "marker", u"Unexpected marker element type.");
    SketchMarker marker;
    marker.id = requiredString(member(json, "id"), u"marker.id");
    marker.position = readPoint(json, "position", u"marker.position");
    marker.label = requiredStringValue(member(json, "label"), u"marker.label");
    const Json *note = member(json, "note");
    // A missing or null note becomes an empty string. This pairs with toJson, which leaves out a
    // blank note, so blank text does not survive a round trip as such but comes back empty.
    marker.note = isPresent(note) ? requiredStringValue(note, u"marker.note") : QString();
    marker.kind = enumByName<SketchMarkerKind>(member(json, "kind"), u"marker.kind");
    // Pin is the default on both sides: toJson omits the key for it, so the two must be changed
    // together.
    marker.symbol = optionalEnumByName(member(json, "symbol"), u"marker.symbol", SketchMarkerSymbol::pin);
    marker.targetCaptureId = optionalString(member(json, "targetCaptureId"), u"marker.targetCaptureId");
    marker.layerId = readLayerId(json, flags, u"marker.layerId");
    marker.validate();
    return marker;
}

SketchTextNote SketchTextNote::fromJson(const nlohmann::ordered_json &json, MeasurementSchemaFlags flags)
{
    requiredObject(&json, u"textNote");
    checkElementType(json, "textNote", u"Unexpected text element type.");
    SketchTextNote note;
    note.id = requiredString(member(json, "id"), u"textNote.id");
    note.position = readPoint(json, "position", u"textNote.position");
    note.text = requiredString(member(json, "text"), u"textNote.text");
    note.layerId = readLayerId(json, flags, u"textNote.layerId");
    note.validate();
    return note;
}

SketchLayer SketchLayer::fromJson(const nlohmann::ordered_json &json)
{
    requiredObject(&json, u"layer");
    const Json *visible = member(json, "isVisible");
    const Json *locked = member(json, "isLocked");
    // Unlike the flags in a line's style, which have defaults, both layer flags must be present as
    // real booleans; 1 or "true" in place of true is rejected.
    if (visible == nullptr || !visible->is_boolean() || locked == nullptr || !locked->is_boolean())
        fail(u"Sketch layer flags are invalid.");
    SketchLayer layer;
    layer.isVisible = visible->get<bool>();
    layer.isLocked = locked->get<bool>();
    layer.id = requiredString(member(json, "id"), u"layer.id");
    layer.name = requiredString(member(json, "name"), u"layer.name");
    layer.color = enumByName<SketchLineColor>(member(json, "color"), u"layer.color");
    const Json *customColor = member(json, "customColorHex");
    if (isPresent(customColor)) {
        // Checked by hand because get<std::string>() on another type would throw the library's
        // error instead of a contract failure.
        if (!customColor->is_string())
            fail(u"Sketch layer custom color is invalid.");
        layer.customColorHex = normalizeSketchColorHex(QString::fromStdString(customColor->get<std::string>()));
    }
    layer.opacity = finiteNumber(member(json, "opacity"), u"layer.opacity");
    layer.validate();
    return layer;
}

MeasurementDocument MeasurementDocument::fromJson(const nlohmann::ordered_json &json)
{
    requiredObject(&json, u"document");
    // The version is read first because the flags made from it steer the layer and element readers
    // below.
    const qint64 version = requiredInt(member(json, "schemaVersion"), u"document.schemaVersion");
    // Versions such as 0 or 8 stop here, before anything else is read. The limit also means the
    // cast to int below cannot lose digits.
    if (version < 1 || version > kSchemaVersion)
        throw FormatException(QStringLiteral("Unsupported measurement document schema: %1.").arg(version));
    const MeasurementSchemaFlags flags { int(version) };

    MeasurementDocument document;
    readLayers(json, flags, document);
    document.captureId = requiredString(member(json, "captureId"), u"document.captureId");
    document.revision = requiredInt(member(json, "revision"), u"document.revision");
    document.updatedAt = requiredDateTime(member(json, "updatedAt"), u"document.updatedAt");
    readElements(json, flags, document);
    readDrawingSettings(json, document);
    document.lockedNodeIds = readLockedNodeIds(json);
    // Whatever version was read, the model in memory is now in the current form. A schema 3
    // document leaves here marked with kSchemaVersion, and that stamp is set before validate()
    // looks at the whole.
    document.schemaVersion = kSchemaVersion;
    document.validate();
    return document;
}

// --- Writing -----------------------------------------------------------------------------------

namespace {

Json textJson(const QString &text)
{
    return text.toStdString();
}

// Enums go into the file by name, not by number; the readers look them up by name through
// enumByName and its variants.
template <typename E> Json enumJson(E value)
{
    return enumNameView(value);
}

// An empty optional becomes a JSON null, so the key stays in the output. The readers treat null
// like a missing key, so nothing is lost on the way back.
template <typename E> Json optionalEnumJson(const std::optional<E> &value)
{
    return value ? enumJson(*value) : Json();
}

Json optionalNumberJson(const std::optional<double> &value)
{
    // Both branches have to be of type Json for the conditional to compile, hence the explicit
    // Json(*value).
    return value ? Json(*value) : Json();
}

template <typename T> Json listJson(const QList<T> &items)
{
    // Starting from Json::array() makes an empty list come out as []. A default Json is null,
    // which would not do for "lines" and "layers", whose readers require a list.
    Json list = Json::array();
    for (const T &item : items)
        list.push_back(item.toJson());
    return list;
}

// Plain UTF-16 code-unit order.
bool codeUnitLess(const QString &a, const QString &b)
{
    // A shorter id that begins a longer one sorts first, and digits compare as characters: "n1",
    // "n10", "n2". The result does not depend on the user's locale.
    return std::lexicographical_compare(a.utf16(), a.utf16() + a.size(), b.utf16(), b.utf16() + b.size());
}

// QSet iterates in no fixed order, so without the sort the same set of locked ids could be written
// differently from one save to the next.
Json sortedIdsJson(const QSet<QString> &ids)
{
    QList<QString> sorted(ids.cbegin(), ids.cend());
    std::sort(sorted.begin(), sorted.end(), codeUnitLess);
    Json list = Json::array();
    for (const QString &id : sorted)
        list.push_back(textJson(id));
    return list;
}

// The object always has keys, so reading it back takes the readStyleObject path and not the
// defaults of readStyle. The keys left out here are the ones that reader treats as optional,
// omitted only when they equal its fallback.
Json styleJson(const MeasurementLine &line)
{
    Json style = Json::object();
    style["color"] = enumJson(line.color);
    style["pattern"] = enumJson(line.pattern);
    style["strokeWidth"] = line.strokeWidth;
    if (line.appearance)
        style["appearance"] = line.appearance->toJson();
    style["labelScale"] = line.labelScale;
    if (line.labelOffsetAlong != 0)
        style["labelOffsetAlong"] = line.labelOffsetAlong;
    style["isLocked"] = line.isLocked;
    if (!line.isVisible)
        style["isVisible"] = false;
    // Written even when true, the reader's default, so the stored choice is explicit for each
    // line.
    style["useLayerColor"] = line.useLayerColor;
    if (line.isOrthogonalDimension)
        style["isOrthogonalDimension"] = true;
    return style;
}

// An aligned dimension line carries its node ids inside its anchor object.
Json anchorsJson(const MeasurementLine &line, bool aligned)
{
    // Both anchors must be set, since they are dereferenced without a check;
    // MeasurementLine::toJson calls this only when hasDimensionAnchors() is true.
    Json anchors = Json::object();
    anchors["start"] = line.dimensionStartAnchor->toJson();
    anchors["end"] = line.dimensionEndAnchor->toJson();
    if (aligned && line.startNodeId)
        anchors["startNodeId"] = textJson(*line.startNodeId);
    if (aligned && line.endNodeId)
        anchors["endNodeId"] = textJson(*line.endNodeId);
    return anchors;
}

void writeDrawingSettings(const MeasurementDocument &document, Json &json)
{
    json["lineVisualStyle"] = enumJson(document.lineVisualStyle);
    if (!document.showMeasurementUnits)
        json["showMeasurementUnits"] = false;
    if (document.dimensionExtensionPattern != SketchLinePattern::solid)
        json["dimensionExtensionPattern"] = enumJson(document.dimensionExtensionPattern);
    // This is an exact comparison with the same literal the reader falls back to, so an untouched
    // default is recognised, while a value such as 0.7201 is written.
    if (document.dimensionExtensionWidthScale != 0.72)
        json["dimensionExtensionWidthScale"] = document.dimensionExtensionWidthScale;
    if (document.dimensionExtensionOpacity != 1)
        json["dimensionExtensionOpacity"] = document.dimensionExtensionOpacity;
    if (document.dimensionExtensionGap != 0)
        json["dimensionExtensionGap"] = document.dimensionExtensionGap;
    if (document.dimensionExtensionOvershoot != 8)
        json["dimensionExtensionOvershoot"] = document.dimensionExtensionOvershoot;
}

} // namespace

nlohmann::ordered_json NormalizedPoint::toJson() const
{
    Json json = Json::object();
    json["x"] = x;
    json["y"] = y;
    return json;
}

nlohmann::ordered_json MeasurementDeviceMetadata::toJson() const
{
    Json json = Json::object();
    json["kind"] = enumJson(kind);
    json["manufacturer"] = textJson(manufacturer);
    json["model"] = textJson(model);
    json["transport"] = enumJson(transport);
    return json;
}

nlohmann::ordered_json MeasurementAuditEntry::toJson() const
{
    Json json = Json::object();
    json["occurredAt"] = textJson(occurredAt.toIso8601Utc());
    json["action"] = enumJson(action);
    json["previousValueMm"] = optionalNumberJson(previousValueMm);
    json["previousDisplayUnit"] = optionalEnumJson(previousDisplayUnit);
    json["previousSource"] = optionalEnumJson(previousSource);
    json["valueMm"] = valueMm;
    json["displayUnit"] = enumJson(displayUnit);
    json["source"] = enumJson(source);
    json["inputLabel"] = textJson(inputLabel);
    if (device)
        json["device"] = device->toJson();
    return json;
}

nlohmann::ordered_json MeasurementLine::toJson() const
{
    // Orthogonal and aligned dimensions share the same two anchor fields, so the flag decides
    // which key they are written under. readAnchors rejects a key that disagrees with the flag, so
    // both are derived from the same member.
    const bool anchored = hasDimensionAnchors();
    const bool aligned = anchored && !isOrthogonalDimension;
    Json json = Json::object();
    json["id"] = textJson(id);
    json["type"] = "dimensionLine";
    json["start"] = start.toJson();
    json["end"] = end.toJson();
    // For an aligned line the top-level ids are null and the real ones sit in the anchor object. A
    // startNodeId of "n1" is written as "startNodeId": null plus "n1" inside
    // "alignedDimensionAnchors", and readAlignedNodeIds puts it back.
    json["startNodeId"] = aligned ? Json() : optionalTextJson(startNodeId);
    json["endNodeId"] = aligned ? Json() : optionalTextJson(endNodeId);
    json["layerId"] = textJson(layerId);
    json["valueMm"] = optionalNumberJson(valueMm);
    json["displayUnit"] = optionalEnumJson(displayUnit);
    json["source"] = optionalEnumJson(source);
    if (isApproximate)
        json["isApproximate"] = true;
    if (laserReference)
        json["laserReference"] = enumJson(*laserReference);
    // The same `aligned` value picks the key and tells anchorsJson to add the node ids, so those
    // ids are not written twice.
    if (anchored)
        json[aligned ? "alignedDimensionAnchors" : "dimensionAnchors"] = anchorsJson(*this, aligned);
    json["history"] = listJson(history);
    json["style"] = styleJson(*this);
    return json;
}

nlohmann::ordered_json SketchArea::toJson() const
{
    Json json = Json::object();
    json["id"] = textJson(id);
    json["type"] = "area";
    json["label"] = textJson(label);
    Json pointList = Json::array();
    for (const NormalizedPoint &point : points)
        pointList.push_back(point.toJson());
    json["points"] = std::move(pointList);
    json["scaleMmPerNormalizedUnit"] = optionalNumberJson(scaleMmPerNormalizedUnit);
    // The reference is written even when there is no scale, but SketchArea::fromJson reads it only
    // alongside one.
    json["referenceLineId"] = optionalTextJson(referenceLineId);
    json["layerId"] = textJson(layerId);
    return json;
}

nlohmann::ordered_json SketchMarker::toJson() const
{
    Json json = Json::object();
    json["id"] = textJson(id);
    json["type"] = "marker";
    json["position"] = position.toJson();
    json["label"] = textJson(label);
    if (isNotBlankText(note))
        json["note"] = textJson(note);
    json["kind"] = enumJson(kind);
    if (symbol != SketchMarkerSymbol::pin)
        json["symbol"] = enumJson(symbol);
    if (targetCaptureId)
        json["targetCaptureId"] = textJson(*targetCaptureId);
    json["layerId"] = textJson(layerId);
    return json;
}

nlohmann::ordered_json SketchTextNote::toJson() const
{
    Json json = Json::object();
    json["id"] = textJson(id);
    json["type"] = "textNote";
    json["position"] = position.toJson();
    json["text"] = textJson(text);
    json["layerId"] = textJson(layerId);
    return json;
}

nlohmann::ordered_json SketchLayer::toJson() const
{
    Json json = Json::object();
    json["id"] = textJson(id);
    json["name"] = textJson(name);
    json["color"] = enumJson(color);
    // The colour is normalised again on writing, so one assigned in code is stored in the same
    // form as one that was read. If normalising yields nothing, the key is left out.
    if (const std::optional<QString> normalized = normalizeSketchColorHex(customColorHex))
        json["customColorHex"] = textJson(*normalized);
    json["isVisible"] = isVisible;
    json["isLocked"] = isLocked;
    json["opacity"] = opacity;
    return json;
}

nlohmann::ordered_json MeasurementDocument::toJson() const
{
    // ordered_json keeps keys in insertion order, so the sequence of these assignments is the key
    // order in the file; moving one changes the output text, though not what the reader makes of
    // it.
    Json json = Json::object();
    json["schemaVersion"] = kSchemaVersion;
    json["captureId"] = textJson(captureId);
    json["revision"] = revision;
    json["updatedAt"] = textJson(updatedAt.toIso8601Utc());
    json["lines"] = listJson(lines);
    json["textNotes"] = listJson(textNotes);
    json["markers"] = listJson(markers);
    json["areas"] = listJson(areas);
    json["layers"] = listJson(layers);
    json["activeLayerId"] = textJson(activeLayerId);
    writeDrawingSettings(*this, json);
    // An empty set leaves no key at all, which readLockedNodeIds accepts because it treats the
    // list as optional.
    if (!lockedNodeIds.isEmpty())
        json["lockedNodeIds"] = sortedIdsJson(lockedNodeIds);
    return json;
}
