/*
 * Turns a capture, its metadata and its measurement lines into the Slovenian strings and table
 * rows of a report. The row builders rest on the smaller helpers: the photo rows look up folder
 * and space, then merge the names, while the measurement rows resolve layer, source and laser
 * reference per line. Missing data becomes a placeholder text instead of an error. Nothing here
 * keeps state between calls, and the inputs are only read.
 */
#include "src/export/project_report_texts.h"

#include "contract/decimal_format.h"
#include "contract/viewer_value_formatters.h"

const QString kReportNotRecorded = QStringLiteral("Ni zabeleženo");

namespace {

// Counted in QString's UTF-16 units, with the ellipsis included.
constexpr qsizetype kBoundedTextLength = 600;

QString sourceLabel(const std::optional<MeasurementSource> &source)
{
    if (!source)
        return QStringLiteral("Ni izmerjeno");
    switch (*source) {
    case MeasurementSource::manual:
        return QStringLiteral("Ročno");
    case MeasurementSource::bluetooth:
        return QStringLiteral("Bluetooth");
    case MeasurementSource::ar:
        return QStringLiteral("AR");
    }
    // Reached only when the value matches none of the enumerators above.
    return QStringLiteral("Ni izmerjeno");
}

QString laserReferenceLabel(const std::optional<MeasurementLaserReference> &reference)
{
    if (!reference)
        return QStringLiteral("-");
    // Every set value other than front reads as "Zadaj", so a new enumerator would need its own
    // case here.
    return *reference == MeasurementLaserReference::front ? QStringLiteral("Spredaj") : QStringLiteral("Zadaj");
}

QString layerName(const MeasurementDocument &document, const QString &layerId)
{
    for (const SketchLayer &layer : document.layers) {
        if (layer.id == layerId)
            return layer.name;
    }
    // A line whose layer is not in the document shows the raw id, so the cell still tells which
    // layer was meant.
    return layerId;
}

} // namespace

QString reportJoinPresent(const QList<std::optional<QString>> &values)
{
    QStringList kept;
    for (const std::optional<QString> &value : values) {
        if (!value)
            continue;
        const QString trimmed = value->trimmed();
        // Comparing after the trim makes " Klet" and "Klet" one entry; the first occurrence sets
        // the position, and case differences count as distinct.
        if (!trimmed.isEmpty() && !kept.contains(trimmed))
            kept.append(trimmed);
    }
    return kept.isEmpty() ? kReportNotRecorded : kept.join(QStringLiteral(" / "));
}

QString reportBoundedText(const QString &text)
{
    if (text.size() <= kBoundedTextLength)
        return text;
    // One unit is given up for the ellipsis: a text of 601 units becomes 599 plus "…", exactly
    // 600.
    return text.left(kBoundedTextLength - 1) + QStringLiteral("…");
}

QList<MeasurementLine> reportVisibleLines(const ViewerProjectExportItem &item)
{
    const MeasurementDocument &document = item.capture.document;
    QList<MeasurementLine> visible;
    for (const MeasurementLine &line : document.lines) {
        // A line must pass both tests: its layer is visible and it is not hidden individually in
        // this export. Document order is kept.
        if (document.isLayerVisible(line.layerId) && !item.hiddenLineIds.contains(line.id))
            visible.append(line);
    }
    return visible;
}

std::optional<QString> reportLocationText(const ZorvelCapture &capture, const ViewerPhotoMetadata &metadata)
{
    // The capture's own location wins outright; metadata coordinates never fill in an accuracy or
    // altitude it lacks.
    if (const std::optional<ZorvelCaptureLocation> &location = capture.location) {
        QStringList parts{location->coordinateLabel()};
        if (location->horizontalAccuracyMeters)
            parts.append(QStringLiteral("±") + formatFixedDecimal(*location->horizontalAccuracyMeters, 1)
                + QStringLiteral(" m"));
        if (location->altitudeMeters)
            parts.append(formatFixedDecimal(*location->altitudeMeters, 1) + QStringLiteral(" m nadmorske višine"));
        return parts.join(QStringLiteral(" · "));
    }
    // A latitude without a longitude, or the reverse, counts as no location.
    if (metadata.latitude && metadata.longitude)
        return formatFixedDecimal(*metadata.latitude, 6) + QStringLiteral(", ") + formatFixedDecimal(*metadata.longitude, 6);
    return std::nullopt;
}

// The result points into `package.folders`, so it is valid only while the package lives and that
// list is unchanged. Null means no id or no match.
const ZorvelFolder *packageFolderFor(const ViewerProjectPackage &package, const std::optional<QString> &folderId)
{
    if (!folderId)
        return nullptr;
    for (const ZorvelFolder &folder : package.folders) {
        if (folder.id == *folderId)
            return &folder;
    }
    return nullptr;
}

const ZorvelSpace *packageSpaceFor(const ViewerProjectPackage &package, const std::optional<QString> &spaceId)
{
    if (!spaceId)
        return nullptr;
    for (const ZorvelSpace &space : package.spaces) {
        if (space.id == *spaceId)
            return &space;
    }
    return nullptr;
}

QList<QStringList> reportPhotoDataRows(
    const ViewerProjectPackage &package, const ViewerProjectExportItem &item, const ViewerPhotoMetadata &metadata)
{
    const ZorvelCapture &capture = item.capture;
    const ZorvelFolder *folder = packageFolderFor(package, capture.folderId);
    const ZorvelSpace *space = packageSpaceFor(package, capture.spaceId);
    // Maps a null folder or space to nullopt, which reportJoinPresent then skips.
    const auto nameOf = [](const auto *record) {
        return record ? std::optional<QString>(record->name) : std::nullopt;
    };
    return {
        {QStringLiteral("Fotografirano"), formatDate(metadata.capturedAt.value_or(capture.createdAt))},
        {QStringLiteral("Mapa / prostor"), reportJoinPresent({nameOf(folder), nameOf(space), capture.roomName})},
        {QStringLiteral("Naprava"), metadata.deviceLabel().value_or(kReportNotRecorded)},
        {QStringLiteral("Lokacija"), reportLocationText(capture, metadata).value_or(kReportNotRecorded)},
        {QStringLiteral("Ločljivost"), QString::number(capture.imageWidth) + QStringLiteral(" x ")
                + QString::number(capture.imageHeight) + QStringLiteral(" px")},
        {QStringLiteral("Kontrolna vsota izvirnika SHA-256"), item.viewerCapture.sha256.toUpper()},
    };
}

// `document` must be the one the lines come from, since layer names are looked up in it. Numbers
// follow the position in `lines`, so a list already filtered by reportVisibleLines is numbered 1,
// 2, 3 without gaps.
QList<QStringList> reportMeasurementRows(
    const MeasurementDocument &document, const QList<MeasurementLine> &lines, bool showMeasurementUnits)
{
    QList<QStringList> rows;
    rows.reserve(lines.size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const MeasurementLine &line = lines[i];
        rows.append({QString::number(i + 1), line.formattedValueWithUnits(showMeasurementUnits),
            layerName(document, line.layerId), sourceLabel(line.source), laserReferenceLabel(line.laserReference)});
    }
    return rows;
}
