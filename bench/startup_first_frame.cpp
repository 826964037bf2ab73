// Start-up to the first frame: launches a plain Qt window (this program with --plain-window) and the
// viewer (with no argument and with a sample project), each quitting at its first exposed and painted
// frame, and reports the wall time from process start to that frame as a ratio against the plain
// window measured in the same run; the processes' CPU time (quitting included) is given beside it,
// as it depends less on how busy the machine is. Runs under the offscreen platform and, when Xvfb
// exists, under a private X server (display :95 unless --display names another).
//
// With --other PATH a second build of the viewer is measured beside the first, interleaved in the
// same run (an earlier build, to compare before and after a change).
//
//   startup_first_frame [--viewer PATH] [--other PATH] [--sample PATH] [--runs N] [--no-xvfb] [--display :N]

#include "app/exit_after_first_frame.h"
#include "tests/support/build_paths.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

int plainWindow(int argc, char **argv)
{
    QApplication application(argc, argv);
    ExitAfterFirstFrame::installIfRequested(application);
    QWidget window;
    window.resize(1440, 900);
    window.show();
    return application.exec();
}

struct Launch
{
    QString label;
    QString program;
    QStringList arguments;
};

// CPU time (user and system) of the finished child processes so far, in milliseconds.
double childrenCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const auto ms = [](const timeval &t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

struct Sample
{
    double wallMs = 0; // start to the first frame
    double cpuMs = 0; // the whole process, its quitting included
};

// The times of one launch, or none when the process never showed a frame.
std::optional<Sample> timeToFirstFrame(const Launch &launch, const QProcessEnvironment &environment)
{
    QTemporaryDir home;
    QProcessEnvironment env = environment;
    env.insert(QStringLiteral("ZORVEL_EXIT_AFTER_FIRST_FRAME"), QStringLiteral("1"));
    // Every launch starts with fresh data folders of its own.
    env.insert(QStringLiteral("LOCALAPPDATA"), home.filePath(QStringLiteral("local")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    QProcess process;
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    const double cpuBefore = childrenCpuMs();
    QElapsedTimer timer;
    timer.start();
    process.start(launch.program, launch.arguments);
    std::optional<double> elapsed;
    QByteArray output;
    while (!elapsed && process.waitForReadyRead(20000)) {
        output += process.readAllStandardOutput();
        if (output.contains("first-frame\n"))
            elapsed = double(timer.nsecsElapsed()) / 1e6;
    }
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished();
    }
    if (!elapsed)
        return std::nullopt;
    return Sample{*elapsed, childrenCpuMs() - cpuBefore};
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void measure(const QString &platform, const QList<Launch> &launches, const QProcessEnvironment &environment, int runs)
{
    std::printf("\n%s\n", qPrintable(platform));
    std::vector<std::vector<double>> times(launches.size());
    std::vector<std::vector<double>> cpu(launches.size());
    timeToFirstFrame(launches.first(), environment); // warms the file cache
    for (int run = 0; run < runs; ++run) {
        // Interleaved, so that a busy moment of the machine falls on every kind alike.
        for (qsizetype i = 0; i < launches.size(); ++i) {
            if (const auto sample = timeToFirstFrame(launches[i], environment)) {
                times[i].push_back(sample->wallMs);
                cpu[i].push_back(sample->cpuMs);
            }
            else
                std::printf("  %s: no first frame\n", qPrintable(launches[i].label));
        }
    }
    if (times[0].empty())
        return;
    const double baseline = median(times[0]);
    const double cpuBaseline = median(cpu[0]);
    for (qsizetype i = 0; i < launches.size(); ++i) {
        if (times[i].empty())
            continue;
        const double m = median(times[i]);
        const double c = median(cpu[i]);
        std::printf("  %-24s wall median %7.1f ms  min %7.1f ms  ratio %.2fx   cpu median %7.1f ms  ratio %.2fx\n",
            qPrintable(launches[i].label), m, *std::min_element(times[i].begin(), times[i].end()), m / baseline, c,
            c / cpuBaseline);
    }
}

// A private X server on `display`, or none when it cannot start.
QProcess *startXvfb(const QString &display)
{
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    if (xvfb.isEmpty())
        return nullptr;
    auto *server = new QProcess;
    server->setStandardOutputFile(QProcess::nullDevice());
    server->setStandardErrorFile(QProcess::nullDevice());
    server->start(xvfb, {display, QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1920x1080x24"),
                            QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    server->waitForStarted();
    const QString socket = QStringLiteral("/tmp/.X11-unix/X") + display.mid(1);
    for (int i = 0; i < 100 && server->state() == QProcess::Running && !QFileInfo::exists(socket); ++i)
        QThread::msleep(50);
    if (server->state() != QProcess::Running || !QFileInfo::exists(socket)) {
        delete server;
        return nullptr;
    }
    QThread::msleep(200);
    return server;
}

} // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        if (QByteArray(argv[i]) == "--plain-window")
            return plainWindow(argc, argv);

    QCoreApplication application(argc, argv);
    const QString here = QCoreApplication::applicationDirPath();
    QString viewer = QDir(here).filePath(QStringLiteral("../app/zorvel-viewer"));
    QString sample = builtSampleProject();
    int runs = 9;
    bool xvfb = true;
    QString display = QStringLiteral(":95");
    QString other;
    const QStringList arguments = application.arguments();
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        if (argument == QStringLiteral("--viewer") && i + 1 < arguments.size())
            viewer = arguments[++i];
        else if (argument == QStringLiteral("--sample") && i + 1 < arguments.size())
            sample = arguments[++i];
        else if (argument == QStringLiteral("--runs") && i + 1 < arguments.size())
            runs = std::max(1, arguments[++i].toInt());
        else if (argument == QStringLiteral("--no-xvfb"))
            xvfb = false;
        else if (argument == QStringLiteral("--display") && i + 1 < arguments.size())
            display = arguments[++i];
        else if (argument == QStringLiteral("--other") && i + 1 < arguments.size())
            other = arguments[++i];
    }
    if (!QFileInfo(viewer).isExecutable()) {
        std::fprintf(stderr, "No viewer at %s (give --viewer PATH).\n", qPrintable(viewer));
        return 2;
    }
    std::printf("cores: %d  runs: %d\nviewer: %s\nsample: %s\n", QThread::idealThreadCount(), runs,
        qPrintable(QFileInfo(viewer).canonicalFilePath()), qPrintable(sample));

    QList<Launch> launches{
        {QStringLiteral("plain Qt window"), QCoreApplication::applicationFilePath(), {QStringLiteral("--plain-window")}},
        {QStringLiteral("viewer, no argument"), viewer, {}},
        {QStringLiteral("viewer, sample project"), viewer, {sample}},
    };
    if (!other.isEmpty()) {
        std::printf("other: %s\n", qPrintable(QFileInfo(other).canonicalFilePath()));
        launches.append({QStringLiteral("other, no argument"), other, {}});
        launches.append({QStringLiteral("other, sample project"), other, {sample}});
    }

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    measure(QStringLiteral("QT_QPA_PLATFORM=offscreen"), launches, environment, runs);

    if (xvfb) {
        if (QProcess *server = startXvfb(display)) {
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
            environment.insert(QStringLiteral("DISPLAY"), display);
            measure(QStringLiteral("Xvfb ") + display, launches, environment, runs);
            server->terminate();
            server->waitForFinished(5000);
            delete server;
        } else {
            std::printf("\nXvfb: not available\n");
        }
    }
    return 0;
}
