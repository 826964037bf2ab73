// Publishing and downloading a 700 MB revision (16 parts of 40 MiB and a remainder) against the
// zorvel-devcloud program run as its own process, each against a baseline measured in the same run:
//   - the upload stage of a publish against curl uploading the same parts and manifest to the same
//     routes with the same headers;
//   - downloadBackup against curl fetching the manifest and then the parts three at a time;
//   - the publish's whole-file check against sha256sum of the file.
// Prints the ratios, and the peak memory of an upload and of a download run in child processes.
//
//   bench_cloud_transfer [--devcloud=PATH]
//   bench_cloud_transfer --memory=upload|download,URL,ANON_KEY,EMAIL,PASSWORD,FILE,LENGTH,SHA256,PATH
//       (used by the memory measurement)

#include "bench/devcloud_process.h"
#include "bench/process_memory.h"
#include "bench/ratio_reporter.h"
#include "cloud/viewer_cloud_configuration.h"
#include "cloud/viewer_cloud_endpoint_policy.h"
#include "cloud/viewer_cloud_publish.h"
#include "cloud/viewer_cloud_service.h"
#include "src/package/sha256_digest.h"
#include "tests/support/await_blocking.h"
#include "tests/support/build_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace {

// Mebibytes are for buffers and limits, while the package length below is decimal. 700000000 is no
// multiple of 1048576, so the last chunk and the last part are both short.
constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kPackageBytes = 700000000;
// Used in the URLs curl gets. BM_CurlDownload fetches objects that the service published, so this
// must be the bucket the service writes to.
const QString kBucket = QStringLiteral("zorvel-project-backups");

using Server = DevCloudProcessServer;

struct Package
{
    QString file;
    QString sha256;
};

// Benchmark functions take no arguments of their own, so main and publishOnce leave the shared
// setup in these globals. They are filled in dependency order: package, server, signed-in client,
// then the revision and the curl files. The benchmarks only read them.
Server g_server;
Package g_package;
// Points at a local of main and owns nothing. It is valid only while main runs.
QTemporaryDir *g_work = nullptr;
std::shared_ptr<ViewerCloudService> g_cloud;
ViewerCloudBackup g_revision;
QStringList g_curlParts; // the parts and the manifest as files, in upload order

// Turns "a/b/manifest.json" into "a/b", the folder that also holds the parts. It cuts a fixed 14
// characters without looking at them, so the path must end in that name.
QString stemOf(const ViewerCloudBackup &revision)
{
    return revision.storagePath.chopped(QStringLiteral("/manifest.json").size());
}

// Joins the path in as it stands, with no percent-encoding, so it must already be fit for a URL.
QString objectUrl(const QString &path)
{
    return g_server.url + QStringLiteral("/storage/v1/object/") + kBucket + QLatin1Char('/') + path;
}

// A signed-in service of the demo account whose data and cache lie below `folder`.
std::shared_ptr<ViewerCloudService> signedIn(const Server &server, const QString &folder)
{
    ViewerCloudProjectSettings settings;
    settings.projectUrl = server.url;
    settings.anonKey = server.anonKey;
    settings.endpointPolicy = ViewerCloudEndpointPolicy::withLoopback();
    auto gateway
        = awaitBlocking(ViewerCloudConfiguration::initialize(true, folder + QStringLiteral("/data"), settings));
    // The benchmarks need members of the concrete service, such as uploadPackage and transport.
    // The cast gives null if initialization produced another kind of gateway.
    auto cloud = std::dynamic_pointer_cast<ViewerCloudService>(gateway);
    if (!cloud)
        qFatal("No cloud service.");
    const QString cache = folder + QStringLiteral("/cache");
    cloud->setCacheDirectoryProvider([cache] { return cache; });
    if (!awaitBlocking(cloud->signIn(server.email, server.password)))
        qFatal("Cannot sign in to devcloud.");
    // A successful signIn does not yet mean a verified account, so this runs an event loop and
    // looks every 5 ms. The loop also lets the client's pending work go on, which a plain sleep
    // would block.
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (cloud->account() && cloud->account()->isVerified())
            loop.quit();
    });
    poll.start(5);
    // Limits the wait to 30 seconds. Both this timer and the poll end the loop in the same way, so
    // the account is tested again afterwards to tell success from a timeout.
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    if (!cloud->account() || !cloud->account()->isVerified())
        qFatal("The session was never verified.");
    return cloud;
}

// Writes the file and hashes the same blocks in one pass, so the digest is known without reading
// the file back.
Package makePackage(const QString &file)
{
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        qFatal("Cannot write the package.");
    Sha256Digest digest;
    // The fixed seed gives the same bytes, and so the same digest, on each run.
    QRandomGenerator random(700);
    QByteArray chunk(kMiB, Qt::Uninitialized);
    // Counts whole chunks even when the last block is shorter. After 667 full chunks, 699400192
    // bytes are written and the block is cut to 599808. The counter then passes the package length
    // and the loop ends.
    for (qint64 written = 0; written < kPackageBytes; written += chunk.size()) {
        random.fillRange(reinterpret_cast<quint32 *>(chunk.data()), chunk.size() / 4);
        const QByteArray block = chunk.left(qMin<qint64>(kMiB, kPackageBytes - written));
        out.write(block);
        digest.update(block);
    }
    return { file, digest.finishHex() };
}

// The headers the transport sends, for curl.
QStringList commonHeaders()
{
    return { QStringLiteral("-H"), QStringLiteral("apikey: ") + g_server.anonKey, QStringLiteral("-H"),
        QStringLiteral("X-Client-Info: zorvel-viewer-qt/1"), QStringLiteral("-H"),
        QStringLiteral("Authorization: Bearer ") + g_cloud->transport().accessToken() };
}

// Waits without a time limit, as the transfers are large. Callers pass --fail so that an HTTP
// error becomes a nonzero exit code here, and -sS so that stderr holds just the error text for the
// message.
void runCurl(const QStringList &arguments)
{
    QProcess curl;
    curl.start(QStringLiteral("curl"), arguments);
    if (!curl.waitForFinished(-1) || curl.exitStatus() != QProcess::NormalExit || curl.exitCode() != 0)
        qFatal("curl failed: %s", curl.readAllStandardError().constData());
}

void BM_Sha256sum(benchmark::State &state)
{
    for (auto _ : state) {
        QProcess sum;
        sum.start(QStringLiteral("sha256sum"), { g_package.file });
        // sha256sum prints the hex digest first and the file name after it, so comparing the start
        // of the output is enough. This also makes a changed package stop the run.
        if (!sum.waitForFinished(-1) || !sum.readAllStandardOutput().startsWith(g_package.sha256.toLatin1()))
            qFatal("sha256sum failed.");
    }
    state.SetBytesProcessed(state.iterations() * kPackageBytes);
}

// Step 1 of a publish: the file's length and streamed SHA-256.
void BM_PublishFileCheck(benchmark::State &state)
{
    for (auto _ : state) {
        if (!viewer_cloud_publish::fileMatches(g_package.file, kPackageBytes, g_package.sha256))
            qFatal("The file check failed.");
    }
    state.SetBytesProcessed(state.iterations() * kPackageBytes);
}

// The same parts and manifest, cut beforehand, uploaded one after another by one curl process.
void BM_CurlUpload(benchmark::State &state)
{
    const QString stem = stemOf(g_revision);
    QStringList arguments;
    for (const QString &file : g_curlParts) {
        // The local file name becomes the last segment of the object path, so publishOnce must
        // name its files as the stored objects are named.
        const QString name = QFileInfo(file).fileName();
        const bool manifest = name == u"manifest.json";
        // --next starts a fresh set of options for the following URL. That is why each transfer
        // repeats all its headers and flags instead of giving them once.
        if (!arguments.isEmpty())
            arguments << QStringLiteral("--next");
        // "Expect:" with no value stops curl from sending Expect: 100-continue and waiting for an
        // answer before the body. -T alone would send a PUT, so -X POST sets the method.
        arguments << QStringLiteral("-sS") << QStringLiteral("--fail") << QStringLiteral("-o")
                  << QStringLiteral("/dev/null") << commonHeaders() << QStringLiteral("-H")
                  << QStringLiteral("Content-Type: ")
                + QString::fromLatin1(
                    manifest ? viewer_cloud_publish::kManifestContentType : viewer_cloud_publish::kPartContentType)
                  << QStringLiteral("-H") << QStringLiteral("cache-control: max-age=0") << QStringLiteral("-H")
                  << QStringLiteral("x-upsert: true") << QStringLiteral("-H") << QStringLiteral("Expect:")
                  << QStringLiteral("-X") << QStringLiteral("POST") << QStringLiteral("-T") << file
                  << objectUrl(stem + QLatin1Char('/') + name);
    }
    for (auto _ : state)
        runCurl(arguments);
    state.SetBytesProcessed(state.iterations() * kPackageBytes);
}

void BM_UploadStage(benchmark::State &state)
{
    const QString stem = stemOf(g_revision);
    for (auto _ : state) {
        // Writes to the stem of the revision already published, so the returned manifest path must
        // equal the stored one.
        const QString path
            = awaitBlocking(g_cloud->uploadPackage(stem, kPackageBytes, g_package.file, g_package.sha256));
        if (path != g_revision.storagePath)
            qFatal("The upload gave another path.");
    }
    state.SetBytesProcessed(state.iterations() * kPackageBytes);
}

// The manifest, then every part with at most three transfers at once.
void BM_CurlDownload(benchmark::State &state)
{
    const QString folder = g_work->filePath(QStringLiteral("curl-download"));
    QDir().mkpath(folder);
    const QString stem = stemOf(g_revision);
    QStringList parts { QStringLiteral("-sS"), QStringLiteral("--fail"), QStringLiteral("-Z"),
        QStringLiteral("--parallel-max"), QStringLiteral("3") };
    // Without --next, these headers apply to all the URLs that follow in this command.
    parts << commonHeaders() << QStringLiteral("-A") << QStringLiteral("ZorvelViewer");
    // Index 16 starts at byte 671088640, still inside the package, and index 17 would start at
    // 713031680, past its end, so 17 parts are requested.
    for (qint64 index = 0; index * viewer_cloud_publish::kPartSize < kPackageBytes; ++index) {
        // curl pairs each -o with a URL in the order given, so the two must be added together.
        parts << QStringLiteral("-o") << folder + QStringLiteral("/part-%1.bin").arg(index)
              << objectUrl(viewer_cloud_publish::partPath(stem, index));
    }
    QStringList manifest { QStringLiteral("-sS"), QStringLiteral("--fail"), QStringLiteral("-o"),
        folder + QStringLiteral("/manifest.json") };
    manifest << commonHeaders() << QStringLiteral("-A") << QStringLiteral("ZorvelViewer")
             << objectUrl(g_revision.storagePath);
    for (auto _ : state) {
        // The manifest is a separate curl run because it has to finish before the parts start;
        // within one -Z run they would overlap.
        runCurl(manifest);
        runCurl(parts);
        // Emptying the folder is kept out of the measured time, and each iteration again writes
        // new files.
        state.PauseTiming();
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * kPackageBytes);
}

void BM_DownloadBackup(benchmark::State &state)
{
    for (auto _ : state) {
        const QString file = awaitBlocking(g_cloud->downloadBackup(g_revision));
        // The size test and the removal are not part of the download's time. Removing the file
        // makes the next iteration start without a finished copy.
        state.PauseTiming();
        if (QFileInfo(file).size() != kPackageBytes)
            qFatal("The download gave another file.");
        QFile::remove(file);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * kPackageBytes);
}

// Child mode: an upload stage or a download, then the idle and peak resident memory in KiB.
int measureMemory(const QString &spec)
{
    const QStringList values = spec.split(u',');
    if (values.size() != 9)
        return 2;
    const Server server { values[1], values[2], values[3], values[4] };
    QTemporaryDir folder;
    const std::shared_ptr<ViewerCloudService> cloud = signedIn(server, folder.path());
    // VmHWM is the highest resident size the process has reached and does not fall. Reading it
    // after sign-in and again after the transfer makes the difference the growth caused by the
    // transfer, which is why each mode needs a fresh process.
    const qint64 idle = bench_support::statusKilobytes("VmHWM:");
    ViewerCloudBackup revision;
    revision.userId = cloud->account()->id;
    revision.storagePath = values[8];
    revision.byteLength = values[6].toLongLong();
    revision.sha256 = values[7];
    // Any mode other than "upload" runs the download.
    if (values[0] == u"upload")
        awaitBlocking(cloud->uploadPackage(stemOf(revision), revision.byteLength, values[5], revision.sha256));
    else
        awaitBlocking(cloud->downloadBackup(revision));
    const qint64 peak = bench_support::statusKilobytes("VmHWM:");
    awaitBlocking(cloud->dispose());
    // printMemory splits standard output at the space and expects exactly two numbers, so nothing
    // else may be printed there in this mode.
    std::printf("%lld %lld\n", static_cast<long long>(idle), static_cast<long long>(peak));
    return 0;
}

// The caller owns the process object, so main can stop the server after the client is disposed.
void startServer(QProcess &server, const QString &program)
{
    g_server = startDevCloudProcess(server, program);
}

// Publishes the package once and cuts its parts and manifest for curl.
void publishOnce()
{
    const ViewerCloudBackup revision = awaitBlocking(g_cloud->createProjectPackage(kPackageBytes, g_package.file,
        QStringLiteral("velik-prenos"), QStringLiteral("Velik prenos"), Timestamp::now(), g_package.sha256));
    g_revision = revision;
    const QString folder = g_work->filePath(QStringLiteral("curl-upload"));
    QDir().mkpath(folder);
    const QString stem = stemOf(revision);
    // The last round has index 16 and offset 671088640, which leaves 28911360 bytes to cut instead
    // of a full part.
    for (qint64 index = 0, offset = 0; offset < kPackageBytes; ++index, offset += viewer_cloud_publish::kPartSize) {
        // Pads the index to four digits, so part 3 becomes part-0003.bin. BM_CurlUpload sends the
        // file under this name.
        const QString file = folder + QStringLiteral("/part-%1.bin").arg(index, 4, 10, QLatin1Char('0'));
        viewer_cloud_publish::cutPart(
            g_package.file, offset, qMin(kPackageBytes - offset, viewer_cloud_publish::kPartSize), file);
        g_curlParts << file;
    }
    // Fetches the stored manifest instead of building one, so curl uploads the very bytes the
    // service published. The read limit is 1 MiB.
    const QByteArray manifest = awaitBlocking(g_cloud->_downloadPackageObject(revision.storagePath, kMiB));
    QFile out(folder + QStringLiteral("/manifest.json"));
    if (!out.open(QIODevice::WriteOnly) || out.write(manifest) != manifest.size())
        qFatal("Cannot write the manifest.");
    // Added last, so curl uploads the manifest after the parts it describes.
    g_curlParts << out.fileName();
    // A fixed count that guards the setup. It must change together with the package length or the
    // part size.
    if (g_curlParts.size() != 18)
        qFatal("Expected 17 parts and a manifest.");
}

void printMemory(const QString &mode)
{
    QProcess child;
    // Runs this same program again in its child mode against the server that is already running.
    // The child inherits the environment, including the XDG_CONFIG_HOME set in main.
    child.start(QCoreApplication::applicationFilePath(),
        { QStringLiteral("--memory=")
            + QStringList { mode, g_server.url, g_server.anonKey, g_server.email, g_server.password, g_package.file,
                QString::number(kPackageBytes), g_package.sha256, g_revision.storagePath }
                  .join(u',') });
    child.waitForFinished(-1);
    const QList<QByteArray> values = child.readAllStandardOutput().trimmed().split(' ');
    // A child that stops early prints nothing, and splitting empty output gives one empty value.
    // That counts as a missed goal, but the run goes on to the remaining output and cleanup.
    if (values.size() != 2) {
        bench_support::meetsGoal(false);
        std::printf("  %s: the child failed\n", qPrintable(mode));
        return;
    }
    const double idle = values[0].toDouble() / 1024.0;
    const double peak = values[1].toDouble() / 1024.0;
    // The goal applies to the growth over idle, not to the peak: an idle of 40 MiB and a peak of
    // 90 MiB would pass with 50.
    bench_support::meetsGoal(peak - idle < 64);
    std::printf("  %s: idle %.1f MiB, peak %.1f MiB, above idle %.1f MiB (goal: under 64 MiB)\n", qPrintable(mode),
        idle, peak, peak - idle);
}

// Real time is needed because much of the work happens in other processes, whose CPU time would
// not be counted here. The iteration count and the real-time setting become part of the reported
// names that main looks up, so a change here needs the same change there.
BENCHMARK(BM_Sha256sum)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_PublishFileCheck)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CurlUpload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_UploadStage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CurlDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DownloadBackup)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QString devcloud = builtDevCloudProgram();
    for (const QString &argument : app.arguments()) {
        // Returns before any package or server is made, so the child's memory figures hold none of
        // that setup.
        if (argument.startsWith(u"--memory="))
            return measureMemory(argument.mid(9));
        if (argument.startsWith(u"--devcloud="))
            devcloud = argument.mid(11);
    }

    QTemporaryDir work;
    g_work = &work;
    // Session files and settings stay in the work folder.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(work.filePath(QStringLiteral("config"))));
    g_package = makePackage(work.filePath(QStringLiteral("package.zorvel")));
    QProcess server;
    startServer(server, devcloud);
    g_cloud = signedIn(g_server, work.filePath(QStringLiteral("client")));
    publishOnce();

    // A --devcloud argument is still in argv here; the library leaves flags it does not know
    // alone.
    benchmark::Initialize(&argc, argv);
    bench_support::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // Each ratio is the product's time over its baseline, so 1.3 means 30 percent slower. The
    // names must match the reported ones exactly.
    const double upload
        = reporter.ratio("BM_UploadStage/iterations:3/real_time", "BM_CurlUpload/iterations:3/real_time");
    const double download
        = reporter.ratio("BM_DownloadBackup/iterations:3/real_time", "BM_CurlDownload/iterations:3/real_time");
    const double check
        = reporter.ratio("BM_PublishFileCheck/iterations:3/real_time", "BM_Sha256sum/iterations:3/real_time");
    bench_support::atMost(upload, 1.3);
    bench_support::atMost(download, 1.3);
    bench_support::atMost(check, 1.1);
    std::printf("\nSame-run ratios (the machine is shared, so only the ratios compare):\n");
    std::printf("  upload stage / curl upload:        %.2fx (goal: at most 1.3x)\n", upload);
    std::printf("  downloadBackup / curl, 3 at a time: %.2fx (goal: at most 1.3x)\n", download);
    std::printf("  file check / sha256sum:            %.2fx (goal: at most 1.1x)\n", check);
    std::printf("\nPeak memory of the client in a child process:\n");
    printMemory(QStringLiteral("upload"));
    printMemory(QStringLiteral("download"));

    // The client is disposed while the server still answers, and the global pointer is released
    // while the application object still exists. Left alone, it would live until after main
    // returns.
    awaitBlocking(g_cloud->dispose());
    g_cloud.reset();
    server.terminate();
    server.waitForFinished();
    // Read last, since the memory checks in printMemory report goals too.
    return bench_support::goalExitCode();
}
