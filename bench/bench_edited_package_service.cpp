// Writing a revision of a large package (one edited document, every image re-verified and
// written again) against copying the same package file with cp, alternately in the same run: each
// round copies, then writes, and the ratio of each round is reported with their median and range.
//
//   bench_edited_package_service [--photos=N] [--rounds=N] [--package=PATH]
//       (default 200 photo-like JPEGs of 2 to 5 MB built in a temporary folder, 5 rounds; PATH: an
//       existing package instead)
//   bench_edited_package_service --write-only=PATH     (used by the memory measurement)
//   bench_edited_package_service --build-only=FOLDER [--photos=N]   (the package alone, for a profile)

#include "bench/goal_check.h"
#include "bench/large_package.h"
#include "src/package/package_reader.h"
#include "src/package/viewer_edited_package_service.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

namespace {

QString g_packagePath;
QString g_scratch;
std::shared_ptr<const ViewerProjectPackage> g_package;

std::shared_ptr<const ViewerCloudRevisionArtifact> writeRevision(const ViewerProjectPackage &package)
{
    const ViewerCapture &focus = package.captures.first();
    const MeasurementDocument edited = focus.capture.document.copyWith({.revision = focus.capture.document.revision + 1});
    return ViewerEditedPackageService().createBlocking(package, {{focus.capture.id, edited}}, focus.capture.id, {});
}

// Processor seconds (user and system) of this process (RUSAGE_SELF) or of its ended children.
double processorSeconds(int who)
{
    rusage usage{};
    getrusage(who, &usage);
    const auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Timing
{
    double wall = 0;
    double processor = 0;
};

// The wall time of `work` and the processor time `who` spent in it.
template <typename Work> Timing timingOf(int who, Work work)
{
    QElapsedTimer clock;
    const double before = processorSeconds(who);
    clock.start();
    work();
    return {double(clock.nsecsElapsed()) / 1e9, processorSeconds(who) - before};
}

// Peak memory of a child process that opens the package and writes one revision.
long peakMemoryKiB(const char *self, const char *mode)
{
    return bench_support::peakMemoryOfChildKiB(self, QString::fromLatin1(mode) + g_packagePath);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument.startsWith("--write-only=")) {
            const auto package = ZorvelViewerPackageReader::openBlocking(QFile::decodeName(argument.mid(13)));
            writeRevision(*package).reset();
            QDir(package->extractionDirectory).removeRecursively();
            bench_support::printPeakMemory();
            return 0;
        }
    }
    int photos = 200;
    int rounds = 5;
    QString existing;
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument.startsWith("--photos="))
            photos = argument.mid(9).toInt();
        else if (argument.startsWith("--rounds="))
            rounds = std::max(1, argument.mid(9).toInt());
        else if (argument.startsWith("--package="))
            existing = QFile::decodeName(argument.mid(10));
    }
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument.startsWith("--build-only=")) {
            std::printf("%s\n", qPrintable(bench_support::buildLargePackage(QFile::decodeName(argument.mid(13)), photos)));
            return 0;
        }
    }
    QTemporaryDir scratch;
    g_scratch = scratch.path();
    g_packagePath = existing.isEmpty() ? bench_support::buildLargePackage(scratch.path(), photos) : existing;
    g_package = ZorvelViewerPackageReader::openBlocking(g_packagePath);
    std::printf("Package: %lld photos, %.1f MB; cores: %d\n", qlonglong(g_package->captures.size()),
                double(QFileInfo(g_packagePath).size()) / 1e6, QThread::idealThreadCount());

    const QString target = QDir(g_scratch).filePath(QStringLiteral("copy.zorvel"));
    const QByteArray command = QStringLiteral("cp %1 %2")
                                   .arg(bench_support::shellQuote(g_packagePath), bench_support::shellQuote(target))
                                   .toLocal8Bit();
    std::vector<double> ratios;
    for (int round = 1; round <= rounds; ++round) {
        bool copied = true;
        const Timing copy = timingOf(RUSAGE_CHILDREN, [&] { copied = std::system(command.constData()) == 0; });
        QFile::remove(target);
        std::shared_ptr<const ViewerCloudRevisionArtifact> artifact;
        const Timing write = timingOf(RUSAGE_SELF, [&] { artifact = writeRevision(*g_package); });
        artifact.reset();
        if (!copied || copy.wall <= 0) {
            std::printf("Round %d: cp failed\n", round);
            continue;
        }
        ratios.push_back(write.wall / copy.wall);
        std::printf("Round %d: cp %.0f ms (processor %.0f ms), writer %.0f ms (processor %.0f ms), writer / cp %.2f\n",
                    round, 1000 * copy.wall, 1000 * copy.processor, 1000 * write.wall, 1000 * write.processor,
                    write.wall / copy.wall);
        std::fflush(stdout);
    }
    if (bench_support::meetsGoal(!ratios.empty())) {
        std::sort(ratios.begin(), ratios.end());
        bench_support::atMost(ratios[ratios.size() / 2], 2.5);
        std::printf("Writer / cp: median %.2f, range %.2f to %.2f over %zu rounds (goal: at most 2.5)\n",
                    ratios[ratios.size() / 2], ratios.front(), ratios.back(), ratios.size());
    }
    const double peak = double(peakMemoryKiB(argv[0], "--write-only=")) / 1024;
    bench_support::meetsGoal(peak > 0 && peak < 64);
    std::printf("Peak memory of an open and a write: %.1f MiB (goal: under 64 MiB)\n", peak);
    g_package.reset();
    return bench_support::goalExitCode();
}
