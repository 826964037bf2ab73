/*
 * Builds ready-made sketch values for tests: an empty document, lines, a text note, a marker, an
 * area, layers, audit entries and device data. Elements are placed on the default sketch layer in
 * normalized coordinates, and times come from one fixed instant, so repeated runs give equal
 * values. Callers pass the ids, which nothing here checks for duplicates.
 */
#pragma once

// Small valid sketch elements for tests; each test changes only what it is about.
#include "contract/measurement_document.h"

namespace fixtures {

// The base is 2024-03-05T07:08:09Z in seconds. The LL literal makes the sum and the scaling to
// microseconds 64-bit, so fixedTime(1) gives 07:08:10 without int overflow.
inline Timestamp fixedTime(int secondOffset = 0)
{
    return Timestamp::fromMicrosecondsSinceEpoch((1'709'622'489LL + secondOffset) * 1'000'000);
}

inline MeasurementDocument emptyDocument()
{
    return MeasurementDocument::create(QStringLiteral("capture-1"), 0, fixedTime());
}

// The default ends lie 0.4 apart at the same height, with 1000 mm as the value.
inline MeasurementLine measuredLine(QString id, NormalizedPoint start = {0.1, 0.1}, NormalizedPoint end = {0.5, 0.1},
                                    double valueMm = 1000)
{
    MeasurementLine line;
    line.id = std::move(id);
    line.start = start;
    line.end = end;
    line.valueMm = valueMm;
    line.displayUnit = MeasurementUnit::millimeter;
    line.source = MeasurementSource::manual;
    line.layerId = QString(kDefaultSketchLayerId);
    return line;
}

inline MeasurementLine pendingLine(QString id, NormalizedPoint start = {0.1, 0.2}, NormalizedPoint end = {0.5, 0.2})
{
    MeasurementLine line;
    line.id = std::move(id);
    line.start = start;
    line.end = end;
    line.color = SketchLineColor::amber;
    line.layerId = QString(kDefaultSketchLayerId);
    return line;
}

inline SketchTextNote textNote(QString id, QString text = QStringLiteral("Opomba"))
{
    return SketchTextNote{.id = std::move(id), .position = {0.3, 0.3}, .text = std::move(text),
                          .layerId = QString(kDefaultSketchLayerId)};
}

inline SketchMarker marker(QString id)
{
    return SketchMarker{.id = std::move(id), .position = {0.4, 0.4}, .label = QStringLiteral("Vtičnica"),
                        .note = {}, .kind = SketchMarkerKind::point, .symbol = SketchMarkerSymbol::pin,
                        .targetCaptureId = std::nullopt, .layerId = QString(kDefaultSketchLayerId)};
}

// A right triangle with legs of 0.5, so 0.125 in normalized units; it carries neither a scale nor
// a reference line.
inline SketchArea area(QString id)
{
    return SketchArea{.id = std::move(id), .label = QStringLiteral("Kuhinja"),
                      .points = {{0.1, 0.1}, {0.6, 0.1}, {0.6, 0.6}}, .scaleMmPerNormalizedUnit = std::nullopt,
                      .referenceLineId = std::nullopt, .layerId = QString(kDefaultSketchLayerId)};
}

// Everything except id and name equals the default layer.
inline SketchLayer layer(QString id, QString name)
{
    SketchLayer result = defaultSketchLayer();
    result.id = std::move(id);
    result.name = std::move(name);
    return result;
}

inline MeasurementAuditEntry auditEntry(int secondOffset, double valueMm = 1000)
{
    MeasurementAuditEntry entry;
    entry.occurredAt = fixedTime(secondOffset);
    entry.action = MeasurementAuditAction::assigned;
    entry.valueMm = valueMm;
    entry.displayUnit = MeasurementUnit::millimeter;
    entry.source = MeasurementSource::manual;
    entry.inputLabel = QStringLiteral("Zorvel Viewer");
    return entry;
}

inline MeasurementDeviceMetadata device(QString manufacturer, QString model)
{
    return MeasurementDeviceMetadata{.kind = MeasurementDeviceKind::laserDistanceMeter,
                                     .manufacturer = std::move(manufacturer), .model = std::move(model),
                                     .transport = MeasurementDeviceTransport::bleGatt};
}

} // namespace fixtures
