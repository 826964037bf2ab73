#pragma once

// A large package for benchmarks: photo-like JPEGs (gradients, shapes and sensor noise, encoded
// by Qt's JPEG writer) of about 2 to 5 MB; every other entry is stored, the rest deflated, as a
// package from a phone would be. A few distinct pictures are encoded and reused, each photo with
// a comment segment of its own so that no two entries are the same bytes.

#include "tests/support/package_fixture_builder.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <zip.h>

#include <cmath>
#include <optional>
#include <cstdio>

namespace bench_support {

// A synthetic photograph: a sky-to-ground gradient, a few soft shapes and per-pixel noise.
inline QByteArray photoLikeJpeg(int seed, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(quint32(seed) * 7919u + 1);
    const double tilt = random.bounded(1.0);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        const double v = double(y) / height;
        quint32 state = quint32(seed * 131 + y) * 2654435761u;
        for (int x = 0; x < width; ++x) {
            const double u = double(x) / width;
            state = state * 1664525u + 1013904223u;
            const int noise = int((state >> 24) % 29) - 14;
            const double shade = 0.5 + 0.5 * std::sin(6.0 * u + 4.0 * v * tilt + seed);
            line[x] = qRgb(std::clamp(int(90 + 120 * (1 - v) + 30 * shade) + noise, 0, 255),
                           std::clamp(int(110 + 80 * v * shade + 40 * u) + noise, 0, 255),
                           std::clamp(int(200 * (1 - v) + 40 * shade) + noise, 0, 255));
        }
    }
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 12; ++i) {
        painter.setBrush(QColor::fromHsv(random.bounded(360), 80 + random.bounded(120), 80 + random.bounded(150), 150));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QPointF(random.bounded(width), random.bounded(height)), random.bounded(width / 4) + 20,
                            random.bounded(height / 4) + 20);
    }
    painter.end();

    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(94);
    if (!writer.write(image))
        qFatal("cannot encode the benchmark photo");
    return buffer.data();
}

// The picture with a comment segment after its start marker that names the photo.
inline QByteArray withComment(const QByteArray &jpeg, int index)
{
    const QByteArray text = QByteArray("photo ") + QByteArray::number(index);
    QByteArray segment("\xFF\xFE", 2);
    segment.append(char((text.size() + 2) >> 8)).append(char((text.size() + 2) & 0xFF)).append(text);
    return jpeg.left(2) + segment + jpeg.mid(2);
}

// Every string `from` in the JSON value becomes `to`.
inline void replaceJsonText(nlohmann::ordered_json &json, const std::string &from, const std::string &to)
{
    if (json.is_string() && json.get<std::string>() == from)
        json = to;
    else if (json.is_structured())
        for (auto &child : json)
            replaceJsonText(child, from, to);
}

// Photos of `onlySize` when given, else of four sizes from 6.75 to 16 MP; the project's id is
// `projectId` when given.
inline QString buildLargePackage(const QString &folder, int photoCount, std::optional<QSize> onlySize = std::nullopt,
    std::optional<QString> projectId = std::nullopt)
{
    QList<QByteArray> pictures;
    const QSize sizes[] = {{3000, 2250}, {3600, 2700}, {4000, 3000}, {4600, 3450}};
    for (int i = 0; i < 8; ++i) {
        const QSize size = onlySize.value_or(sizes[i % 4]);
        pictures.append(photoLikeJpeg(i + 1, size.width(), size.height()));
    }

    QList<fixtures::PackageFixtureCapture> captures;
    for (int i = 0; i < photoCount; ++i) {
        const QString id = QStringLiteral("photo-%1").arg(i);
        const QString file = QDir(folder).filePath(id + QStringLiteral(".jpg"));
        QFile out(file);
        out.open(QIODevice::WriteOnly);
        out.write(withComment(pictures[(i * 5) % pictures.size()], i));
        captures.append({.id = id, .imageFile = file, .sortOrder = i});
    }
    fixtures::PackageFixtureBuilder builder(captures);
    if (onlySize) {
        // The manifest records the photos' real size.
        for (int i = 0; i < captures.size(); ++i) {
            fixtures::captureEntry(builder.manifest, i)["imageWidth"] = onlySize->width();
            fixtures::captureEntry(builder.manifest, i)["imageHeight"] = onlySize->height();
        }
    }
    if (projectId)
        replaceJsonText(builder.manifest, builder.manifest["project"]["id"].get<std::string>(), projectId->toStdString());
    const std::string manifest = builder.manifest.dump(2);

    const QString path = QDir(folder).filePath(QStringLiteral("large.zorvel"));
    int error = 0;
    zip_t *archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    zip_source_t *manifestSource = zip_source_buffer(archive, manifest.data(), manifest.size(), 0);
    zip_file_add(archive, "manifest.json", manifestSource, ZIP_FL_ENC_UTF_8);
    for (int i = 0; i < captures.size(); ++i) {
        const QByteArray name = QStringLiteral("captures/%1/source.jpg").arg(captures[i].id).toUtf8();
        zip_source_t *source = zip_source_file(archive, QFile::encodeName(captures[i].imageFile).constData(), 0, -1);
        const zip_int64_t index = zip_file_add(archive, name.constData(), source, ZIP_FL_ENC_UTF_8);
        zip_set_file_compression(archive, zip_uint64_t(index), i % 2 == 0 ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 6);
    }
    if (zip_close(archive) != 0)
        qFatal("cannot write the benchmark package");
    for (const auto &capture : captures)
        QFile::remove(capture.imageFile);
    return path;
}

// Prints this process's peak resident memory in KiB ("peak-kib N"), for the parent to read.
inline void printPeakMemory()
{
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            std::printf("peak-kib %ld\n", line.mid(6).trimmed().split(' ').first().toLong());
    }
}

// Runs this program again with `argument` and reads the figures it printed as "<name> <number>"
// lines (such as "peak-kib 1234"); none when it failed.
inline QHash<QByteArray, double> figuresOfChild(const char *self, const QString &argument)
{
    QProcess child;
    child.start(QFile::decodeName(self), {argument});
    QHash<QByteArray, double> figures;
    if (!child.waitForFinished(-1) || child.exitCode() != 0)
        return figures;
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> words = line.split(' ');
        bool number = false;
        const double value = words.size() == 2 ? words[1].toDouble(&number) : 0;
        if (number)
            figures.insert(words[0], value);
    }
    return figures;
}

// Runs this program again with `argument` and reads the peak memory it printed; -1 on failure.
inline long peakMemoryOfChildKiB(const char *self, const QString &argument)
{
    return long(figuresOfChild(self, argument).value("peak-kib", -1));
}

inline QString shellQuote(const QString &text)
{
    QString quoted = text;
    quoted.replace(QStringLiteral("'"), QStringLiteral("'\\''"));
    return QStringLiteral("'") + quoted + QStringLiteral("'");
}

} // namespace bench_support
