/*
 * Brings cloud revisions to disk, either from one object or from the parts a manifest lists.
 * `downloadBackup` joins callers that want the same content, reuses a cached copy that still
 * checks out, and otherwise downloads under a temporary name and renames the verified file into
 * place; `downloadInto` and `downloadMultipart` write straight to the caller's target. Both ways
 * meet in `assemble`, which writes parts into their own ranges side by side and hashes them in
 * order. Bookkeeping lives in `Shared` and is touched on the UI thread only, while blocking file
 * work goes to workers and byte counts come back through a relay.
 */
#include "cloud/viewer_cloud_revision_download.h"

#include "cloud/viewer_cloud_cache.h"
#include "cloud/viewer_cloud_errors.h"
#include "cloud/viewer_cloud_shared_loads.h"
#include "contract/file_system_exception.h"
#include "contract/json_reading.h"
#include "contract/model_errors.h"
#include "contract/viewer_progress_relay.h"
#include "src/package/run_on_worker.h"
#include "src/package/sha256_digest.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QHash>
#include <QPromise>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStringDecoder>
#include <qcorofuture.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#include <utility>

namespace viewer_cloud_revision_download {

namespace {

const QString kFormat = QStringLiteral("zorvel-cloud-multipart-v1");
// The manifest is an object holding an array of flat part objects.
constexpr int kManifestDepth = 8;

[[noreturn]] void refuse(const char *text)
{
    throw FormatException(QString::fromUtf8(text));
}

bool isLowerHexDigest(const QString &value)
{
    static const QRegularExpression pattern(QStringLiteral("^[a-f0-9]{64}$"));
    return pattern.match(value).hasMatch();
}

// Whether a process with this id still runs (a process of another user counts as running).
bool processRuns(qint64 pid)
{
    // The range is checked first because kill() gives zero and negative ids another meaning
    // (process groups), and a larger number would be cut down to some other process's id.
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return false;
    // Signal 0 delivers nothing and only asks whether the process exists. ESRCH alone means it is
    // gone; EPERM, for another user's process, counts as running.
    return ::kill(pid_t(pid), 0) == 0 || errno != ESRCH;
}

// The process id after `prefix` in `name`, which continues with ".<suffix>".
std::optional<qint64> processIdAfter(const QString &name, const QString &prefix)
{
    if (!name.startsWith(prefix))
        return std::nullopt;
    // With prefix "H.zorvel.partial." the name "H.zorvel.partial.4711.x" leaves "4711.x" and gives
    // 4711. No dot, nothing before the dot, or text that is not a number gives none, and such an
    // entry is left alone.
    const QString rest = name.mid(prefix.size());
    const qsizetype dot = rest.indexOf(QLatin1Char('.'));
    if (dot <= 0)
        return std::nullopt;
    bool ok = false;
    const qint64 pid = rest.left(dot).toLongLong(&ok);
    return ok ? std::optional<qint64>(pid) : std::nullopt;
}

} // namespace

// Accepts a whole number however it was written: 3 and 3.0 give 3, while 3.5, "3" and null give
// none.
std::optional<qint64> exactInt(const nlohmann::ordered_json &value)
{
    if (value.is_number_integer())
        return value.get<qint64>();
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // The bound is 2^53. Beyond it a double can no longer hold every integer, so the value
        // might not be the one that was written.
        if (!std::isfinite(number) || std::trunc(number) != number || std::fabs(number) > 9007199254740992.0)
            return std::nullopt;
        return qint64(number);
    }
    return std::nullopt;
}

// Trusts nothing the manifest says about itself: the totals have to match the revision's row, and
// each part's path and length are worked out here and compared with the entry. Only the part
// digests are new information. The result lists the parts in file order, which `assemble` needs
// for its offsets and its running digest.
ViewerCloudManifest parseManifest(const QByteArray &bytes, const ViewerCloudBackup &revision)
{
    if (bytes.isEmpty() || bytes.size() > kManifestByteLimit)
        refuse("Manifest varnostne kopije ima neveljavno velikost.");
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoding happens when the result is turned into a QString, so hasError() means something
    // only after this line. The text itself is not used further; the parser reads the bytes.
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        refuse("Manifest varnostne kopije ni veljaven.");
    nlohmann::ordered_json root;
    try {
        root = json_reading::parseBoundedJson(bytes, kManifestDepth);
    } catch (const std::exception &) {
        refuse("Manifest varnostne kopije ni veljaven.");
    }
    Q_UNUSED(text);

    const auto format = root.is_object() ? root.find("format") : root.end();
    if (!root.is_object() || format == root.end() || !format->is_string()
        || QString::fromStdString(format->get<std::string>()) != kFormat)
        refuse("Manifest varnostne kopije uporablja neznan zapis.");

    const auto field = [&root](const char *key) -> const nlohmann::ordered_json * {
        const auto found = root.find(key);
        return found == root.end() ? nullptr : &*found;
    };
    const nlohmann::ordered_json *byteLength = field("byteLength");
    const nlohmann::ordered_json *sha256 = field("sha256");
    const nlohmann::ordered_json *chunkSize = field("chunkSize");
    const nlohmann::ordered_json *parts = field("parts");
    // -1 stands for a missing or inexact number.
    const qint64 length = byteLength ? exactInt(*byteLength).value_or(-1) : -1;
    const qint64 chunk = chunkSize ? exactInt(*chunkSize).value_or(-1) : -1;
    // The -1 of an unusable number fails these range tests. A chunk size of at least 1 also keeps
    // the division below from dividing by zero.
    if (length < 0 || length != revision.byteLength || !sha256 || !sha256->is_string()
        || QString::fromStdString(sha256->get<std::string>()) != revision.sha256 || chunk < 1 || chunk > kChunkSizeLimit
        || !parts || !parts->is_array())
        refuse("Manifest se ne ujema z varnostno kopijo.");

    // Rounds up. With a length of 100000000 and chunks of 41943040 this is 141943039 / 41943040 =
    // 3 parts.
    const qint64 expected = (length + chunk - 1) / chunk;
    if (parts->empty() || qint64(parts->size()) != expected)
        refuse("Manifest nima pričakovanega števila delov.");

    ViewerCloudManifest manifest;
    manifest.chunkSize = chunk;
    // 14 is the length of "/manifest.json", so "U/P/H/manifest.json" becomes "U/P/H". The minimum
    // keeps chopped() within a shorter path.
    const QString folder = revision.storagePath.chopped(qMin<qsizetype>(14, revision.storagePath.size()));
    qint64 total = 0;
    for (qint64 index = 0; index < expected; ++index) {
        const nlohmann::ordered_json &entry = (*parts)[std::size_t(index)];
        // Index 2 gives "part-0002.bin", the layout a publish writes.
        const QString path = folder + QStringLiteral("/part-%1.bin").arg(index, 4, 10, QLatin1Char('0'));
        // Every part is a full chunk except the last, which holds the rest: in the example above
        // 100000000 - 2 * 41943040 = 16113920 bytes.
        const qint64 wanted = index + 1 == expected ? length - chunk * index : chunk;
        if (!entry.is_object())
            refuse("Manifest vsebuje neveljaven opis dela.");
        const auto partPath = entry.find("path");
        const auto partLength = entry.find("byteLength");
        const auto partDigest = entry.find("sha256");
        const qint64 exact = partLength == entry.end() ? -1 : exactInt(*partLength).value_or(-1);
        // The path has to equal the computed one, so a manifest cannot send the download to an
        // object outside its own revision's folder.
        if (partPath == entry.end() || !partPath->is_string()
            || QString::fromStdString(partPath->get<std::string>()) != path || exact != wanted
            || partDigest == entry.end() || !partDigest->is_string()
            || !isLowerHexDigest(QString::fromStdString(partDigest->get<std::string>())))
            refuse("Manifest vsebuje neveljaven opis dela.");
        total += exact;
        manifest.parts.push_back({ path, exact, QString::fromStdString(partDigest->get<std::string>()) });
    }
    if (total != length)
        refuse("Seštevek delov varnostne kopije ni pravilen.");
    return manifest;
}

// Clears what processes that ended left behind for this one digest. Entries of a running process
// stay, this one included, since another download may still be writing them. Blocking, so it is
// run on a worker.
void deleteAbandonedDownloads(const QString &folder, const QString &sha256)
{
    const QString partialPrefix = sha256 + QStringLiteral(".zorvel.partial.");
    const QString partsPrefix = QStringLiteral(".zorvel-parts-") + sha256 + QLatin1Char('.');
    // Hidden entries are asked for because the parts folders start with a dot. Symbolic links are
    // left out, so the recursive removal starts from real folders only.
    const QDir dir(folder);
    const QFileInfoList entries
        = dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QFileInfo &entry : entries) {
        const QString name = entry.fileName();
        // The kind has to fit the name: partial downloads are files and parts folders are
        // directories. Anything else is skipped.
        if (const std::optional<qint64> pid = processIdAfter(name, partialPrefix); pid && entry.isFile()) {
            if (!processRuns(*pid))
                QFile::remove(entry.absoluteFilePath());
        } else if (const std::optional<qint64> owner = processIdAfter(name, partsPrefix); owner && entry.isDir()) {
            if (!processRuns(*owner))
                QDir(entry.absoluteFilePath()).removeRecursively();
        }
    }
}

} // namespace viewer_cloud_revision_download

namespace download = viewer_cloud_revision_download;

// The state behind the public class. Running coroutines hold it through a shared_ptr, so it stays
// valid until they end even if the object that started them is destroyed earlier.
struct ViewerCloudRevisionDownloads::Shared
{
    // What a cached file was found to be, together with its stamp at that time. The record counts
    // only while the file still has that stamp.
    struct Verified
    {
        qint64 byteLength = 0;
        QString sha256;
        viewer_cloud_publish::FileStamp stamp;
    };
    struct Listener
    {
        // Tells the callers apart when one stops listening, as std::function objects cannot be
        // compared with each other.
        quint64 id = 0;
        Progress progress;
    };
    ObjectDownload download;
    ViewerCloudSharedLoads<QString> downloads;
    QHash<QString, Verified> verified; // cached copy -> what it was verified as
    // The callers of each running download that hear its progress, and where it is.
    QHash<QString, std::vector<Listener>> listeners;
    // The last report of each download as done and total, kept so that a caller who joins later
    // can be told at once.
    QHash<QString, std::pair<qint64, qint64>> reached;
    quint64 nextListener = 0;
    // The downloads running now by key, and who hears of their changes.
    QHash<QString, ViewerCloudRevisionDownloads::Running> running;
    std::function<void()> runningListener;

    // Tells every caller of the download `key` how far it is. UI thread only, like every field here.
    void report(const QString &key, qint64 done, qint64 total)
    {
        // Stored before anyone is told, so a caller that joins from within a callback already
        // finds this value.
        reached.insert(key, { done, total });
        if (const auto at = running.find(key); at != running.end()) {
            at->done = done;
            at->total = total;
        }
        // A copy: a caller may stop listening while it hears.
        const std::vector<Listener> hearing = listeners.value(key);
        for (const Listener &listener : hearing)
            listener.progress(done, total);
        tellRunning();
    }
    void tellRunning() const
    {
        // Called through a copy, because the listener may replace itself while it runs.
        if (const auto listener = runningListener)
            listener();
    }
};

namespace {

using DownloadsShared = ViewerCloudRevisionDownloads::Shared;
using CurrentCheck = ViewerCloudRevisionDownloads::CurrentCheck;

constexpr qint64 kAssemblyBlock = 1 << 20;

// A check stops the work by throwing; an empty one lets everything pass.
void runCheck(const CurrentCheck &check)
{
    if (check)
        check();
}

// Takes the error as an argument because building the message may itself change errno.
[[noreturn]] void failFile(const char *message, const QString &path, int error)
{
    throw FileSystemException(
        QString::fromUtf8(message) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error)), path, error);
}

// The target being assembled: its descriptor, how much of it is checked in order, and the digest of
// that checked prefix. The descriptor is shared by the part downloads (each writes its own range)
// and by one worker at a time that hashes the next part.
struct Assembly
{
    int fd = -1;
    QString path;
    // How many bytes from the start of the target are already in `digest`. hashNextPart moves the
    // two forward together.
    qint64 length = 0;
    Sha256Digest digest;

    // Closes the file if the assembly is dropped early. Code that closes it by hand sets `fd` to
    // -1 first, which keeps it from being closed twice.
    ~Assembly()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Writes a downloaded part straight into its range of the target, so that its bytes are written
// once. The download's own byte limit keeps it inside the range. Writes, and `onWritten`, run on the
// thread the download writes on: a large one's writer thread.
class TargetRange : public QIODevice
{
public:
    TargetRange(std::shared_ptr<Assembly> assembly, qint64 offset, std::function<void(qint64)> onWritten = {})
        : m_assembly(std::move(assembly))
        , m_offset(offset)
        , m_onWritten(std::move(onWritten))
    {
    }

    // Sequential, so QIODevice tracks no position of its own; where the next block goes follows
    // from `m_offset` and `m_written`.
    bool isSequential() const override { return true; }
    qint64 written() const { return m_written; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 size) override
    {
        qint64 done = 0;
        while (done < size) {
            // pwrite takes the position as an argument, so several parts can share one descriptor
            // without moving each other's place. For the part at 41943040 with 1048576 bytes
            // written, the next block starts at 42991616.
            const ssize_t put = ::pwrite(
                m_assembly->fd, data + done, std::size_t(size - done), off_t(m_offset + m_written + done));
            if (put < 0 && errno == EINTR)
                continue;
            // A write that makes no progress is treated as an I/O error, as otherwise the loop
            // would never end.
            if (put <= 0) {
                setErrorString(QString::fromLocal8Bit(std::strerror(put < 0 ? errno : EIO)));
                return -1;
            }
            done += put;
        }
        // Advanced only once the whole block is on file, so a failed block is neither part of
        // written() nor reported as progress.
        m_written += done;
        if (m_onWritten)
            m_onWritten(done);
        return done;
    }

private:
    std::shared_ptr<Assembly> m_assembly;
    qint64 m_offset;
    std::function<void(qint64)> m_onWritten;
    qint64 m_written = 0;
};

// A file that tells how many bytes each write added, on the thread that wrote them (a large
// download's writer thread).
class CountedFile : public QFile
{
public:
    CountedFile(const QString &name, std::function<void(qint64)> onWritten)
        : QFile(name)
        , m_onWritten(std::move(onWritten))
    {
    }

protected:
    qint64 writeData(const char *data, qint64 size) override
    {
        // May write less than asked or fail with -1; only bytes actually taken are counted.
        const qint64 written = QFile::writeData(data, size);
        if (written > 0 && m_onWritten)
            m_onWritten(written);
        return written;
    }

private:
    std::function<void(qint64)> m_onWritten;
};

// Adds the next part's range of the target to the whole-file digest, in order.
void hashNextPart(Assembly &assembly, qint64 size)
{
    QByteArray block(kAssemblyBlock, Qt::Uninitialized);
    // The part begins where the hashed prefix ends, so parts must be passed in file order and
    // fully written beforehand. Out of order, the digest would not be that of the file.
    const qint64 start = assembly.length;
    qint64 done = 0;
    while (done < size) {
        // Reads at an explicit position, which leaves the next batch free to write other ranges
        // through the same descriptor meanwhile.
        const ssize_t got
            = ::pread(assembly.fd, block.data(), std::size_t(qMin(kAssemblyBlock, size - done)), off_t(start + done));
        if (got < 0 && errno == EINTR)
            continue;
        // Zero means the file ends inside the part. That is an error here, since the part was
        // reported as written in full.
        if (got <= 0)
            failFile("Cannot read a downloaded revision", assembly.path, got < 0 ? errno : EIO);
        assembly.digest.update(block.constData(), std::size_t(got));
        done += got;
    }
    assembly.length = start + size;
}

// Streams one object into an open file and flushes it; syncs it when it is to be renamed into place.
QCoro::Task<ViewerCloudDownloadResult> downloadIntoFile(std::shared_ptr<DownloadsShared> shared, QString path,
    qint64 limit, QString file, bool sync, std::function<void(qint64)> onWritten = {})
{
    CountedFile sink(file, std::move(onWritten));
    // Unbuffered: the download writes large blocks, which go straight to the file.
    if (!sink.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        throw FileSystemException(QStringLiteral("Cannot write a downloaded object: ") + sink.errorString(), file);
    // `sink` lives in this coroutine's frame and stays open until the fetch that writes into it
    // has ended.
    QCoro::Task<ViewerCloudDownloadResult> fetching = shared->download(path, limit, sink);
    ViewerCloudDownloadResult result = co_await fetching;
    if (!sink.flush())
        throw FileSystemException(QStringLiteral("Cannot write a downloaded object: ") + sink.errorString(), file);
    if (!sync)
        co_return result;
    const int fd = sink.handle();
    // fsync can block for long, hence the worker. The error number is returned from there because
    // errno belongs to the thread that made the call.
    QCoro::Task<int> syncing = runOnWorker([fd] { return ::fsync(fd) == 0 ? 0 : errno; });
    if (const int error = co_await syncing; error != 0)
        failFile("Cannot write a downloaded object", file, error);
    sink.close();
    co_return result;
}

// The downloads of one batch and the lengths of their parts.
struct Batch
{
    std::vector<QCoro::Task<>> running;
    // In the same order as `running`, and still needed for hashing after the tasks themselves have
    // been moved away.
    std::vector<qint64> lengths;
};

// The first failure of a set of tasks, or none.
struct Settled
{
    // Carried as a value and not thrown, so the caller decides when to raise it.
    std::exception_ptr failure;
};

// Awaits every task.
QCoro::Task<Settled> settleAll(std::vector<QCoro::Task<>> tasks)
{
    Settled settled;
    // A failure does not end the loop: the remaining tasks are still awaited, because they write
    // into the shared target. The failure kept is the first in list order, which need not be the
    // first in time.
    for (QCoro::Task<> &task : tasks) {
        try {
            co_await task;
        } catch (...) {
            if (!settled.failure)
                settled.failure = std::current_exception();
        }
    }
    co_return settled;
}

QCoro::Task<> downloadPart(std::shared_ptr<DownloadsShared> shared, ViewerCloudManifestPart part,
    std::shared_ptr<Assembly> assembly, qint64 offset, CurrentCheck check, std::function<void(qint64)> onWritten)
{
    runCheck(check);
    // The sink takes over this task's share of the assembly, so the descriptor cannot be closed by
    // the assembly's destructor while the part is being written.
    TargetRange sink(std::move(assembly), offset, std::move(onWritten));
    sink.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    QCoro::Task<ViewerCloudDownloadResult> fetching = shared->download(part.path, part.byteLength, sink);
    const ViewerCloudDownloadResult result = co_await fetching;
    // Checked again after the wait, since the caller's situation may have changed while the part
    // was on its way.
    runCheck(check);
    // The digest of the bytes this download wrote decides.
    if (result.byteLength != part.byteLength || sink.written() != part.byteLength || result.sha256 != part.sha256)
        throw FormatException(QStringLiteral("Del varnostne kopije je poškodovan ali nepopoln."));
    runCheck(check);
}

QCoro::Task<QByteArray> downloadBytes(std::shared_ptr<DownloadsShared> shared, QString path, qint64 limit)
{
    // The whole object is held in memory, so the caller's limit itself has a ceiling.
    if (limit < 1 || limit > kViewerCloudBytesDownloadLimit)
        throw ArgumentError(QStringLiteral("A download into memory is limited to 1 MiB."));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QCoro::Task<ViewerCloudDownloadResult> fetching = shared->download(path, limit, buffer);
    const ViewerCloudDownloadResult result = co_await fetching;
    // Looks at both the reported length and the bytes that really arrived.
    if (result.byteLength > limit || buffer.data().size() > limit)
        throw FormatException(QStringLiteral("Prenesena Zorvel datoteka presega pričakovano velikost."));
    co_return buffer.data();
}

// Downloads the parts straight into their ranges of the target, at most a batch of three at a time,
// and hashes them strictly in order while the next batch downloads; returns the length and digest
// of the whole.
QCoro::Task<ViewerCloudDownloadResult> assemble(std::shared_ptr<DownloadsShared> shared, ViewerCloudBackup revision,
    QString target, CurrentCheck check, std::function<void(qint64)> onWritten = {})
{
    // The check runs again after each wait, so an outdated request stops at the next step and does
    // not go on to fetch the parts.
    runCheck(check);
    QCoro::Task<QByteArray> fetching = downloadBytes(shared, revision.storagePath, download::kManifestByteLimit);
    const QByteArray manifestBytes = co_await fetching;
    runCheck(check);
    // The lambda owns copies of the bytes and the revision, so it depends on nothing in this
    // frame.
    QCoro::Task<ViewerCloudManifest> parsing = readViewerCloudJsonSized(manifestBytes.size(),
        [manifestBytes, revision] { return download::parseManifest(manifestBytes, revision); });
    const ViewerCloudManifest manifest = co_await parsing;
    runCheck(check);

    auto assembly = std::make_shared<Assembly>();
    assembly->path = target;
    std::exception_ptr failure;
    try {
        // Opened for reading as well, because the parts are hashed from the file after they are
        // written. An existing target is emptied, and a new one is readable by its owner only.
        assembly->fd = ::open(QFile::encodeName(target).constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (assembly->fd < 0)
            failFile("Cannot write a downloaded revision", target, errno);
        // Reserves the whole length at once (the size stays as written); where the file system
        // cannot, the writes allocate as they go.
        ::fallocate(assembly->fd, FALLOC_FL_KEEP_SIZE, 0, off_t(revision.byteLength));
        const std::size_t count = manifest.parts.size();
        // Starts the parts from `first` on without waiting for them. With three in flight, seven
        // parts go as 0-2, 3-5 and 6.
        const auto startBatch = [&](std::size_t first, Batch &batch) {
            runCheck(check);
            const std::size_t end = std::min(count, first + std::size_t(download::kPartsInFlight));
            for (std::size_t index = first; index < end; ++index) {
                // Valid because parseManifest has made sure that every part but the last is
                // exactly one chunk long. Part 2 of 41943040-byte chunks starts at 83886080, and
                // no two ranges overlap.
                const qint64 offset = qint64(index) * manifest.chunkSize;
                batch.lengths.push_back(manifest.parts[index].byteLength);
                batch.running.push_back(downloadPart(shared, manifest.parts[index], assembly, offset, check, onWritten));
            }
        };
        Batch batch;
        startBatch(0, batch);
        for (std::size_t first = 0; first < count; first += download::kPartsInFlight) {
            // Every part of the batch ends before anything is hashed.
            QCoro::Task<Settled> settling = settleAll(std::move(batch.running));
            if (const Settled settled = co_await settling; settled.failure)
                std::rethrow_exception(settled.failure);
            // The next batch downloads while this one is hashed in order.
            Batch next;
            // C++ does not allow co_await inside a catch block, so the failure is stored and the
            // next batch is awaited after the handler.
            std::exception_ptr hashFailure;
            try {
                // Started before the hashing, so that the network is busy while this batch is read
                // back.
                if (first + download::kPartsInFlight < count)
                    startBatch(first + download::kPartsInFlight, next);
                for (const qint64 length : batch.lengths) {
                    runCheck(check);
                    // Each part is awaited before the next begins: digest and length have no lock,
                    // so one worker at a time may use them.
                    QCoro::Task<> hashing = runOnWorker([assembly, length] { hashNextPart(*assembly, length); });
                    co_await hashing;
                }
            } catch (...) {
                hashFailure = std::current_exception();
            }
            if (hashFailure) {
                // The next batch must end before the error goes out, or its parts would still be
                // writing when the caller removes the file. Its own failures are dropped in favour
                // of the one already stored.
                QCoro::Task<Settled> ending = settleAll(std::move(next.running));
                co_await ending;
                std::rethrow_exception(hashFailure);
            }
            batch = std::move(next);
        }
        // Not synced: the target is a cache copy (or a file its caller verifies), and every use of a
        // cached copy reads it whole and checks its length and SHA-256 first, so a copy torn by a
        // crash fails that check and is downloaded again.
        const int fd = std::exchange(assembly->fd, -1);
        // Closing can report a write error that was held back until now, so its result counts. The
        // assembly has already given up the descriptor and will not close it again.
        if (::close(fd) != 0)
            failFile("Cannot write a downloaded revision", target, errno);
    } catch (...) {
        failure = std::current_exception();
    }
    // Reached with an open file only after a failure, and by then every started part has ended.
    if (assembly->fd >= 0)
        ::close(std::exchange(assembly->fd, -1));
    if (failure)
        std::rethrow_exception(failure);
    // The digest of the whole is handed back, not compared here; downloadUnshared compares it with
    // the revision.
    co_return ViewerCloudDownloadResult { assembly->length, assembly->digest.finishHex() };
}

// A revision's bytes in `file`, from its parts or from its one object, of the revision's length; `sync`
// syncs a single object's file (assembled parts are checked whole wherever they are used).
QCoro::Task<ViewerCloudDownloadResult> fetchRevision(std::shared_ptr<DownloadsShared> shared,
    ViewerCloudBackup revision, QString file, CurrentCheck requireCurrent, bool sync,
    std::function<void(qint64)> onWritten)
{
    // For parts `sync` has no effect: assemble does not take it.
    if (revision.isMultipart()) {
        QCoro::Task<ViewerCloudDownloadResult> assembling
            = assemble(shared, revision, std::move(file), std::move(requireCurrent), std::move(onWritten));
        co_return co_await assembling;
    }
    runCheck(requireCurrent);
    QCoro::Task<ViewerCloudDownloadResult> fetching = downloadIntoFile(
        shared, revision.storagePath, revision.byteLength, std::move(file), sync, std::move(onWritten));
    const ViewerCloudDownloadResult result = co_await fetching;
    runCheck(requireCurrent);
    // Only the length is compared at this point. The digest goes back in the result for the caller
    // to judge.
    if (result.byteLength != revision.byteLength)
        throw FormatException(QStringLiteral("Dolžina ali SHA-256 prenesene kopije se ne ujema."));
    co_return result;
}

// Tries the cheapest answer first: a remembered copy whose stamp is unchanged, then a full read of
// the cached file, and last a fresh download. Whichever it is, the result is the path of the
// cached copy, named after its digest in the account's folder.
QCoro::Task<QString> downloadUnshared(
    std::shared_ptr<DownloadsShared> shared, ViewerCloudBackup revision, QString folder, QString key)
{
    const qint64 total = revision.byteLength;
    // Held weakly, so that a reporter kept by a relay does not keep the shared state alive.
    const std::weak_ptr<DownloadsShared> weak = shared;
    const auto report = [weak, key, total](qint64 done) {
        if (const std::shared_ptr<DownloadsShared> alive = weak.lock())
            alive->report(key, std::min(done, total), total);
    };
    QCoro::Task<> making = runOnWorker([folder] { viewer_cloud_cache_files::ensureFolder(folder); });
    co_await making;
    const QString target = folder + QLatin1Char('/') + revision.sha256 + QStringLiteral(".zorvel");
    if (const auto known = shared->verified.constFind(target); known != shared->verified.cend()) {
        // This and the copy below are taken before the wait. The hash may change while the
        // coroutine is suspended, and `known` must not be used after that.
        const bool same = known->byteLength == revision.byteLength && known->sha256 == revision.sha256;
        const DownloadsShared::Verified verified = *known;
        QCoro::Task<std::optional<viewer_cloud_publish::FileStamp>> stamping
            = runOnWorker([target] { return viewer_cloud_publish::fileStampOf(target); });
        const std::optional<viewer_cloud_publish::FileStamp> stamp = co_await stamping;
        // An unchanged device, inode, length and modification time stand in for reading up to 1
        // GiB again.
        if (same && stamp && *stamp == verified.stamp) {
            report(total);
            co_return target;
        }
        // The record no longer describes the file. It is dropped, and the full check decides
        // whether the file can still be used.
        shared->verified.remove(target);
    }
    QCoro::Task<bool> verifying
        = viewer_cloud_cache::isVerifiedPath(target, revision.byteLength, revision.sha256, report);
    // The check reports its own reading as progress, so callers see movement while a large file is
    // being verified.
    if (co_await verifying) {
        report(total);
        co_return target;
    }

    const QString sha256 = revision.sha256;
    // Removes a target that failed the check, along with leftovers of ended processes, so that
    // they take up no space during the download.
    QCoro::Task<> tidying = runOnWorker([folder, sha256, target] {
        download::deleteAbandonedDownloads(folder, sha256);
        QFile::remove(target);
    });
    co_await tidying;

    // The bytes go to a temporary name first, so a half-written file does not appear under the
    // name that stands for a finished copy.
    const QString partial = viewer_cloud_cache::atomicCacheTemporary(target);
    // Bytes written of the revision, in whatever order the parts arrive. A large object is written on
    // its download's writer thread (several at once for parts): they count, and the callers hear the
    // count here, on the UI thread.
    const std::shared_ptr<ViewerProgressRelay> received = ViewerProgressRelay::create(report);
    const auto stopRelaying = qScopeGuard([received] { received->close(); });
    // Starts the count afresh, as checking the old copy may already have moved it.
    report(0);
    const auto onWritten = [received](qint64 written) { received->add(written); };
    try {
        // Without a caller's check, because several callers may share this download and one of
        // them losing interest must not end it for the others.
        QCoro::Task<ViewerCloudDownloadResult> fetching = fetchRevision(shared, revision, partial, {}, true, onWritten);
        const ViewerCloudDownloadResult result = co_await fetching;
        // Has to come before the rename: only a file with the right length and digest may take the
        // target's name.
        if (result.byteLength != revision.byteLength || result.sha256 != revision.sha256)
            throw FormatException(QStringLiteral("Prenesena Zorvel datoteka ni prestala preverjanja."));
        // Passes on counts still waiting in the relay before the download is reported as done.
        received->flush();
        // A rename within a file system replaces the target in one step, so a reader finds either
        // no file or the complete one.
        if (::rename(QFile::encodeName(partial).constData(), QFile::encodeName(target).constData()) != 0)
            failFile("Cannot store a downloaded revision", target, errno);
    } catch (...) {
        // Covers every failure, a failed rename included, so this process leaves no partial file
        // behind on an error.
        QFile::remove(partial);
        throw;
    }
    co_return target;
}

// downloadUnshared, listed among the running downloads while it runs.
QCoro::Task<QString> downloadListed(std::shared_ptr<DownloadsShared> shared, ViewerCloudBackup revision,
    QString accountId, QString folder, QString key)
{
    // Positional: account, project, revision, bytes done, bytes in total. It is entered before any
    // work, so cache checks are listed as well.
    shared->running.insert(key, { accountId, revision.projectId, revision.id, 0, revision.byteLength });
    shared->tellRunning();
    const std::weak_ptr<DownloadsShared> weak = shared;
    // Runs on success and on failure alike. It holds the state weakly, and has its own reference
    // because `shared` is moved into the download below.
    const auto unlist = qScopeGuard([weak, key] {
        if (const std::shared_ptr<DownloadsShared> alive = weak.lock()) {
            alive->running.remove(key);
            alive->tellRunning();
        }
    });
    QCoro::Task<QString> downloading = downloadUnshared(std::move(shared), std::move(revision), std::move(folder), key);
    co_return co_await downloading;
}

} // namespace

ViewerCloudRevisionDownloads::ViewerCloudRevisionDownloads(ObjectDownload download)
    : m_shared(std::make_shared<DownloadsShared>())
{
    m_shared->download = std::move(download);
}

ViewerCloudRevisionDownloads::~ViewerCloudRevisionDownloads() = default;

QCoro::Task<QString> ViewerCloudRevisionDownloads::downloadBackup(
    ViewerCloudBackup revision, QString accountId, QString accountFolder, Progress onProgress)
{
    // Checked before anything is shared or written, since the file goes into the folder of the
    // given account.
    if (revision.userId != accountId)
        throw FormatException(QStringLiteral("Izbrana kopija ne pripada prijavljenemu računu."));
    // The digest becomes part of a file name and of the key, so its form is settled first.
    if (!download::isLowerHexDigest(revision.sha256) || revision.byteLength < 1)
        throw FormatException(QStringLiteral("Prenesena Zorvel datoteka ni prestala preverjanja."));
    std::shared_ptr<DownloadsShared> shared = m_shared;
    // Keyed by content, not by revision id: two revisions of one account with the same bytes share
    // one download, and the running list then shows the one that started it.
    const QString key = accountId + QLatin1Char(':') + revision.sha256;
    std::optional<quint64> listener;
    if (onProgress) {
        listener = ++shared->nextListener;
        // Registered before the download starts, so the caller also hears its first reports.
        shared->listeners[key].push_back({ *listener, onProgress });
        // Joining a running download: where it is now.
        if (shared->downloads.contains(key)) {
            // There may be nothing to tell yet if the download has not made its first report.
            if (const auto at = shared->reached.constFind(key); at != shared->reached.cend())
                onProgress(at->first, at->second);
        }
    }
    // Runs however this call ends. It takes out this caller's listener alone, by id; others
    // waiting for the same download go on hearing it.
    const auto stopListening = qScopeGuard([shared, key, listener] {
        if (listener) {
            if (auto found = shared->listeners.find(key); found != shared->listeners.end()) {
                std::erase_if(*found, [&](const DownloadsShared::Listener &each) { return each.id == *listener; });
                if (found->empty())
                    shared->listeners.erase(found);
            }
        }
        // The last position is kept while a download under this key still runs, for callers that
        // join it later.
        if (!shared->downloads.contains(key))
            shared->reached.remove(key);
    });
    // A plain lambda, not a coroutine: downloadListed takes its arguments by value, so nothing
    // refers to the captures once the lambda has returned.
    QCoro::Task<QString> downloading = shared->downloads.run(key, [shared, revision, accountId, accountFolder, key] {
        return downloadListed(shared, revision, accountId, accountFolder, key);
    });
    QString file = co_await downloading;
    co_return file;
}

QCoro::Task<QByteArray> ViewerCloudRevisionDownloads::downloadPackageObject(QString path, qint64 limit)
{
    return downloadBytes(m_shared, std::move(path), limit);
}

QCoro::Task<> ViewerCloudRevisionDownloads::downloadMultipart(
    ViewerCloudBackup revision, QString target, CurrentCheck requireCurrent)
{
    // Each part has been checked against its digest in the manifest when this ends. The digest of
    // the whole is not compared, which leaves that check to the caller.
    QCoro::Task<ViewerCloudDownloadResult> assembling
        = assemble(m_shared, std::move(revision), std::move(target), std::move(requireCurrent));
    co_await assembling;
}

// Writes directly to the target, without the cache, a temporary name or a sync. After a failure
// the target may hold part of the revision, and the caller deals with it.
QCoro::Task<> ViewerCloudRevisionDownloads::downloadInto(
    ViewerCloudBackup revision, QString target, CurrentCheck requireCurrent, Progress onProgress)
{
    const qint64 total = revision.byteLength;
    std::shared_ptr<ViewerProgressRelay> written;
    std::function<void(qint64)> onWritten;
    if (onProgress) {
        // Capped at the total, so a listener is not told more than the revision's length. Without
        // a listener no relay is made and the writes go uncounted.
        written = ViewerProgressRelay::create([onProgress, total](qint64 done) { onProgress(std::min(done, total), total); });
        onWritten = [written](qint64 amount) { written->add(amount); };
        onProgress(0, total);
    }
    // Closes the relay on failure too, where the flush at the end is not reached.
    const auto stopRelaying = qScopeGuard([written] {
        if (written)
            written->close();
    });
    QCoro::Task<ViewerCloudDownloadResult> fetching
        = fetchRevision(m_shared, std::move(revision), std::move(target), std::move(requireCurrent), false, onWritten);
    co_await fetching;
    if (written)
        written->flush();
}

int ViewerCloudRevisionDownloads::downloadsInFlight() const
{
    return m_shared->downloads.size();
}

QList<ViewerCloudRevisionDownloads::Running> ViewerCloudRevisionDownloads::running() const
{
    // A snapshot in no particular order, as the entries come from a hash.
    return m_shared->running.values();
}

void ViewerCloudRevisionDownloads::setRunningListener(std::function<void()> listener)
{
    // Replaces the earlier listener; an empty function turns the notices off. The new one is first
    // called at the next change, not now.
    m_shared->runningListener = std::move(listener);
}

// Lets a caller that has already verified a file spare the next download a full read. Nothing is
// checked here, so the stamp must belong to that verification. The record is found by its path,
// which has to be spelled as downloadUnshared builds it: the folder, a slash, the digest and
// ".zorvel".
void ViewerCloudRevisionDownloads::rememberVerified(
    QString file, qint64 byteLength, QString sha256, viewer_cloud_publish::FileStamp stamp)
{
    m_shared->verified.insert(file, DownloadsShared::Verified { byteLength, std::move(sha256), stamp });
}
