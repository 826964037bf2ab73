/*
 * Derives shapes, styles and pixels from loop indexes instead of random numbers, so runs work on
 * the same content; only the timestamp given to the document differs. The document builder creates
 * its layers first, then fills in lines, areas, markers and notes that refer to those layers by
 * id, and validates the result at the end. Its coordinates are fractions of the picture from 0 to
 * 1, so they fit a picture of any size. The picture is made separately and shares no state with
 * the document.
 */
#pragma once

// The large sketch the benchmarks draw and hit-test: 500 measured lines with labels, 20 areas, 50
// markers and 50 notes on three layers, over a photo-like picture.
#include "contract/measurement_document.h"

#include <QImage>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace bench {

inline NormalizedPoint at(double x, double y)
{
    return NormalizedPoint { std::clamp(x, 0.0, 1.0), std::clamp(y, 0.0, 1.0) };
}

// Starts from the default layer, so settings other than id, name and colour keep their default
// values.
inline SketchLayer layer(QString id, QString name, SketchLineColor color)
{
    SketchLayer result = defaultSketchLayer();
    result.id = std::move(id);
    result.name = std::move(name);
    result.color = color;
    return result;
}

// 500 measured lines with labels, 20 areas, 50 markers and 50 notes on three layers, in every style
// feature: hatches and waves, laser references, locks, dimension anchors and polyline nodes.
inline MeasurementDocument largeDocument()
{
    MeasurementDocument document = MeasurementDocument::create(QStringLiteral("capture"), 1, Timestamp::now());
    SketchLayer electrics
        = layer(QStringLiteral("layer-electrics"), QStringLiteral("Elektrika"), SketchLineColor::orange);
    electrics.customColorHex = QStringLiteral("#72D680");
    electrics.opacity = 0.8;
    document.layers.append(electrics);
    document.layers.append(layer(QStringLiteral("layer-notes"), QStringLiteral("Opombe"), SketchLineColor::pink));
    // Lines, areas, markers and notes pick their layer from this list by index modulo 3, so its
    // length and that divisor belong together.
    const QStringList layerIds { kDefaultSketchLayerId, electrics.id, QStringLiteral("layer-notes") };

    for (int i = 0; i < 500; ++i) {
        const double row = (i % 25) / 25.0 + 0.02;
        const double column = (i / 25) / 20.0 + 0.01;
        const double angle = (i % 7) * 0.45;
        const double length = 0.03 + (i % 5) * 0.01;
        MeasurementLine line;
        line.id = QStringLiteral("line-%1").arg(i);
        line.start = at(column, row);
        line.end = at(column + std::cos(angle) * length, row + std::sin(angle) * length);
        line.valueMm = 250 + i * 7.5;
        line.displayUnit = MeasurementUnit(i % 3);
        line.source = i % 4 == 0 ? MeasurementSource::bluetooth : MeasurementSource::manual;
        if (i % 8 == 0)
            line.laserReference = MeasurementLaserReference(i % 16 == 0 ? 0 : 1);
        // The cast checks no range, so the divisor must not exceed the number of colours; the same
        // holds for the other enum casts here.
        line.color = SketchLineColor(i % 11);
        line.pattern = i % 6 == 0 ? SketchLinePattern::dashed : SketchLinePattern::solid;
        line.isLocked = i % 19 == 0;
        line.isApproximate = i % 13 == 0;
        line.layerId = layerIds[i % 3];
        if (i % 9 == 0) {
            line.startNodeId = QStringLiteral("node-%1").arg(i);
            line.endNodeId = QStringLiteral("node-%1").arg(i + 1);
        }
        if (i % 10 == 5) {
            line.dimensionStartAnchor = at(line.start.x, line.start.y + 0.02);
            line.dimensionEndAnchor = at(line.end.x, line.end.y + 0.02);
        }
        if (i % 5 == 1) {
            SketchLineAppearance appearance;
            appearance.lineVisualStyle = SketchLineVisualStyle(i % 5);
            appearance.endpointStyle = SketchLineVisualStyle((i + 2) % 5);
            appearance.manualDecoration = SketchManualLineDecoration(i % 5);
            line.appearance = appearance;
        }
        document.lines.append(line);
    }
    for (int i = 0; i < 20; ++i) {
        const double x = (i % 5) / 5.0 + 0.03;
        const double y = (i / 5) / 4.0 + 0.03;
        // Every fourth area has neither a scale nor a reference line. The others name a line with
        // their own index, which exists because there are fewer areas than lines.
        document.areas.append(SketchArea { .id = QStringLiteral("area-%1").arg(i),
            .label = QStringLiteral("Prostor %1").arg(i + 1),
            .points = { at(x, y), at(x + 0.12, y + 0.01), at(x + 0.13, y + 0.16), at(x + 0.02, y + 0.15) },
            .scaleMmPerNormalizedUnit = i % 4 == 0 ? std::nullopt : std::optional<double>(9000),
            .referenceLineId = i % 4 == 0 ? std::nullopt : std::optional(QStringLiteral("line-%1").arg(i)),
            .layerId = layerIds[i % 3] });
    }
    for (int i = 0; i < 50; ++i) {
        // Kept in a variable because the symbol also decides the note text and whether the marker
        // links to another capture.
        const auto symbol = SketchMarkerSymbol(i % 19);
        document.markers.append(SketchMarker { .id = QStringLiteral("marker-%1").arg(i),
            .position = at((i % 10) / 10.0 + 0.06, (i / 10) / 5.0 + 0.12),
            .label = i % 3 == 0 ? QString() : QStringLiteral("Točka %1").arg(i),
            .note = i % 4 == 0 || symbol == SketchMarkerSymbol::note ? QStringLiteral("Preveri") : QString(),
            .kind = SketchMarkerKind(i % 3),
            .symbol = symbol,
            .targetCaptureId
            = symbol == SketchMarkerSymbol::photoLink ? std::optional(QStringLiteral("capture-2")) : std::nullopt,
            .layerId = layerIds[(i + 1) % 3] });
        // The layer offsets 0, 1 and 2 put the line, marker and note of one index on three
        // different layers.
        document.textNotes.append(SketchTextNote { .id = QStringLiteral("note-%1").arg(i),
            .position = at((i % 10) / 10.0 + 0.02, (i / 10) / 5.0 + 0.05),
            .text = QStringLiteral("Opomba %1").arg(i + 1),
            .layerId = layerIds[(i + 2) % 3] });
    }
    // Comes last so that it sees the finished document.
    document.validate();
    return document;
}

// A photo-like picture: smooth gradients with fine texture, so that nothing is a flat fill.
inline QImage photo(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int texture = ((x * 7 + y * 13) ^ (x * y)) & 31;
            // Multiplying before dividing keeps the integer gradient from collapsing to 0. With
            // the texture of 0 to 31, red peaks at 179 + 31 = 210, so no channel wraps at 255.
            line[x] = qRgb((x * 180 / width + texture) & 255, (y * 160 / height + texture) & 255,
                (90 + (x + y) * 60 / (width + height) + texture) & 255);
        }
    }
    return image;
}

} // namespace bench
