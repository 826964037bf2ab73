#pragma once

#include "contract/measurement_document.h"
#include "rendering/sketch_document_painter.h"

#include <QImage>
#include <QPainter>
#include <QRect>
#include <QRectF>
#include <QTransform>

#include <memory>
#include <mutex>
#include <vector>

// What a kept drawing was made from. The document is known by its shared object, which the weak
// reference keeps from being mistaken for a later one.
struct SketchLayerKey
{
    std::weak_ptr<const MeasurementDocument> document;
    QRectF imageRect;
    SketchPaintOptions options;
    QTransform transform;
    QRect area;
    int dpiX;
    int dpiY;
    QPainter::RenderHints hints;
    Qt::LayoutDirection direction;

    bool matches(const SketchLayerKey &other) const;
};

// The most recent drawings of shared documents, for any thread.
class SketchLayerCache
{
public:
    QImage find(const SketchLayerKey &key);
    void keep(SketchLayerKey key, QImage image);

private:
    struct Entry
    {
        SketchLayerKey key;
        QImage image;
    };
    std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

// The kept drawings of every sketch painter.
SketchLayerCache &sketchLayerCache();
