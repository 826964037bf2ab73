#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

#include "src/errors/viewer_failures.h"

// A rasterised floor plan: PNG bytes with the picture's size in pixels.
struct PngImage
{
    QByteArray pngBytes;
    int width = 0;
    int height = 0;
};

// The image as PNG; empty bytes when the encoder yields nothing.
QByteArray encodePng(const QImage &image);

// The image as PNG, or FloorPlanImportException (unreadableFile, `failureMessage`) when the encoder
// yields nothing.
PngImage pngOrThrow(const QImage &image, const QString &failureMessage);

// The integer nearest to `value`, halves away from zero, at least 1 (sizes in pixels).
int roundedPixels(double value);
