/*
 * Builds corrections, encoded images and measurement documents for the perspective tests on top of
 * the shared measurement fixtures.
 */
#pragma once

// Small builders several perspective tests use.
#include "contract/measurement_document.h"
#include "contract/zorvel_capture.h"
#include "tests/support/measurement_fixtures.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QList>

namespace perspective_test {

// Corners are fractions of the photo and run clockwise on screen from the top left; swapping two
// arguments would cross or flip the quadrilateral.
inline PhotoPerspectiveCorrection correction(
    NormalizedPoint topLeft, NormalizedPoint topRight, NormalizedPoint bottomRight, NormalizedPoint bottomLeft)
{
    return { topLeft, topRight, bottomRight, bottomLeft, fixtures::fixedTime() };
}

inline const PhotoPerspectiveCorrection kFullFrame = correction({ 0, 0 }, { 1, 0 }, { 1, 1 }, { 0, 1 });

inline QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    // The buffer writes straight into `bytes`, which must therefore be declared first and outlive
    // it.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

inline MeasurementDocument documentWith(QList<MeasurementLine> lines)
{
    MeasurementDocument document = fixtures::emptyDocument();
    document.lines = std::move(lines);
    return document;
}

inline MeasurementDocument documentWithLine()
{
    MeasurementDocument document = fixtures::emptyDocument();
    // The line falls 0.02 over a run of 0.4, so it is neither level nor upright.
    document.lines = { fixtures::measuredLine(QStringLiteral("w"), { 0.2, 0.30 }, { 0.6, 0.32 }) };
    return document;
}

} // namespace perspective_test
