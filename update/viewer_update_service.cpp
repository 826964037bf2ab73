/*
 * Runs a self-update in three separate calls: check the manifest, download the installer, and hand
 * it to a detached shell script. The public methods pass a shared, constant data block to free
 * coroutines, which do their outside work through replaceable steps. Download and hand-over each
 * compare the installer with the length and digest of the update, since time may pass between
 * them. The hand-over succeeds only when the started script returns a fresh random token through a
 * file. At the next start, an environment variable tells whether there are paths to reopen.
 */
#include "update/viewer_update_service.h"

#include "contract/atomic_file_write.h"
#include "contract/file_system_exception.h"
#include "contract/viewer_build_info.h"
#include "update/viewer_update_files.h"
#include "update/viewer_update_http.h"
#include "update/viewer_update_manifest.h"
#include "update/viewer_update_wake.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtConcurrent/QtConcurrentRun>
#include <qcorofuture.h>
#include <qcorotimer.h>

#include <openssl/rand.h>

#include <array>
#include <chrono>

using nlohmann::ordered_json;

// Filled once by the constructor and constant afterwards. Each running coroutine keeps its own
// shared pointer to it, which is what lets a call go on after the service is destroyed.
struct ViewerUpdateService::Data
{
    QString channel;
    ViewerInstalledVersion installed;
    ViewerUpdateSitePolicy policy;
    ViewerUpdateTimings timings;
    QUrl manifestUri;
    Steps steps;
};

namespace {

const QString kUntrusted = QStringLiteral("Posodobitev nima dovoljenega izvora.");
const QString kNoFolder = QStringLiteral("Cannot prepare the update folder.");

// The 32 random bytes become 44 characters of URL-style Base64, well under the 256 bytes that the
// readiness wait accepts. A generator failure throws, so no hand-over starts with a predictable
// token.
QString newReadyToken()
{
    std::array<unsigned char, 32> bytes {};
    if (RAND_bytes(bytes.data(), int(bytes.size())) != 1)
        throw std::runtime_error("The secure random generator failed.");
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()))
                                   .toBase64(QByteArray::Base64UrlEncoding));
}

QCoro::Task<> startDetached(QString program, QStringList arguments, QProcessEnvironment environment)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessEnvironment(environment);
    // The process outlives the viewer, so it gets null devices instead of the viewer's streams,
    // and the root as working directory so that it does not hold the viewer's folder in use. Paths
    // passed to it must therefore be absolute.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.setWorkingDirectory(QDir::rootPath());
    if (!process.startDetached())
        throw std::runtime_error("The update hand-over could not be started.");
    co_return;
}

// Polls the ready file until it holds the token or the limit passes.
QCoro::Task<bool> waitForReadiness(QString readyFile, QString token, ViewerUpdateTimings timings)
{
    const QDeadlineTimer deadline(timings.readiness);
    for (;;) {
        QFile file(readyFile);
        // A file that is absent, too large or only partly written just fails this round and is
        // read again on the next one.
        if (file.open(QIODevice::ReadOnly) && file.size() <= 256) {
            if (QString::fromUtf8(file.read(257)).trimmed() == token)
                co_return true;
        }
        // The limit is tested after the read, so the file is looked at once even with a zero
        // limit, and once more after the last sleep.
        if (deadline.hasExpired())
            co_return false;
        // The sleep is cut to the time left: with a 50 ms poll and 20 ms remaining it lasts 20 ms.
        // The floor of 1 ms keeps the loop from spinning.
        co_await QCoro::sleepFor(
            std::min(timings.readinessPoll, std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 1))));
    }
}

qint64 microsNow()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

// Turns a returned write failure into an exception, so the hand-over's single catch block can
// clean up after it.
void writeOrThrow(const QString &path, const QByteArray &bytes)
{
    if (const auto failure = writeFileAtomically(path, bytes))
        throw FileSystemException(failure->message, failure->path, failure->osErrorCode);
}

// Races a task against a limit; empty when the limit passed first. The task's failure is thrown.
template <typename T> QCoro::Task<std::optional<T>> within(QCoro::Task<T> task, std::chrono::milliseconds limit)
{
    // Shared between the waiter and the runner because either may finish first. After a timeout
    // the task is not cancelled: it goes on, and its late result lands here and is dropped with
    // the last reference.
    struct Race
    {
        ViewerUpdateWake wake;
        std::optional<T> value;
        std::exception_ptr error;
        bool done = false;
    };
    auto race = std::make_shared<Race>();
    const auto runner = [](QCoro::Task<T> running, std::shared_ptr<Race> state) -> QCoro::Task<> {
        try {
            state->value.emplace(co_await running);
        } catch (...) {
            state->error = std::current_exception();
        }
        // Set before the wake-up, because the waiting loop tests this flag and not the reason it
        // was resumed.
        state->done = true;
        state->wake.wake();
    };
    // A QCoro task starts at once and runs on when its handle is dropped, so the result can be
    // ignored here. If it finishes without suspending, the loop below is never entered.
    static_cast<void>(runner(std::move(task), race));
    const QDeadlineTimer deadline(limit);
    while (!race->done) {
        const auto left = std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 0));
        // Each wait gets only the time still left, so an extra wake-up cannot stretch the limit.
        if (deadline.hasExpired() || !co_await race->wake.wait(left))
            co_return std::nullopt;
    }
    if (race->error)
        std::rethrow_exception(race->error);
    co_return std::move(race->value);
}

QCoro::Task<ViewerUpdateCheckResult> check(std::shared_ptr<const ViewerUpdateService::Data> data)
{
    // Taken before the request, so the result carries the time at which the check began, not the
    // time of the answer.
    const QDateTime checkTime = QDateTime::currentDateTimeUtc();
    const ViewerUpdateCheckResult unavailable { ViewerUpdateCheckStatus::unavailable, checkTime, std::nullopt };
    if (data->manifestUri.isEmpty())
        co_return unavailable;
    try {
        auto loading = within(data->steps.manifestLoader(data->manifestUri), data->timings.check);
        const std::optional<ordered_json> manifest = co_await loading;
        // An empty value means that the time limit passed; a failed load arrives as an exception
        // and ends in the catch below.
        if (!manifest)
            co_return unavailable;
        co_return parseViewerUpdateManifest(*manifest, data->channel, data->installed, data->policy, checkTime);
    } catch (...) {
        co_return unavailable;
    }
}

// Removes the partial file on every way out of a download.
struct PartialFile
{
    QString path;
    ~PartialFile() { QFile::remove(path); }
};

QCoro::Task<QString> download(std::shared_ptr<const ViewerUpdateService::Data> data, ViewerUpdate update,
    std::function<void(ViewerUpdateDownloadProgress)> onProgress)
{
    // The update is a plain value that the caller hands back, so its address and channel are
    // tested again against this build before anything is created or requested.
    if (!data->policy.isTrustedInstallerUrl(update.installerUrl)
        || update.channel.compare(data->channel, Qt::CaseInsensitive) != 0)
        throw ViewerUpdateOriginException(kUntrusted);
    const QString folder = data->steps.downloadDirectoryProvider();
    if (const int error = viewer_update_files::preparePrivateFolder(folder))
        throw FileSystemException(kNoFolder, folder, error);
    // The address check has already limited the last segment to one fixed name pattern without
    // slashes, so the target cannot leave the folder.
    const QString target = QDir(folder).filePath(update.installerUrl.path(QUrl::FullyEncoded).section(u'/', -1));

    // An installer kept from an earlier download is reused if it still matches. The progress
    // callback then gets one full report, so a progress display still reaches its end.
    auto matching = viewer_update_files::matchesReleaseOnWorker(target, update.length, update.sha256);
    if (co_await matching) {
        if (onProgress)
            onProgress({ update.length, update.length });
        co_return target;
    }

    // After a successful rename the partial name no longer exists, so the destructor's removal
    // does nothing; on a throw it deletes what was written.
    const PartialFile partial { target + QStringLiteral(".part") };
    // The streaming request insists on creating the file itself, so a leftover from an interrupted
    // run has to go first.
    QFile::remove(partial.path);
    auto streaming = streamViewerUpdateInstaller(
        update.installerUrl, partial.path, update.length, update.sha256, data->timings, onProgress);
    co_await streaming;
    // Both names are in one folder, so the rename is atomic and replaces an older file that failed
    // the match. QFile::rename would refuse an existing target.
    if (::rename(QFile::encodeName(partial.path).constData(), QFile::encodeName(target).constData()) != 0)
        throw FileSystemException(QStringLiteral("Cannot move the verified update into place."), target, errno);
    co_return target;
}

QCoro::Task<bool> handOver(std::shared_ptr<const ViewerUpdateService::Data> data, QString installer,
    ViewerUpdate update, QStringList reopenPaths)
{
    const QString installerPath = QFileInfo(installer).absoluteFilePath();
    // This check stands outside the try block, so its exceptions reach the caller, while later
    // failures turn into false.
    auto matching = viewer_update_files::matchesReleaseOnWorker(installerPath, update.length, update.sha256);
    if (!co_await matching)
        co_return false;

    // Declared outside the try block so that the catch can see it, and filled before the first
    // write. A failure before that point has nothing to remove.
    QStringList named;
    try {
        const QFileInfo executable(QDir::current().absoluteFilePath(data->steps.executablePathProvider()));
        if (!executable.isFile())
            co_return false;
        const QString folder = data->steps.downloadDirectoryProvider();
        if (viewer_update_files::preparePrivateFolder(folder) != 0)
            co_return false;
        const qint64 processId = data->steps.processIdProvider();
        if (processId < 1)
            co_return false;

        // One stamp of microseconds and process id ties the four files together and keeps them
        // apart from those of other hand-overs, as in "1700000000000000-4242".
        const QString stamp = QString::number(microsNow()) + u'-' + QString::number(processId);
        const QDir dir(folder);
        const QString relaunchFile = dir.filePath(QStringLiteral("relaunch-%1.json").arg(stamp));
        const QString scriptFile = dir.filePath(QStringLiteral("apply-update-%1.sh").arg(stamp));
        const QString readyFile = dir.filePath(QStringLiteral("ready-%1.txt").arg(stamp));
        const QString cancelFile = dir.filePath(QStringLiteral("cancel-%1.txt").arg(stamp));
        named = { relaunchFile, scriptFile, readyFile, cancelFile };

        const QString token = newReadyToken();
        writeOrThrow(relaunchFile,
            viewer_update_files::relaunchFileBytes(viewer_update_files::sanitizeRelaunchPaths(reopenPaths)));
        writeOrThrow(scriptFile, ViewerUpdateService::handOverScript());

        // The shell takes the script path as $0 and the rest as $1 to $9, process id first and
        // length last. The script depends on this order, so change both together.
        const QStringList arguments { scriptFile, QString::number(processId), installerPath,
            executable.absoluteFilePath(), update.expectedVersion(), relaunchFile, readyFile, cancelFile,
            update.sha256.toLower(), QString::number(update.length) };
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // A viewer that was itself started by an update may still carry this variable, and the new
        // script must not inherit that old session.
        environment.remove(QString::fromLatin1(viewer_update_files::kSessionVariable));
        // The token travels in the environment because command-line arguments show up in process
        // listings.
        environment.insert(QString::fromLatin1(ViewerUpdateService::kReadyTokenVariable), token);
        auto starting = data->steps.processStarter(QStringLiteral("/bin/sh"), arguments, environment);
        co_await starting;

        auto waiting = data->steps.readinessWaiter(readyFile, token);
        if (co_await waiting)
            co_return true;
        // The script was started and may still be running, so it is told to stop through a file
        // holding the token. This return bypasses the catch, so the files stay in place unless
        // this write fails.
        writeOrThrow(cancelFile, token.toUtf8());
        co_return false;
    } catch (...) {
        for (const QString &file : std::as_const(named))
            QFile::remove(file);
        co_return false;
    }
}

} // namespace

ViewerUpdateService::ViewerUpdateService(QString channel, ViewerInstalledVersion installed,
    ViewerUpdateSitePolicy policy, Steps steps, ViewerUpdateTimings timings)
{
    auto data = std::make_shared<Data>(Data { channel, installed, policy, timings, {}, std::move(steps) });
    data->manifestUri = policy.manifestUrlForChannel(channel);
    Steps &chosen = data->steps;
    // Each step is defaulted on its own, so a caller can replace just one. The default lambdas
    // copy the policy and timings; capturing the data block they are stored in would create a
    // reference cycle.
    if (!chosen.manifestLoader) {
        chosen.manifestLoader = [policy, timings](QUrl url) { return loadViewerUpdateManifest(url, policy, timings); };
    }
    if (!chosen.downloadDirectoryProvider)
        chosen.downloadDirectoryProvider = &viewer_update_files::defaultFolder;
    if (!chosen.processStarter)
        chosen.processStarter = &startDetached;
    if (!chosen.readinessWaiter) {
        chosen.readinessWaiter
            = [timings](QString readyFile, QString token) { return waitForReadiness(readyFile, token, timings); };
    }
    if (!chosen.processIdProvider)
        chosen.processIdProvider = [] { return QCoreApplication::applicationPid(); };
    if (!chosen.executablePathProvider)
        chosen.executablePathProvider = [] { return QCoreApplication::applicationFilePath(); };
    m_data = std::move(data);
}

ViewerUpdateService ViewerUpdateService::forCurrentApp()
{
    return ViewerUpdateService(QString::fromLatin1(viewer_build_info::kReleaseChannel),
        { QString::fromLatin1(viewer_build_info::kVersion), viewer_build_info::kBuildNumber },
        ViewerUpdateSitePolicy::forThisBuild());
}

const QString &ViewerUpdateService::channel() const
{
    return m_data->channel;
}

const ViewerInstalledVersion &ViewerUpdateService::installedVersion() const
{
    return m_data->installed;
}

const QUrl &ViewerUpdateService::manifestUri() const
{
    return m_data->manifestUri;
}

QCoro::Task<ViewerUpdateCheckResult> ViewerUpdateService::checkDetailed() const
{
    return check(m_data);
}

QCoro::Task<QString> ViewerUpdateService::downloadAndVerify(
    ViewerUpdate update, std::function<void(ViewerUpdateDownloadProgress)> onProgress) const
{
    return download(m_data, std::move(update), std::move(onProgress));
}

QCoro::Task<bool> ViewerUpdateService::launchVerifiedInstaller(
    QString installer, ViewerUpdate update, QStringList reopenPaths) const
{
    return handOver(m_data, std::move(installer), std::move(update), std::move(reopenPaths));
}

QCoro::Task<QStringList> ViewerUpdateService::consumeRelaunchPaths()
{
    return consumeRelaunchPathsIn(viewer_update_files::defaultFolder());
}

QCoro::Task<QStringList> ViewerUpdateService::consumeRelaunchPathsIn(QString folder)
{
    const QString session = qEnvironmentVariable(viewer_update_files::kSessionVariable);
    // An ordinary start has no session value and returns here without touching the disk or a
    // worker thread.
    if (session.trimmed().isEmpty())
        co_return QStringList();
    // The file work runs on a pool thread, with copies of both strings, so the calling thread is
    // not blocked while it waits.
    auto consuming
        = QtConcurrent::run([session, folder] { return viewer_update_files::consumeRelaunchFile(session, folder); });
    co_return co_await qCoro(consuming).waitForFinished();
}

QByteArray ViewerUpdateService::handOverScript()
{
    QFile script(QStringLiteral(":/update/apply_update.sh"));
    // During a hand-over this throw falls inside the try block, so the relaunch file written just
    // before is removed and the result is false.
    if (!script.open(QIODevice::ReadOnly))
        throw std::runtime_error("The hand-over script is missing from the program.");
    return script.readAll();
}
