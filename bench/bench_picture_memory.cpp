// Peak memory above idle of the readers that decode pictures at a reduced size, each measured in a
// child process that does only that one thing:
//   preview_check_hostile   the preview check of a 192-byte progressive JPEG claiming 16384 x 16384
//   cover_png_11000         a project cover from an 11000 x 11000 PNG (within the cover's pixel cap)
//   cover_png_48mp          a project cover from an 8000 x 6000 PNG (the largest corrected photo)
//   cover_progressive_48mp  a project cover from an 8000 x 6000 progressive JPEG
//   sheet_png_48mp          the contact sheet of a package whose photo is that PNG
//   sheet_hostile           the contact sheet of a package whose photo is the hostile JPEG (refused)
//   floor_plan_png_48mp     a picture floor plan from that PNG
// Goal: under 256 MiB above idle for each; the accepted inputs must come out.
//
//   bench_picture_memory                      (builds the inputs in a temporary folder)
//   bench_picture_memory --measure=KIND=PATH  (used by the measurement)

#include "cloud/viewer_cloud_preview_codec.h"
#include "src/floor_plan/floor_plan_import_service.h"
#include "tests/support/hostile_pictures.h"
#include "tests/support/package_fixture_builder.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImageWriter>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace {

const QString kProjectId = QStringLiteral("project-1");

long statusKiB(const char *key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(qsizetype(std::strlen(key))).trimmed().split(' ').first().toLong();
    }
    return -1;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// Runs one reader; true when it gave what the input should give.
bool runOne(const QString &kind, const QString &path)
{
    try {
        if (kind == u"preview_check_hostile")
            return !viewer_preview_codec::isValidPreviewJpeg(readAll(path));
        if (kind.startsWith(u"cover_"))
            return viewer_preview_codec::isValidPreviewJpeg(viewer_preview_codec::createCoverFromSource(path));
        if (kind == u"sheet_hostile") {
            try {
                viewer_preview_codec::createPreview(path, kProjectId);
            } catch (const std::exception &) {
                return true;
            }
            return false;
        }
        if (kind.startsWith(u"sheet_")) {
            const auto preview = viewer_preview_codec::createPreview(path, kProjectId);
            return preview && viewer_preview_codec::isValidPreviewJpeg(preview->jpegBytes);
        }
        if (kind.startsWith(u"floor_plan_")) {
            const PreparedFloorPlan plan = FloorPlanImportService::prepareImage(readAll(path));
            return plan.width == 3200 && plan.height == 2400;
        }
    } catch (const std::exception &error) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(kind), error.what());
    }
    return false;
}

// A gradient, so that the picture is not one colour, yet compresses well.
QImage gradient(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x)
            line[x] = 0xFF000000u | quint32((x / 16) & 0xFF) << 16 | quint32((y / 16) & 0xFF) << 8 | quint32((x ^ y) & 0x3F);
    }
    return image;
}

QString writePicture(const QString &path, const QImage &image, const char *format, bool progressive = false)
{
    QImageWriter writer(path, format);
    writer.setProgressiveScanWrite(progressive);
    if (!writer.write(image))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

QString writePackage(const QString &folder, const QString &name, const QByteArray &photo, const QString &extension)
{
    fixtures::PackageFixtureBuilder builder({ { .id = QStringLiteral("c1"), .image = photo, .extension = extension } });
    return builder.writeTo(folder, name);
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc == 2 && QByteArray(argv[1]).startsWith("--measure=")) {
        const QString argument = QString::fromLocal8Bit(argv[1]).mid(10);
        const qsizetype equals = argument.indexOf(u'=');
        const long idle = statusKiB("VmHWM:");
        const bool ok = runOne(argument.left(equals), argument.mid(equals + 1));
        std::printf("idle-kib %ld\npeak-kib %ld\n", idle, statusKiB("VmHWM:"));
        return ok ? 0 : 1;
    }

    QTemporaryDir scratch;
    const QDir folder(scratch.path());
    QElapsedTimer built;
    built.start();
    const QByteArray hostile = hostile_pictures::progressiveJpegClaiming(QSize(16384, 16384));
    const QString hostileFile = folder.filePath(QStringLiteral("hostile.jpg"));
    {
        QFile file(hostileFile);
        file.open(QIODevice::WriteOnly);
        file.write(hostile);
    }
    const QString png11000 = writePicture(folder.filePath(QStringLiteral("p11000.png")), gradient(QSize(11000, 11000)), "png");
    const QImage photo48 = gradient(QSize(8000, 6000));
    const QString png48 = writePicture(folder.filePath(QStringLiteral("p48.png")), photo48, "png");
    const QString jpeg48 = writePicture(folder.filePath(QStringLiteral("j48.jpg")), photo48, "jpeg", true);
    const QString package48 = writePackage(folder.path(), QStringLiteral("p48.zorvel"), readAll(png48), QStringLiteral("png"));
    const QString packageHostile = writePackage(folder.path(), QStringLiteral("hostile.zorvel"), hostile, QStringLiteral("jpg"));
    std::printf("Inputs built in %.1f s\n", double(built.elapsed()) / 1000);

    const std::pair<const char *, QString> runs[] {
        { "preview_check_hostile", hostileFile },
        { "cover_png_11000", png11000 },
        { "cover_png_48mp", png48 },
        { "cover_progressive_48mp", jpeg48 },
        { "sheet_png_48mp", package48 },
        { "sheet_hostile", packageHostile },
        { "floor_plan_png_48mp", png48 },
    };
    bool allWithin = true;
    for (const auto &[kind, path] : runs) {
        QProcess child;
        child.start(QFile::decodeName(argv[0]), { QStringLiteral("--measure=%1=%2").arg(QLatin1String(kind), path) });
        child.waitForFinished(-1);
        long idle = -1;
        long peak = -1;
        for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
            if (line.startsWith("idle-kib "))
                idle = line.mid(9).toLong();
            else if (line.startsWith("peak-kib "))
                peak = line.mid(9).toLong();
        }
        const bool ok = child.exitCode() == 0 && idle >= 0 && peak >= 0;
        const double above = double(peak - idle) / 1024;
        allWithin = allWithin && ok && above < 256;
        std::printf("%-24s %s  peak above idle %7.1f MiB (goal: under 256 MiB)\n", kind, ok ? "ok    " : "FAILED", above);
    }
    return allWithin ? 0 : 1;
}
