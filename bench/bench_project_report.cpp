// Project reports of 40 and 200 photos (annotated PNGs of 2200 pixels) against a baseline measured
// in the same run: decoding the same PNGs and drawing each alone on a PDF page with QPdfWriter and
// QPainter, without any layout. Prints the ratios and the writer's peak memory above the PNGs.
//
//   bench_project_report
//   bench_project_report --memory=N      (used by the memory measurement: a report of N photos)

#include "bench/process_memory.h"
#include "bench/ratio_reporter.h"
#include "contract/viewer_worker_pool.h"
#include "src/export/project_report.h"

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QImageWriter>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// The photos of a report share this many images in turn. QByteArray shares its data between
// copies, so a list of 200 photos holds the bytes of 8 PNGs and not of 200.
constexpr int kDistinctPngs = 8;

QTemporaryDir *g_folder = nullptr;
std::shared_ptr<ViewerProjectPackage> g_package;
QList<QByteArray> g_pngs;

// An annotated photo of 2200 × 1650: gradients, shapes and measured lines.
QByteArray makeAnnotatedPng(int seed)
{
    QImage image(2200, 1650, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient wall(0, 0, image.width(), image.height());
    wall.setColorAt(0, QColor(188, 204, 222));
    wall.setColorAt(1, QColor(92, 70, 58));
    painter.fillRect(image.rect(), wall);
    // The seed alone decides the shapes, so each run of the program draws the same pictures. The
    // child process that measures memory thus works on the same PNGs as its parent.
    QRandomGenerator random(seed);
    painter.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < 150; ++i) {
        painter.setPen(QPen(QColor::fromRgb(random.generate() | 0xFF000000), 1 + random.bounded(8)));
        painter.setBrush(QColor::fromRgb((random.generate() & 0xFFFFFF) | 0x60000000));
        // The top left corner lies inside the image and the size runs from 40 x 40 to 539 x 439,
        // so an ellipse may reach past the right or bottom edge, where it is clipped.
        painter.drawEllipse(random.bounded(2200), random.bounded(1650), 40 + random.bounded(500), 40 + random.bounded(400));
    }
    painter.setPen(QPen(QColor(0x1B, 0xC5, 0xBD), 6));
    for (int i = 0; i < 12; ++i)
        painter.drawLine(random.bounded(2200), random.bounded(1650), random.bounded(2200), random.bounded(1650));
    // Ends painting before the image is read by the encoder below.
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(image);
    return png;
}

ZorvelCapture captureOf(int index)
{
    const QString id = QStringLiteral("capture-%1").arg(index);
    MeasurementDocument document = MeasurementDocument::create(id, 0, Timestamp::now());
    // Six horizontal lines, one below the other: y goes from 0.1 to 0.6 and the value from 1000 to
    // 1185 mm (1000 + 37 * 5).
    for (int i = 0; i < 6; ++i) {
        MeasurementLine line;
        line.id = QStringLiteral("line-%1").arg(i);
        line.start = {0.1, 0.1 + i * 0.1};
        line.end = {0.8, 0.1 + i * 0.1};
        line.valueMm = 1000 + 37 * i;
        line.displayUnit = MeasurementUnit::millimeter;
        line.source = MeasurementSource::manual;
        line.layerId = kDefaultSketchLayerId;
        document.lines.append(line);
    }
    // The project, folder and space ids have to match those of the package that main builds, since
    // these captures are passed to the report together with that package.
    return ZorvelCapture{.id = id, .projectId = QStringLiteral("project-1"), .folderId = QStringLiteral("folder-1"),
        .spaceId = QStringLiteral("space-1"), .floorLevelId = std::nullopt, .roomName = QStringLiteral("Kuhinja"),
        .photoName = QStringLiteral("Stena %1").arg(index), .sortOrder = index, .kind = ZorvelCaptureKind::photo,
        .imageAssetName = QStringLiteral("captures/") + id + QStringLiteral("/source.jpg"),
        .originalFileName = QStringLiteral("IMG_%1.jpg").arg(index), .imageWidth = 4000, .imageHeight = 3000,
        .sourceImageAssetName = std::nullopt, .perspectiveCorrection = std::nullopt, .location = std::nullopt,
        .document = std::move(document), .createdAt = Timestamp::now(), .updatedAt = Timestamp::now()};
}

QList<RenderedReportPhoto> photos(int count)
{
    QList<RenderedReportPhoto> result;
    for (int i = 0; i < count; ++i) {
        const ZorvelCapture capture = captureOf(i);
        // The same capture goes in twice, inside viewerCapture and as the item's own capture.
        // Photo 10 gets g_pngs[2], so g_pngs must be filled before this is called.
        result.append({.item = {.viewerCapture = {.capture = capture, .sourcePath = QString(),
                                    .mediaType = QStringLiteral("image/jpeg"), .byteLength = 1,
                                    .sha256 = QString(64, u'a')},
                           .capture = capture, .hiddenLineIds = {}},
            .pngBytes = g_pngs[i % kDistinctPngs], .metadata = ViewerPhotoMetadata::empty});
    }
    return result;
}

void writeBaseline(const QList<RenderedReportPhoto> &photos, const QString &path)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    QPdfWriter writer(&file);
    // At 72 dots per inch one painter unit is one point. With the zero margins set below,
    // coordinates count from the corner of the page.
    writer.setResolution(72);
    writer.setPageLayout(
        QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0), QPageLayout::Point));
    QPainter painter(&writer);
    // The writer starts with a page already open, so a new one is added before each photo except
    // the first: 40 photos give 40 pages.
    for (qsizetype i = 0; i < photos.size(); ++i) {
        if (i > 0)
            writer.newPage();
        // Decoding happens inside the loop and so counts in the baseline's time, and only one
        // decoded image is alive at once.
        const QImage image = QImage::fromData(photos[i].pngBytes, "PNG");
        // An A4 page is 595 points wide, so 34 + 527 leaves 34 points on the right as well. 527 x
        // 395 keeps the 4:3 shape of the 2200 x 1650 picture.
        painter.drawImage(QRectF(34, 80, 527, 395), image);
    }
    painter.end();
}

void writeReport(const QList<RenderedReportPhoto> &photos, const QString &path)
{
    writeProjectReport(Timestamp::now(), *g_package, photos, true, std::nullopt, path);
}

void BM_Baseline(benchmark::State &state)
{
    // The photo list is built before the timed loop, so only writing the PDF is measured. range(0)
    // is the photo count, 40 or 200.
    const QList<RenderedReportPhoto> input = photos(int(state.range(0)));
    for (auto _ : state)
        writeBaseline(input, g_folder->filePath(QStringLiteral("baseline.pdf")));
}

void BM_ProjectReport(benchmark::State &state)
{
    const QList<RenderedReportPhoto> input = photos(int(state.range(0)));
    for (auto _ : state)
        writeReport(input, g_folder->filePath(QStringLiteral("report.pdf")));
    // Read after the loop, so it is the size of the file left by the last pass; the passes write
    // to the same path.
    state.counters["bytes"] = double(QFile(g_folder->filePath(QStringLiteral("report.pdf"))).size());
}

// The arguments, Iterations(2) and UseRealTime all end up in the reported names. main builds those
// names by hand, so a change here needs the same change there.
BENCHMARK(BM_Baseline)->Arg(40)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_ProjectReport)->Arg(40)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

using bench_support::statusKilobytes;

// Run in a child process (so that no earlier run left its memory behind): the peak resident memory
// while writing a report of `count` photos, above what was resident before (the PNGs included).
int memoryChild(int count)
{
    const QList<RenderedReportPhoto> input = photos(count);
    // Must be read after the list is built and before the report is written, so that the photos
    // count as already resident. VmRSS is the current resident size, VmHWM the highest one since
    // the process started. With 90,000 before and a peak of 140,000, the child prints 50000.
    const qint64 before = statusKilobytes("VmRSS:");
    writeReport(input, g_folder->filePath(QStringLiteral("memory.pdf")));
    std::printf("peak-above-kib %lld\n", statusKilobytes("VmHWM:") - before);
    return 0;
}

// Returns -1 when the child cannot be started, exits with an error or prints no peak line; main
// counts a negative value as a missed goal. The wait has no time limit.
double childPeakMegabytes(const char *self, int count)
{
    QProcess child;
    child.start(QFile::decodeName(self), {QStringLiteral("--memory=%1").arg(count)});
    if (!child.waitForFinished(-1) || child.exitCode() != 0)
        return -1;
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        // 15 is the length of the prefix. The number is in KiB, so 50000 becomes about 48.8.
        if (line.startsWith("peak-above-kib "))
            return line.mid(15).toDouble() / 1024;
    }
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QTemporaryDir folder;
    g_folder = &folder;
    ZorvelProject project{.id = QStringLiteral("project-1"), .name = QStringLiteral("Stanovanje Novak"),
        .createdAt = Timestamp::now(), .updatedAt = Timestamp::now(), .address = QStringLiteral("Slovenska cesta 1"),
        .clientName = QStringLiteral("Janez Novak"), .notes = QStringLiteral("Prenova kuhinje."),
        .tags = {QStringLiteral("prenova")}, .floorLevels = {}, .isFavorite = false, .isArchived = false,
        .isInbox = false};
    ZorvelFolder projectFolder{.id = QStringLiteral("folder-1"), .projectId = project.id,
        .name = QStringLiteral("Pritličje"), .parentFolderId = std::nullopt, .isProjectRoot = false, .sortOrder = 0,
        .createdAt = Timestamp::now(), .updatedAt = Timestamp::now()};
    ZorvelSpace space{.id = QStringLiteral("space-1"), .projectId = project.id, .folderId = projectFolder.id,
        .name = QStringLiteral("Kuhinja"), .notes = {}, .tags = {}, .sortOrder = 0, .createdAt = Timestamp::now(),
        .updatedAt = Timestamp::now()};
    // The list of captures stays empty here, because writeReport hands the photos over as a
    // separate list.
    g_package = std::make_shared<ViewerProjectPackage>(QStringLiteral("/p.zorvel"), QString(64, u'b'), QString(),
        project, QList<ZorvelFolder>{projectFolder}, QList<ZorvelSpace>{space}, QList<ViewerCapture>{});
    qint64 pngBytes = 0;
    // Made before the arguments are looked at, because the memory child needs the PNGs too. Seeds
    // 1 to 8 make the pictures differ.
    for (int i = 0; i < kDistinctPngs; ++i) {
        g_pngs.append(makeAnnotatedPng(i + 1));
        pngBytes += g_pngs.last().size();
    }
    // The child leaves here, before the benchmark library starts, so no benchmark adds to its
    // memory.
    for (int i = 1; i < argc; ++i) {
        if (qstrncmp(argv[i], "--memory=", 9) == 0)
            return memoryChild(QByteArray(argv[i] + 9).toInt());
    }
    std::printf("%d distinct PNGs of 2200 x 1650, %.1f MB in all, shared round-robin by the photos\n", kDistinctPngs,
        double(pngBytes) / 1e6);

    benchmark::Initialize(&argc, argv);
    bench_support::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char *count : {"40", "200"}) {
        // Gives names such as BM_ProjectReport/200/iterations:2/real_time, so each report is
        // compared with the baseline of the same photo count.
        const std::string suffix = std::string("/") + count + "/iterations:2/real_time";
        const double ratio = reporter.ratio("BM_ProjectReport" + suffix, "BM_Baseline" + suffix);
        bench_support::atMost(ratio, 1.3);
        std::printf("Report / baseline, %s photos: %.2f (goal at most 1.3)\n", count, ratio);
    }
    // Each count gets a process of its own, since a high-water mark never falls and one report
    // would hide the other's peak.
    const double peak40 = childPeakMegabytes(argv[0], 40);
    // The larger report may use a tenth or 2 MB more, whichever is greater: up to 12 MB after a
    // peak of 10, up to 110 MB after one of 100. The 2 MB decide below a peak of 20 MB.
    const double peak200 = childPeakMegabytes(argv[0], 200);
    // "The same for both": within a tenth.
    bench_support::meetsGoal(peak40 >= 0 && peak200 >= 0 && peak40 < 200 && peak200 < 200 && peak200 <= std::max(peak40 * 1.1, peak40 + 2));
    std::printf("Writer's peak memory above the PNGs: %.1f MB for 40 photos, %.1f MB for 200 (goal under 200 MB, "
                "the same for both)\n",
        peak40, peak200);
    waitForViewerWorkers();
    return bench_support::goalExitCode();
}
