/*
 * Gathers layers, lines, notes, markers and areas in lists and copies them into a
 * MeasurementDocument when build is called. The three line methods start from base, fill in what
 * differs and hand back a reference to the stored line for further changes. Elements other than
 * layers share one counter, so the order of calls decides their ids. Layers keep the id the caller
 * gives, and elements name their layer by that id. The document as a whole is validated once, at
 * the end of build.
 */
#pragma once

// Builds the sketch of one sample capture: layers, measured, pending and laser lines with their
// history, markers, photo links, text notes and areas. Element ids are made unique by a running
// number; every point must lie inside the image.

#include "contract/measurement_document.h"
#include "tools/sample_content.h"

#include <QList>
#include <QPointF>
#include <QString>

#include <optional>
#include <stdexcept>

// The measured device behind the laser values.
inline MeasurementDeviceMetadata laserMeter()
{
    return { .kind = MeasurementDeviceKind::laserDistanceMeter,
        .manufacturer = QStringLiteral("Dalmer"),
        .model = QStringLiteral("LD 60 BT"),
        .transport = MeasurementDeviceTransport::bleGatt };
}

// Builds one capture's sketch; element ids are made unique by a running number.
class SketchBuilder
{
public:
    SketchBuilder(QString captureId, Timestamp updatedAt)
        : m_captureId(std::move(captureId))
        , m_time(updatedAt)
    {
    }

    // A point of this sketch; throws when it lies outside the image.
    NormalizedPoint point(QPointF p) const
    {
        // The range test is written positively and then negated so that NaN is refused too, since
        // comparisons with NaN are false. The edges belong to the image: (1, 0) passes, (1.01,
        // 0.5) throws.
        if (!(p.x() >= 0 && p.x() <= 1 && p.y() >= 0 && p.y() <= 1))
            throw std::logic_error(QStringLiteral("%1: point (%2, %3) is outside the image")
                                       .arg(m_captureId)
                                       .arg(p.x())
                                       .arg(p.y())
                                       .toStdString());
        return { p.x(), p.y() };
    }

    // Layers stay in the order of the calls, and the returned builder lets calls be chained. The
    // id is stored as given; no duplicate check happens here.
    SketchBuilder &layer(const QString &id, const QString &name, SketchLineColor color, double opacity = 1,
        std::optional<QString> customColor = std::nullopt, bool visible = true, bool locked = false)
    {
        m_layers.append(SketchLayer { .id = id,
            .name = name,
            .color = color,
            .customColorHex = customColor,
            .isVisible = visible,
            .isLocked = locked,
            .opacity = opacity });
        return *this;
    }

    // A line measured by hand.
    MeasurementLine &manual(QPointF start, QPointF end, double valueMm, const QString &layerId,
        MeasurementUnit unit = MeasurementUnit::centimeter)
    {
        // base checks both points before anything is appended, so a bad point leaves no half-built
        // line in the list.
        MeasurementLine line = base(start, end, layerId);
        line.valueMm = valueMm;
        line.displayUnit = unit;
        line.source = MeasurementSource::manual;
        // The entry repeats the value, unit and source of the line. A caller that changes these
        // through the returned reference has to adjust the history as well.
        line.history.append(MeasurementAuditEntry { .occurredAt = m_time,
            .action = MeasurementAuditAction::assigned,
            .valueMm = valueMm,
            .displayUnit = unit,
            .source = MeasurementSource::manual,
            .inputLabel = QStringLiteral("Ročni vnos") });
        m_lines.append(line);
        // The reference points into m_lines and holds only until the next line is added, because
        // appending may move the elements. Copy the id out if it is needed later, for instance as
        // the reference line of an area.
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
        // The typed value comes first in the history, 600,000,000 microseconds or ten minutes
        // before the sketch's own time, so the entries stay in time order.
        if (previousMm) {
            line.history.append(MeasurementAuditEntry {
                .occurredAt = Timestamp::fromMicrosecondsSinceEpoch(m_time.microsecondsSinceEpoch() - 600'000'000),
                .action = MeasurementAuditAction::assigned,
                .valueMm = *previousMm,
                .displayUnit = MeasurementUnit::centimeter,
                .source = MeasurementSource::manual,
                .inputLabel = QStringLiteral("Ročni vnos") });
        }
        // With valueMm 2480 and previousMm 2500 the history reads: 2500 assigned by hand in
        // centimetres, then changed from 2500 to 2480 by laser. Without previousMm there is this
        // one entry, marked as assigned, and its previous fields stay empty.
        line.history.append(MeasurementAuditEntry { .occurredAt = m_time,
            .action = previousMm ? MeasurementAuditAction::changed : MeasurementAuditAction::assigned,
            .previousValueMm = previousMm,
            .previousDisplayUnit = previousMm ? std::optional(MeasurementUnit::centimeter) : std::nullopt,
            .previousSource = previousMm ? std::optional(MeasurementSource::manual) : std::nullopt,
            .valueMm = valueMm,
            .displayUnit = MeasurementUnit::millimeter,
            .source = MeasurementSource::bluetooth,
            .inputLabel = QStringLiteral("Laserski merilnik"),
            .device = laserMeter() });
        m_lines.append(line);
        return m_lines.last();
    }

    // A line still waiting for its value.
    MeasurementLine &pending(QPointF start, QPointF end, const QString &layerId)
    {
        MeasurementLine line = base(start, end, layerId);
        // The line's own colour takes effect only together with useLayerColor = false, because
        // base switches the layer's colour on. Value and history are left untouched.
        line.color = SketchLineColor::amber;
        line.useLayerColor = false;
        m_lines.append(line);
        return m_lines.last();
    }

    void marker(QPointF position, SketchMarkerSymbol symbol, const QString &label, const QString &layerId,
        SketchMarkerKind kind = SketchMarkerKind::point, const QString &note = {})
    {
        // The initialisers run in the order written, so the number is taken before the position is
        // checked. A position that throws adds no marker but still uses up a number.
        m_markers.append(SketchMarker { .id = nextId(u"marker"),
            .position = point(position),
            .label = label,
            .note = note,
            .kind = kind,
            .symbol = symbol,
            .layerId = layerId });
    }

    // Places the marker on the fixed layer kLayerLinks, which the caller has to add through layer.
    // The target capture's id is stored without a check here.
    void photoLink(QPointF position, const QString &targetCaptureId, const QString &label)
    {
        m_markers.append(SketchMarker { .id = nextId(u"link"),
            .position = point(position),
            .label = label,
            .kind = SketchMarkerKind::detail,
            .symbol = SketchMarkerSymbol::photoLink,
            .targetCaptureId = targetCaptureId,
            .layerId = kLayerLinks });
    }

    void note(QPointF position, const QString &text, const QString &layerId = kLayerNotes)
    {
        m_notes.append(
            SketchTextNote { .id = nextId(u"note"), .position = point(position), .text = text, .layerId = layerId });
    }

    void area(const QString &label, const QList<QPointF> &corners, const QString &layerId,
        std::optional<double> scaleMmPerUnit = std::nullopt, std::optional<QString> referenceLineId = std::nullopt)
    {
        QList<NormalizedPoint> points;
        // The corners are checked before the id is taken, so one bad corner throws without adding
        // an area or using up a number.
        for (const QPointF &corner : corners)
            points.append(point(corner));
        m_areas.append(SketchArea { .id = nextId(u"area"),
            .label = label,
            .points = points,
            .scaleMmPerNormalizedUnit = scaleMmPerUnit,
            .referenceLineId = referenceLineId,
            .layerId = layerId });
    }

    // Copies the lists and leaves the builder unchanged, so it can be called again, for example
    // with another revision.
    MeasurementDocument build(qint64 revision) const
    {
        MeasurementDocument document = MeasurementDocument::create(m_captureId, revision, m_time);
        document.lines = m_lines;
        document.textNotes = m_notes;
        document.markers = m_markers;
        document.areas = m_areas;
        document.layers = m_layers;
        document.activeLayerId = kLayerDimensions;
        // Runs last so that it sees the filled document, with its layers and active layer set.
        document.validate();
        return document;
    }

private:
    // The counter is shared by all kinds: a line followed by a marker gives line-1 and marker-2.
    // Inserting an element early therefore shifts the numbers of those added after it, which
    // matters to anything that refers to them by a written-out id.
    QString nextId(QStringView kind) { return QStringLiteral("%1-%2").arg(kind).arg(++m_counter); }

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
    // Stands both for the document's time and for the history entries, so the same input gives the
    // same times on each run.
    Timestamp m_time;
    int m_counter = 0;
    QList<SketchLayer> m_layers;
    QList<MeasurementLine> m_lines;
    QList<SketchTextNote> m_notes;
    QList<SketchMarker> m_markers;
    QList<SketchArea> m_areas;
};
