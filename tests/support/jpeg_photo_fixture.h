#pragma once

// Small real JPEG photos for packages that are decoded and shown.

#include "tests/support/package_fixture_builder.h"

#include <QBuffer>
#include <QColor>
#include <QImage>

namespace fixtures {

// `count` photos of distinct colours, ids "<idPrefix>1" onwards.
inline QList<PackageFixtureCapture> colouredJpegPhotos(int count, const QString &idPrefix, QSize size = QSize(64, 48))
{
    QList<PackageFixtureCapture> captures;
    for (int index = 0; index < count; ++index) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(QColor::fromHsv(index * 50 % 360, 200, 200));
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPG");
        captures.append({ idPrefix + QString::number(index + 1), bytes, {}, QStringLiteral("jpg"),
            QStringLiteral("photo"), index });
    }
    return captures;
}

} // namespace fixtures
