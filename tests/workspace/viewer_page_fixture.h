#pragma once

// What the page's tests share: a page whose stores live in a temporary folder (LOCALAPPDATA points
// there) and packages whose photos are real JPEGs.

#include "src/workspace/viewer_page.h"
#include "tests/support/package_fixture_builder.h"
#include "tests/support/scoped_environment.h"
#include "tests/support/scoped_temporary_folder.h"
#include "tests/workspace/page_test_support.h"

#include <QBuffer>
#include <QColor>
#include <QCoreApplication>
#include <QImage>
#include <gtest/gtest.h>

#include <memory>

// A plain image of one colour, encoded in `format`.
inline QByteArray encodedImage(int width, int height, const char *format = "JPG", QColor color = Qt::darkCyan)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

class ViewerPageFixture : public ::testing::Test
{
protected:
    ScopedTemporaryFolder files;
    ScopedTemporaryFolder data;
    ScopedEnvironmentVariable localAppData{"LOCALAPPDATA", data.path().toUtf8()};

    // A 1400 × 900 page, shown when `shown`, after its start-up events ran.
    static std::unique_ptr<ZorvelViewerPage> makePage(bool shown = false)
    {
        auto page = std::make_unique<ZorvelViewerPage>(ZorvelViewerPage::Values{});
        page->resize(1400, 900);
        if (shown)
            page->show();
        settle();
        return page;
    }

    // Distinct colours, one for each of `count` photos.
    static QList<QColor> hues(int count)
    {
        QList<QColor> colors;
        for (int index = 0; index < count; ++index)
            colors.append(QColor::fromHsv(index * 40, 200, 200));
        return colors;
    }

    // One photo per colour ("capture-1", "capture-2" … in this order): real `width` × `height`
    // JPEGs, with that size recorded in the manifest.
    static fixtures::PackageFixtureBuilder photoPackage(const QList<QColor> &colors, int width = 64, int height = 48)
    {
        QList<fixtures::PackageFixtureCapture> captures;
        for (int index = 0; index < colors.size(); ++index)
            captures.append({.id = QStringLiteral("capture-%1").arg(index + 1),
                .image = encodedImage(width, height, "JPG", colors[index]),
                .sortOrder = index});
        fixtures::PackageFixtureBuilder builder(captures);
        for (int index = 0; index < colors.size(); ++index) {
            fixtures::captureEntry(builder.manifest, index)["imageWidth"] = width;
            fixtures::captureEntry(builder.manifest, index)["imageHeight"] = height;
        }
        return builder;
    }
};
