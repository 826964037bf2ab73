// Opening and verifying a large package against the same work done by standard tools in sequence:
// sha256sum of the file, unzip into a folder, sha256sum of every extracted file. Also reports the
// reader's peak memory, measured in a child process that only opens the package.
//
//   bench_package_reader [--photos=N] [--keep]          (default 200 photos of 2 to 5 MB)
//   bench_package_reader --open-only=PATH               (used by the memory measurement)

#include "src/package/package_reader.h"
#include "tests/support/package_fixture_builder.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

namespace {

QString g_packagePath;
QString g_scratch;

QString shellQuote(const QString &text)
{
    QString quoted = text;
    quoted.replace(QStringLiteral("'"), QStringLiteral("'\\''"));
    return QStringLiteral("'") + quoted + QStringLiteral("'");
}

// Photos of incompressible bytes (like JPEG data); every third entry is stored, the rest deflated.
QString buildPackage(const QString &folder, int photoCount)
{
    QRandomGenerator random(20261214);
    QList<fixtures::PackageFixtureCapture> captures;
    for (int i = 0; i < photoCount; ++i) {
        const QString id = QStringLiteral("photo-%1").arg(i);
        const QString file = QDir(folder).filePath(id + QStringLiteral(".jpg"));
        QByteArray bytes(int(random.bounded(2'000'000, 5'000'000)), Qt::Uninitialized);
        random.fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
        QFile out(file);
        out.open(QIODevice::WriteOnly);
        out.write(bytes);
        captures.append({.id = id, .imageFile = file, .sortOrder = i});
    }
    const fixtures::PackageFixtureBuilder builder(captures);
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
        zip_set_file_compression(archive, zip_uint64_t(index), i % 3 == 0 ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 1);
    }
    if (zip_close(archive) != 0)
        qFatal("cannot write the benchmark package");
    for (const auto &capture : captures)
        QFile::remove(capture.imageFile);
    return path;
}

void BM_ZorvelViewerPackageReader(benchmark::State &state)
{
    for (auto _ : state) {
        const auto package = ZorvelViewerPackageReader::openBlocking(g_packagePath);
        benchmark::DoNotOptimize(package.get());
        state.PauseTiming();
        QDir(package->extractionDirectory).removeRecursively();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * QFileInfo(g_packagePath).size());
}

void BM_StandardToolsInSequence(benchmark::State &state)
{
    const QString target = QDir(g_scratch).filePath(QStringLiteral("unzipped"));
    const QString command = QStringLiteral("sha256sum %1 >/dev/null && unzip -q -o %1 -d %2 && find %2 -type f -exec sha256sum {} + >/dev/null")
                                .arg(shellQuote(g_packagePath), shellQuote(target));
    for (auto _ : state) {
        if (std::system(command.toLocal8Bit().constData()) != 0)
            state.SkipWithError("the standard tools failed");
        state.PauseTiming();
        QDir(target).removeRecursively();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * QFileInfo(g_packagePath).size());
}

BENCHMARK(BM_ZorvelViewerPackageReader)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_StandardToolsInSequence)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs)
            m_seconds[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    double seconds(const std::string &prefix) const
    {
        for (const auto &[name, value] : m_seconds) {
            if (name.rfind(prefix, 0) == 0)
                return value;
        }
        return 0;
    }

private:
    std::map<std::string, double> m_seconds;
};

long peakMemoryOfOpenKiB(const char *self)
{
    const pid_t child = fork();
    if (child == 0) {
        const QByteArray argument = "--open-only=" + QFile::encodeName(g_packagePath);
        execl(self, self, argument.constData(), static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    struct rusage usage{};
    wait4(child, &status, 0, &usage);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? usage.ru_maxrss : -1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument.startsWith("--open-only=")) {
            const auto package = ZorvelViewerPackageReader::openBlocking(QFile::decodeName(argument.mid(12)));
            QDir(package->extractionDirectory).removeRecursively();
            return 0;
        }
    }
    int photos = 200;
    bool keep = false;
    std::vector<char *> benchmarkArgs{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument.startsWith("--photos="))
            photos = argument.mid(9).toInt();
        else if (argument == "--keep")
            keep = true;
        else
            benchmarkArgs.push_back(argv[i]);
    }

    QTemporaryDir scratch;
    scratch.setAutoRemove(!keep);
    g_scratch = scratch.path();
    QElapsedTimer built;
    built.start();
    g_packagePath = buildPackage(scratch.path(), photos);
    std::printf("Package: %d photos, %.1f MB, built in %.1f s\n", photos,
                double(QFileInfo(g_packagePath).size()) / 1e6, double(built.elapsed()) / 1000);

    int benchmarkArgc = int(benchmarkArgs.size());
    benchmark::Initialize(&benchmarkArgc, benchmarkArgs.data());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const double reader = reporter.seconds("BM_ZorvelViewerPackageReader");
    const double tools = reporter.seconds("BM_StandardToolsInSequence");
    if (tools > 0)
        std::printf("Reader / standard tools: %.2f (goal: at most 0.70)\n", reader / tools);
    std::printf("Peak memory of one open: %.1f MiB (goal: under 64 MiB)\n", double(peakMemoryOfOpenKiB(argv[0])) / 1024);
    return 0;
}
