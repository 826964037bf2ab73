// The contact sheet of a package against decoding the same four photos at the same reduced size
// with QImageReader alone, and a 200-photo package against a 4-photo one holding the same first
// four photos (the package's size must not matter). Photos are 12-megapixel JPEGs, stored as the
// edited-revision writer stores them. Also reports the peak memory of one sheet, measured in a
// child process that only makes the sheet.
//
//   bench_preview_codec [--photos=N]          (default 200)
//   bench_preview_codec --sheet-only=PATH     (used by the memory measurement)

#include "bench/large_package.h"
#include "bench/ratio_reporter.h"
#include "cloud/viewer_cloud_preview_codec.h"
#include "contract/json_reading.h"
#include "src/package/revision_archive_writer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImageReader>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>

namespace {

const QString kProjectId = QStringLiteral("project-1");
const QSize kPhotoSize(4000, 3000);

// main fills these before it runs the benchmarks, which only read them. The two package paths
// point into main's temporary folder, so they are valid only while main runs.
QString g_smallPackage;
QString g_largePackage;
QStringList g_firstFour; // the photo files of the sheet
QByteArray g_largeManifest;

// A package of `count` photos taken in turn from `photos`, written by the revision writer.
QString writePackage(const QString &folder, const QString &name, const QStringList &photos, int count)
{
    // Both lists grow in the same loop, so index i means the same photo in the captures and in the
    // archive sources. Files are reused in turn: with 8 files, photo-9 takes file 1. Two packages
    // made from the same list therefore begin with the same four photos.
    QList<fixtures::PackageFixtureCapture> captures;
    std::vector<RevisionArchiveSource> sources;
    for (int i = 0; i < count; ++i) {
        const QString id = QStringLiteral("photo-%1").arg(i);
        const QString file = photos[i % photos.size()];
        captures.append({ .id = id, .imageFile = file, .sortOrder = i });
        sources.push_back({ .name = QStringLiteral("captures/%1/source.jpg").arg(id).toUtf8(),
            .path = file,
            .length = QFileInfo(file).size(),
            .stored = true });
    }
    fixtures::PackageFixtureBuilder builder(captures);
    // Puts the real photo size, 4000 x 3000, into each manifest entry. This must come before the
    // dump, because the archive and g_largeManifest both take the dumped text.
    for (int i = 0; i < count; ++i) {
        fixtures::captureEntry(builder.manifest, i)["imageWidth"] = kPhotoSize.width();
        fixtures::captureEntry(builder.manifest, i)["imageHeight"] = kPhotoSize.height();
    }
    const QString path = QDir(folder).filePath(name);
    const std::string manifest = builder.manifest.dump(2);
    // Each call overwrites this, so it keeps the manifest of the package written last. main
    // therefore has to write the large package second.
    g_largeManifest = QByteArray::fromStdString(manifest);
    const RevisionArchiveResult result = writeRevisionArchive(
        path, QByteArray::fromStdString(manifest), sources, RevisionArchiveOptions { .modifiedSeconds = 1700000000 });
    // qFatal ends the process, so no benchmark runs on a package that could not be written.
    if (result.writeFailure)
        qFatal("cannot write the benchmark package");
    return path;
}

void sheetOf(benchmark::State &state, const QString &package)
{
    // The preview is destroyed at the end of each pass, so the measured time includes freeing it.
    for (auto _ : state) {
        const auto preview = viewer_preview_codec::createPreview(package, kProjectId);
        if (!preview)
            state.SkipWithError("no preview");
        benchmark::DoNotOptimize(preview);
    }
}

void BM_SheetOf4PhotoPackage(benchmark::State &state)
{
    sheetOf(state, g_smallPackage);
}

void BM_SheetOf200PhotoPackage(benchmark::State &state)
{
    sheetOf(state, g_largePackage);
}

// The same four photos decoded with QImageReader at the reduced size the sheet's decoder reaches.
void BM_ImageReaderAlone(benchmark::State &state)
{
    for (auto _ : state) {
        for (const QString &file : g_firstFour) {
            QImageReader reader(file);
            // Set before read, so that the JPEG decoder can scale while it decodes instead of
            // first producing all 12 megapixels. 4000 x 3000 divided by 8 is 500 x 375.
            reader.setScaledSize(kPhotoSize / 8);
            const QImage image = reader.read();
            if (image.isNull())
                state.SkipWithError("cannot decode");
            benchmark::DoNotOptimize(image.constBits());
        }
    }
}

// What the larger package costs of necessity: its manifest, read whole.
void BM_ManifestOfTheLargerPackage(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(json_reading::parseBoundedJson(g_largeManifest, 64));
    // Passes times bytes per pass, from which the library reports a throughput beside the time.
    state.SetBytesProcessed(state.iterations() * g_largeManifest.size());
}

// MinTime and UseRealTime become part of the reported name, as in
// BM_ImageReaderAlone/min_time:2.000/real_time. timeOf in main spells these suffixes out, so
// another minimum time has to be changed there as well.
BENCHMARK(BM_ImageReaderAlone)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_SheetOf4PhotoPackage)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_SheetOf200PhotoPackage)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_ManifestOfTheLargerPackage)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The child mode is looked for before any picture or package is built, so that the child's
    // peak does not contain the cost of making them.
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument.startsWith("--sheet-only=")) {
            const auto preview = viewer_preview_codec::createPreview(QFile::decodeName(argument.mid(13)), kProjectId);
            if (!preview)
                return 1;
            bench_support::printPeakMemory();
            return 0;
        }
    }
    int photos = 200;
    // Passes on the program name and all arguments except --photos=, which belongs to this program
    // and not to the benchmark library.
    std::vector<char *> benchmarkArgs { argv[0] };
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument.startsWith("--photos="))
            photos = argument.mid(9).toInt();
        else
            benchmarkArgs.push_back(argv[i]);
    }

    QTemporaryDir scratch;
    QElapsedTimer built;
    built.start();
    QStringList pictures;
    for (int i = 0; i < 8; ++i) {
        const QString file = QDir(scratch.path()).filePath(QStringLiteral("picture-%1.jpg").arg(i));
        // The file is closed when it goes out of scope at the end of each pass, which flushes it.
        // writePackage later reads its length from disk and needs the full size.
        QFile out(file);
        out.open(QIODevice::WriteOnly);
        out.write(bench_support::withComment(
            bench_support::photoLikeJpeg(i + 1, kPhotoSize.width(), kPhotoSize.height()), i));
        pictures.append(file);
    }
    g_firstFour = pictures.mid(0, 4);
    // Takes pictures 0 to 3, the same files as g_firstFour, so the sheet and the plain decoder
    // work on equal input.
    g_smallPackage = writePackage(scratch.path(), QStringLiteral("small.zorvel"), pictures, 4);
    g_largePackage = writePackage(scratch.path(), QStringLiteral("large.zorvel"), pictures, photos);
    std::printf("Packages: 4 and %d photos of %d x %d, %.1f MB, built in %.1f s\n", photos, kPhotoSize.width(),
        kPhotoSize.height(), double(QFileInfo(g_largePackage).size()) / 1e6, double(built.elapsed()) / 1000);

    int benchmarkArgc = int(benchmarkArgs.size());
    benchmark::Initialize(&benchmarkArgc, benchmarkArgs.data());
    bench_support::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // With repetitions, the means; else the single runs.
    const auto timeOf = [&](const std::string &name) {
        // Tries the name with a minimum time first, then without one. The manifest benchmark sets
        // no MinTime, so its mean is found under BM_ManifestOfTheLargerPackage/real_time_mean.
        for (const char *suffix : { "/min_time:2.000/real_time_mean", "/real_time_mean" }) {
            if (const double mean = reporter.seconds(name + suffix); mean > 0)
                return mean;
        }
        return reporter.seconds(name);
    };
    const double alone = timeOf("BM_ImageReaderAlone");
    const double small = timeOf("BM_SheetOf4PhotoPackage");
    const double large = timeOf("BM_SheetOf200PhotoPackage");
    // Both values are divisors below. Unless both are positive, the two ratios are neither checked
    // nor printed.
    if (alone > 0 && small > 0) {
        bench_support::atMost(small / alone, 1.5);
        bench_support::atMost(large / small, 1.1);
        std::printf("Sheet of the 4-photo package / QImageReader alone: %.2f (goal: at most 1.5)\n", small / alone);
        std::printf(
            "Sheet of the %d-photo package / 4-photo package: %.2f (goal: at most 1.1)\n", photos, large / small);
        std::printf("Its manifest of %.0f kB alone: %.1f ms\n", double(g_largeManifest.size()) / 1e3,
            timeOf("BM_ManifestOfTheLargerPackage"));
    }
    const long peak = bench_support::peakMemoryOfChildKiB(argv[0], QStringLiteral("--sheet-only=") + g_largePackage);
    // A peak of 0 or less misses the goal. The value is in KiB, so the limit is 65,536 KiB, and a
    // peak of exactly that misses it too.
    bench_support::meetsGoal(peak > 0 && double(peak) / 1024 < 64);
    std::printf("Peak memory of one sheet of the %d-photo package: %.1f MiB (goal: under 64 MiB)\n", photos,
        double(peak) / 1024);
    return bench_support::goalExitCode();
}
