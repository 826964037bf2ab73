#pragma once

// The cloud benchmarks' shared pieces: the zorvel-devcloud program started as its own process from a
// seed file, a cloud service signed in to it, and the printing of the longest stalls (the 1-ms
// heartbeat that finds them is in ui_stall.h).

#include "bench/ui_stall.h"
#include "cloud/viewer_cloud_configuration.h"
#include "cloud/viewer_cloud_service.h"
#include "tests/support/await_blocking.h"
#include "tests/support/build_paths.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <sys/prctl.h>

namespace bench_support {

// Every data folder of the cloud client in `work`; before the application object exists.
inline void useBenchDataFolders(const QTemporaryDir &work)
{
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(work.filePath(QStringLiteral("config"))));
    qputenv("LOCALAPPDATA", QFile::encodeName(work.filePath(QStringLiteral("local"))));
}

// The devcloud program: "--devcloud=PATH" among the arguments, else the one built beside.
inline QString devCloudProgramOf(const QStringList &arguments)
{
    QString program = builtDevCloudProgram();
    for (const QString &argument : arguments) {
        if (argument.startsWith(u"--devcloud="))
            program = argument.mid(11);
    }
    return program;
}

struct RunningDevCloud
{
    std::unique_ptr<QProcess> process;
    QUrl url;
    QString anonKey;
};

inline void writeSeedFile(const QString &file, const nlohmann::ordered_json &seed)
{
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(QByteArray::fromStdString(seed.dump())) < 0)
        qFatal("Cannot write the seed.");
}

// Starts `program` with `seedFile`; stops the benchmark when it never prints its address and key.
inline RunningDevCloud startSeededDevCloud(const QString &program, const QString &seedFile)
{
    RunningDevCloud cloud;
    cloud.process = std::make_unique<QProcess>();
    cloud.process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The back end ends with the benchmark, also when it stops on a failure.
    cloud.process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    cloud.process->start(program, { QStringLiteral("--seed=") + seedFile });
    if (!cloud.process->waitForStarted())
        qFatal("Cannot start %s", qPrintable(program));
    while ((cloud.url.isEmpty() || cloud.anonKey.isEmpty()) && cloud.process->waitForReadyRead(120000)) {
        while (cloud.process->canReadLine()) {
            const QByteArray line = cloud.process->readLine().trimmed();
            if (line.startsWith("ZORVEL_CLOUD_URL="))
                cloud.url = QUrl(QString::fromLatin1(line.mid(17)));
            else if (line.startsWith("ZORVEL_CLOUD_ANON_KEY="))
                cloud.anonKey = QString::fromLatin1(line.mid(22));
        }
    }
    if (cloud.url.isEmpty() || cloud.anonKey.isEmpty())
        qFatal("The devcloud program printed no address.");
    return cloud;
}

// A cloud service over `cloud` with its data in `dataRoot`, signed in as the given account.
inline std::shared_ptr<ViewerCloudService> signedInBenchService(
    const RunningDevCloud &cloud, const QString &dataRoot, const QString &email, const QString &password)
{
    ViewerCloudProjectSettings settings;
    settings.projectUrl = cloud.url;
    settings.anonKey = cloud.anonKey;
    settings.endpointPolicy = ViewerCloudEndpointPolicy::withLoopback();
    auto service = std::dynamic_pointer_cast<ViewerCloudService>(
        awaitBlocking(ViewerCloudConfiguration::initialize(true, dataRoot, settings)));
    if (!service || !awaitBlocking(service->signIn(email, password)))
        qFatal("Cannot sign in to the devcloud program.");
    return service;
}

// The longest stall of each measured call, as the benchmarks print them after their ratios; those named
// in `withGoal` are to stay under 50 ms, a longer one a missed goal.
inline void printStalls(const std::map<std::string, double> &stalls, const std::set<std::string> &withGoal)
{
    for (const auto &[label, ms] : stalls) {
        const bool goal = withGoal.count(label) > 0;
        const bool met = !goal || meetsGoal(ms < 50);
        std::printf("  %-40s %.1f ms%s\n", label.c_str(), ms, met ? "" : " (over the goal)");
    }
}

} // namespace bench_support
