// Downloading and verifying an installer of 100 and 300 MB from the update-site route of the
// zorvel-devcloud program (a separate process), against a baseline measured in the same run:
// `curl -s -o <file> <url> && sha256sum <file>` of the same bytes from the same server. Prints the
// ratios, and the peak memory of downloads run in child processes above their idle peak. The same
// download also runs through an open update dialog (offscreen), whose time is compared with
// `downloadAndVerify` alone and whose longest gap between UI heartbeats is reported.
//
//   bench_update_download [--devcloud=PATH]
//   bench_update_download --memory=URL,LENGTH,SHA256,FOLDER     (used by the memory measurement)

#include "bench/process_memory.h"
#include "bench/ratio_reporter.h"
#include "src/package/sha256_digest.h"
#include "src/update_dialogs/viewer_update_dialog.h"
#include "tests/support/build_paths.h"
#include "update/viewer_update_service.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>

namespace {

constexpr qint64 kMiB = 1024 * 1024;

// name is the file name in the download URL, file the local path whose bytes the server hands out
// under that name. length and sha256 describe those bytes and are what a download is verified
// against.
struct Installer
{
    QString name;
    QString file;
    qint64 length = 0;
    QString sha256;
};

QUrl g_site;
std::map<int, Installer> g_installers; // by size in MB
QTemporaryDir *g_work = nullptr;

// Pretends that build 66 is installed, one below the 67 that updateOf offers. The folder is
// captured by value because the provider lives on inside the returned service, after this call's
// argument may be gone.
ViewerUpdateService serviceFor(const QUrl &site, const QString &folder)
{
    ViewerUpdateService::Steps steps;
    steps.downloadDirectoryProvider = [folder] { return folder; };
    return ViewerUpdateService(
        QStringLiteral("WORK"), { QStringLiteral("0.9.31"), 66 }, ViewerUpdateSitePolicy::withLoopback(site), steps);
}

// Replaces the whole path of the site URL by /downloads/ and the name, so whatever path the site
// had is dropped. The hash is changed to upper case in this copy alone; Installer::sha256 stays as
// it is, because BM_CurlAndSha256sum matches it against the lower-case output of sha256sum.
ViewerUpdate updateOf(const QUrl &site, const QString &name, qint64 length, const QString &sha256)
{
    ViewerUpdate update;
    update.channel = QStringLiteral("WORK");
    update.installedBuild = 66;
    update.latestVersion = QStringLiteral("0.9.32");
    update.latestBuild = 67;
    update.installerUrl = site;
    update.installerUrl.setPath(QStringLiteral("/downloads/") + name);
    update.sha256 = sha256.toUpper();
    update.length = length;
    return update;
}

// One download to its end in a local event loop; aborts the benchmark on failure.
void download(const ViewerUpdateService &service, const ViewerUpdate &update)
{
    QEventLoop loop;
    bool done = false;
    // The coroutine reaches its captures through the lambda object, so the lambda is kept in a
    // named local that outlives the run; a temporary would be gone at the first suspension.
    const auto runner = [&]() -> QCoro::Task<> {
        try {
            auto downloading = service.downloadAndVerify(update);
            co_await downloading;
        } catch (const std::exception &error) {
            qFatal("The download failed: %s", error.what());
        }
        done = true;
        loop.quit();
    };
    QCoro::Task<> running = runner();
    // If the download ended without suspending, quit came before exec and had no effect, and exec
    // would then wait forever. The flag covers that case.
    if (!done)
        loop.exec();
}

// The generator is seeded with the size, so each run makes the same bytes and the same hash. The
// hash is built chunk by chunk while writing, which avoids holding or reading back the 300 MB
// file.
Installer makeInstaller(int megabytes)
{
    Installer installer;
    installer.name = QStringLiteral("ZorvelViewer-WORK-0.9.32.%1-x86_64-Setup-unsigned.run").arg(megabytes);
    installer.file = g_work->filePath(QStringLiteral("site-%1.run").arg(megabytes));
    installer.length = megabytes * kMiB;
    QFile out(installer.file);
    if (!out.open(QIODevice::WriteOnly))
        qFatal("Cannot write the installer.");
    Sha256Digest digest;
    QRandomGenerator random(megabytes);
    QByteArray chunk(kMiB, Qt::Uninitialized);
    for (int i = 0; i < megabytes; ++i) {
        random.fillRange(reinterpret_cast<quint32 *>(chunk.data()), chunk.size() / 4);
        out.write(chunk);
        digest.update(chunk);
    }
    installer.sha256 = digest.finishHex();
    return installer;
}

void BM_CurlAndSha256sum(benchmark::State &state)
{
    const Installer &installer = g_installers.at(int(state.range(0)));
    const QString target = g_work->filePath(QStringLiteral("curl.run"));
    QUrl url = g_site;
    url.setPath(QStringLiteral("/downloads/") + installer.name);
    for (auto _ : state) {
        QProcess shell;
        // The word sh fills $0, so the target and URL arrive as $1 and $2. Passed this way and
        // quoted, they are not parsed as shell text.
        shell.start(QStringLiteral("/bin/sh"),
            { QStringLiteral("-c"), QStringLiteral("curl -s -o \"$1\" \"$2\" && sha256sum \"$1\""),
                QStringLiteral("sh"), target, url.toString() });
        // sha256sum prints the hash first and the file name after it, so a prefix check is enough.
        // It also catches an error page: curl without its fail option ends with 0 for one, but the
        // hash differs.
        if (!shell.waitForFinished(-1) || shell.exitCode() != 0
            || !shell.readAllStandardOutput().startsWith(installer.sha256.toLatin1()))
            qFatal("curl or sha256sum failed.");
        state.PauseTiming();
        QFile::remove(target);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * installer.length);
}

void BM_DownloadAndVerify(benchmark::State &state)
{
    const Installer &installer = g_installers.at(int(state.range(0)));
    const QString folder = g_work->filePath(QStringLiteral("updates"));
    const ViewerUpdateService service = serviceFor(g_site, folder);
    const ViewerUpdate update = updateOf(g_site, installer.name, installer.length, installer.sha256);
    double longestGap = 0;
    for (auto _ : state) {
        QElapsedTimer beat;
        QTimer heartbeat;
        heartbeat.setInterval(4);
        // The timer can tick only when the event loop gets control, so blocking work shows as a
        // longer time since the last tick: about 4 ms when the loop is free, around 30 when
        // something holds it for 30.
        QObject::connect(&heartbeat, &QTimer::timeout, [&] {
            longestGap = std::max(longestGap, double(beat.nsecsElapsed()) / 1e6);
            beat.restart();
        });
        beat.start();
        heartbeat.start();
        download(service, update);
        heartbeat.stop();
        state.PauseTiming();
        QFile::remove(QDir(folder).filePath(installer.name));
        state.ResumeTiming();
    }
    state.counters["longest_ui_gap_ms"] = longestGap;
    state.SetBytesProcessed(state.iterations() * installer.length);
}

// The download driven by the update dialog's "Posodobi zdaj", its progress shown, ending in a refused
// hand-over (nothing is started). A 4 ms heartbeat on the UI thread records the longest gap.
double g_longestUiGapMs = 0;

void BM_DownloadThroughDialog(benchmark::State &state)
{
    const Installer &installer = g_installers.at(int(state.range(0)));
    const QString folder = g_work->filePath(QStringLiteral("updates-dialog"));
    const ViewerUpdateService service = serviceFor(g_site, folder);
    const ViewerUpdate update = updateOf(g_site, installer.name, installer.length, installer.sha256);
    double longestGap = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QWidget window;
        window.resize(1000, 720);
        window.show();
        bool handedOver = false;
        ViewerUpdateOperations operations;
        operations.downloadUpdate = [service](ViewerUpdate offered, std::function<void(ViewerUpdateDownloadProgress)> progress) {
            return service.downloadAndVerify(std::move(offered), std::move(progress));
        };
        // Being called at all shows that the dialog has moved on from the download to the
        // hand-over. Returning false refuses the start, which the dialog is expected to report as
        // an error; the check of errorText after the loop relies on that.
        operations.launchInstaller = [&handedOver](QString, ViewerUpdate, QStringList) -> QCoro::Task<bool> {
            handedOver = true;
            co_return false;
        };
        auto *dialog = new ViewerUpdateDialog(update, operations, &window);
        dialog->open();
        QCoreApplication::processEvents();
        QElapsedTimer beat;
        QTimer heartbeat;
        heartbeat.setInterval(4);
        QObject::connect(&heartbeat, &QTimer::timeout, [&] {
            longestGap = std::max(longestGap, double(beat.nsecsElapsed()) / 1e6);
            beat.restart();
        });
        QEventLoop loop;
        QTimer poll;
        // Polls for both conditions, because the hand-over comes before the dialog has dealt with
        // its answer. Since the state is checked on each tick, an end that came before exec is
        // noticed too. The poll adds about a millisecond to the measured time.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (handedOver && !dialog->isInstalling())
                loop.quit();
        });
        state.ResumeTiming();
        beat.start();
        heartbeat.start();
        poll.start(1);
        // The button is found by its object name, which must stay the one the dialog sets;
        // findChild gives null for an unknown name.
        dialog->findChild<QPushButton *>(QStringLiteral("viewer-update-now"))->click();
        loop.exec();
        heartbeat.stop();
        state.PauseTiming();
        if (!dialog->errorText())
            qFatal("The dialog did not finish.");
        QFile::remove(QDir(folder).filePath(installer.name));
        state.ResumeTiming();
    }
    g_longestUiGapMs = std::max(g_longestUiGapMs, longestGap);
    state.counters["longest_ui_gap_ms"] = longestGap;
    state.SetBytesProcessed(state.iterations() * installer.length);
}

// Wall time, because curl, sha256sum and the server run in other processes. The names come out as
// BM_DownloadAndVerify/100/iterations:3/real_time, which main spells out, so the 3 has to change
// in both places.
BENCHMARK(BM_CurlAndSha256sum)->Arg(100)->Arg(300)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DownloadAndVerify)->Arg(100)->Arg(300)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DownloadThroughDialog)->Arg(100)->Arg(300)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Child mode: one download, then the idle and peak resident memory in KiB.
int measureMemory(const QString &spec)
{
    // The four fields are URL, length, hash and folder, split at commas, so none of them may
    // contain one. Any other count returns 2.
    const QStringList parts = spec.split(u',');
    if (parts.size() != 4)
        return 2;
    const QUrl url(parts[0]);
    QUrl site = url.adjusted(QUrl::RemovePath);
    const ViewerUpdateService service = serviceFor(site, parts[3]);
    const ViewerUpdate update = updateOf(site, url.path().section(u'/', -1), parts[1].toLongLong(), parts[2]);
    // VmHWM is the highest resident size so far and does not fall, so the second reading less the
    // first is how far the download raised the peak. Building the service and the update comes
    // before the first reading.
    const qint64 idle = bench_support::statusKilobytes("VmHWM:");
    download(service, update);
    const qint64 peak = bench_support::statusKilobytes("VmHWM:");
    std::printf("%lld %lld\n", static_cast<long long>(idle), static_cast<long long>(peak));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QString devcloud = builtDevCloudProgram();
    // The child mode returns before any installer is made or server started. 9 and 11 are the
    // lengths of --memory= and --devcloud=.
    for (const QString &argument : app.arguments()) {
        if (argument.startsWith(u"--memory="))
            return measureMemory(argument.mid(9));
        if (argument.startsWith(u"--devcloud="))
            devcloud = argument.mid(11);
    }

    QTemporaryDir work;
    g_work = &work;
    QStringList serverArguments { QStringLiteral("--no-large-project") };
    for (const int megabytes : { 100, 300 }) {
        g_installers[megabytes] = makeInstaller(megabytes);
        serverArguments << QStringLiteral("--update-download")
                        << g_installers[megabytes].name + u'=' + g_installers[megabytes].file;
    }
    QProcess server;
    server.start(devcloud, serverArguments);
    if (!server.waitForStarted())
        qFatal("Cannot start %s", qPrintable(devcloud));
    // Ends when the URL is known, or when 60 seconds pass without output or the process ends, both
    // of which make waitForReadyRead false. canReadLine takes whole lines, so a half-arrived one
    // stays buffered.
    while (g_site.isEmpty() && server.waitForReadyRead(60000)) {
        while (server.canReadLine()) {
            const QByteArray line = server.readLine().trimmed();
            if (line.startsWith("ZORVEL_UPDATE_URL="))
                g_site = QUrl(QString::fromLatin1(line.mid(18)));
        }
    }
    if (g_site.isEmpty())
        qFatal("The devcloud program printed no update site.");

    benchmark::Initialize(&argc, argv);
    bench_support::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nSame-run ratios (downloadAndVerify / curl + sha256sum; the machine is shared, so only the ratios "
                "compare):\n");
    for (const int megabytes : { 100, 300 }) {
        const std::string size = std::to_string(megabytes);
        std::printf("  %d MB: %.2fx\n", megabytes,
            reporter.ratio("BM_DownloadAndVerify/" + size + "/iterations:3/real_time",
                "BM_CurlAndSha256sum/" + size + "/iterations:3/real_time"));
    }
    std::printf("\nThrough the open update dialog (at most 1.05x downloadAndVerify; no UI gap over 50 ms):\n");
    for (const int megabytes : { 100, 300 }) {
        const std::string size = std::to_string(megabytes);
        const double dialog = reporter.ratio("BM_DownloadThroughDialog/" + size + "/iterations:3/real_time",
            "BM_DownloadAndVerify/" + size + "/iterations:3/real_time");
        bench_support::atMost(dialog, 1.05);
        std::printf("  %d MB: %.3fx\n", megabytes, dialog);
    }
    bench_support::atMost(g_longestUiGapMs, 50);
    std::printf("  longest UI gap with the dialog: %.1f ms (downloadAndVerify alone: its counter above)\n",
        g_longestUiGapMs);
    std::printf("\nPeak memory of one download in a child process, above its idle peak:\n");
    for (const int megabytes : { 100, 300 }) {
        const Installer &installer = g_installers.at(megabytes);
        QUrl url = g_site;
        url.setPath(QStringLiteral("/downloads/") + installer.name);
        const QString folder = work.filePath(QStringLiteral("memory-%1").arg(megabytes));
        QProcess child;
        // Starts this same program again for each size: in this process VmHWM already includes
        // what the benchmarks used, so a download could pass without raising it.
        child.start(QCoreApplication::applicationFilePath(),
            { QStringLiteral("--memory=%1,%2,%3,%4")
                    .arg(url.toString())
                    .arg(installer.length)
                    .arg(installer.sha256, folder) });
        child.waitForFinished(-1);
        // measureMemory prints exactly two numbers on success; a child whose download fails prints
        // none, and that size is skipped while the other still runs.
        const QList<QByteArray> values = child.readAllStandardOutput().trimmed().split(' ');
        if (values.size() != 2) {
            std::printf("  %d MB: the child failed\n", megabytes);
            continue;
        }
        const double idle = values[0].toDouble() / 1024.0;
        const double peak = values[1].toDouble() / 1024.0;
        std::printf("  %d MB: idle %.1f MiB, peak %.1f MiB, above idle %.1f MiB\n", megabytes, idle, peak, peak - idle);
    }
    // Stopped this late because the children above still download from it.
    server.terminate();
    server.waitForFinished();
    return bench_support::goalExitCode();
}
