/*
 * Saves the latest revision of each given project into one folder, one project after another,
 * without replacing files that are there. destinationFor looks for a free name or a file that
 * already holds the revision; only without such a file does the gateway download it. saveCopy then
 * copies the cached file to a hidden file in the folder, checks its length and SHA-256, and gives
 * it its final name by rename, hard link or exclusive copy, whichever the file system supports. A
 * failure inside the loop marks that project as failed and the next one follows, whereas a missing
 * folder or a failed sweep ends the whole call.
 */
#include "cloud/viewer_cloud_bulk_download.h"

#include "cloud/viewer_cloud_cache.h"
#include "cloud/viewer_cloud_gateway.h"
#include "contract/atomic_file_write.h"
#include "contract/file_system_exception.h"
#include "contract/model_errors.h"
#include "src/package/run_on_worker.h"
#include "src/package/sha256_digest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Disposition = ViewerCloudBulkDownloadDisposition;
namespace files = viewer_cloud_bulk_download;

const QString kUnnamedStem = QStringLiteral("Zorvel-projekt");
constexpr int kMaxCandidates = 9999;
// Rounds of choosing and placing in saveCopy. A round is lost when another process takes the
// chosen name in between, so the limit keeps a busy folder from holding the loop forever.
constexpr int kMaxPlacements = 64;
// Counted in UTF-16 units and without the number and extension that candidateName adds.
constexpr qsizetype kMaxStemLength = 100;
constexpr std::size_t kChunk = 1 << 20;

QString verificationFailure()
{
    return QStringLiteral("Lokalna kopija ni prestala preverjanja SHA-256.");
}

[[noreturn]] void throwNoSafeName(const QString &folder)
{
    throw FileSystemException(QStringLiteral("V izbrani mapi ni mogoče določiti varnega imena datoteke."), folder);
}

// The error number is a parameter rather than read from errno here, so that callers can save it
// before a close or unlink changes it.
[[noreturn]] void throwSystem(const char *message, const QString &path, int error)
{
    throw FileSystemException(QString::fromLatin1(message), path, error);
}

// Control characters and the characters Windows refuses in file names, so that a saved file can
// also be carried there.
bool isForbidden(QChar c)
{
    static const QString forbidden = QStringLiteral("<>:\"/\\|?*");
    return c.unicode() < 0x20 || forbidden.contains(c);
}

// Windows reserves these names in any letter case. "COM1" matches, but "com0" and "com10" do not:
// the digit must be 1 to 9 and the length exactly four.
bool isDeviceName(const QString &stem)
{
    static const QStringList fixed
        = { QStringLiteral("con"), QStringLiteral("prn"), QStringLiteral("aux"), QStringLiteral("nul") };
    const QString lower = stem.toLower();
    if (fixed.contains(lower))
        return true;
    return lower.size() == 4 && (lower.startsWith(QLatin1String("com")) || lower.startsWith(QLatin1String("lpt")))
        && lower.at(3) >= QLatin1Char('1') && lower.at(3) <= QLatin1Char('9');
}

// The process id, a dash and 12 random bytes as 24 lowercase hex digits. partialCopyWriter parses
// exactly this form, so the two must change together, or the sweep no longer recognises abandoned
// copies.
QString hiddenName()
{
    std::array<unsigned char, 12> random {};
    if (RAND_bytes(random.data(), int(random.size())) != 1)
        throw StateError(QStringLiteral("The secure random generator failed."));
    return QStringLiteral(".zorvel-save-") + QString::number(::getpid()) + QLatin1Char('-')
        + QString::fromLatin1(
            QByteArray(reinterpret_cast<const char *>(random.data()), qsizetype(random.size())).toHex())
        + QStringLiteral(".partial");
}

int openRetrying(const QByteArray &path, int flags, mode_t mode = 0)
{
    int fd = -1;
    do {
        // Close-on-exec keeps the descriptor out of child processes started while a copy runs.
        fd = ::open(path.constData(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Writes all of `data`; errno on failure, else 0.
int writeAll(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        // A write may take fewer bytes than asked, so the loop goes on from where it stopped.
        const ssize_t count = ::write(fd, data, size);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data += count;
        size -= std::size_t(count);
    }
    return 0;
}

// Streams `from` into the open `to`, computing the SHA-256 on the way; throws on a read or write
// failure and when the copy is not `byteLength` bytes with `sha256`. Flushes `to` to disk.
void streamVerified(int from, int to, const QString &source, const QString &target, qint64 byteLength,
    const QString &sha256, const std::function<void(qint64)> &afterChunk)
{
    std::vector<char> buffer(kChunk);
    Sha256Digest digest;
    qint64 written = 0;
    for (;;) {
        const ssize_t count = ::read(from, buffer.data(), buffer.size());
        if (count < 0) {
            if (errno == EINTR)
                continue;
            throwSystem("Could not read the cached revision.", source, errno);
        }
        if (count == 0)
            break;
        // writeAll returns its error, so errno need not survive until the throw.
        if (const int error = writeAll(to, buffer.data(), std::size_t(count)))
            throwSystem("Could not write the copy.", target, error);
        digest.update(buffer.data(), std::size_t(count));
        written += count;
        // A source that is too long stops the copy here, at most one chunk past the expected
        // length, instead of filling the disk first.
        if (written > byteLength)
            throw FormatException(verificationFailure());
        if (afterChunk)
            afterChunk(written);
    }
    // Flushed before the caller gives the file its final name, so that a crash cannot leave that
    // name on data that never reached the disk.
    if (::fsync(to) != 0)
        throwSystem("Could not flush the copy.", target, errno);
    if (written != byteLength || digest.finishHex() != sha256)
        throw FormatException(verificationFailure());
}

// Makes a new name durable, since flushing a file does not flush its folder entry. Failures are
// ignored: the file itself is already complete and in place.
void syncFolder(const QString &folder)
{
    const int fd = openRetrying(QFile::encodeName(folder), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// The candidate to use: a free name, or one already holding the revision.
struct DestinationChoice
{
    QString file;
    bool holdsRevision = false;
};

// Tries "Demo.zorvel", "Demo-2.zorvel" and so on. A taken name is checked against the revision
// before the next is tried, so repeating a download finds the earlier file rather than adding
// another. The answer is only a snapshot: a name reported free can be taken before it is used.
QCoro::Task<DestinationChoice> destinationFor(ViewerCloudBackup revision, QString folder, QString name)
{
    const QString stem = files::safeFileStem(name);
    const QDir dir(folder);
    for (int n = 1; n <= kMaxCandidates; ++n) {
        const QString candidate = dir.filePath(files::candidateName(stem, n));
        const QFileInfo info(candidate);
        // exists() follows links and is false for a dangling one. Without the second test such a
        // link would count as free, yet placing a file there would fail as taken in each round.
        if (!info.exists() && !info.isSymLink())
            co_return DestinationChoice { candidate, false };
        QCoro::Task<bool> matching = viewer_cloud_cache::isVerifiedFile(candidate, revision);
        if (co_await matching)
            co_return DestinationChoice { candidate, true };
    }
    throwNoSafeName(folder);
}

// Saves the cached file `source` under the first free name; gives the file and whether it was
// there already.
QCoro::Task<std::pair<QString, Disposition>> saveCopy(
    QString source, ViewerCloudBackup revision, QString folder, QString name)
{
    const qint64 byteLength = revision.byteLength;
    const QString sha256 = revision.sha256;
    // The lambda captures copies, so the worker thread does not depend on this coroutine's
    // variables.
    QCoro::Task<QString> copying = runOnWorker(
        [source, folder, byteLength, sha256] { return files::copyToHiddenFile(source, folder, byteLength, sha256); });
    const QString hidden = co_await copying;
    // co_await is not allowed inside a catch handler, so the exception is kept here and rethrown
    // once the hidden file has been deleted.
    std::exception_ptr failure;
    std::optional<std::pair<QString, Disposition>> saved;
    try {
        // If "Demo.zorvel" was free but is taken before placing, the next round looks again: it
        // either finds the revision there or moves on to "Demo-2.zorvel". The hidden copy is
        // reused, so nothing is copied from the cache again.
        for (int attempt = 0; attempt < kMaxPlacements && !saved; ++attempt) {
            QCoro::Task<DestinationChoice> choosing = destinationFor(revision, folder, name);
            const DestinationChoice choice = co_await choosing;
            if (choice.holdsRevision) {
                saved.emplace(choice.file, Disposition::alreadyPresent);
                break;
            }
            const QString target = choice.file;
            QCoro::Task<bool> placing = runOnWorker([hidden, target, byteLength, sha256] {
                switch (files::placeWithoutReplacing(hidden, target)) {
                case files::PlaceOutcome::placed:
                    return true;
                case files::PlaceOutcome::taken:
                    return false;
                case files::PlaceOutcome::unsupported:
                    break;
                }
                // Reached only for `unsupported`. It too gives false when the name is taken, which
                // leads to another round.
                return files::copyIntoExclusiveFile(hidden, target, byteLength, sha256);
            });
            if (co_await placing)
                saved.emplace(target, Disposition::downloaded);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Gone after a rename; the verified copy stays otherwise until here.
    QCoro::Task<> cleaning = viewer_cloud_cache::deleteFileBestEffort(hidden);
    co_await cleaning;
    if (failure)
        std::rethrow_exception(failure);
    if (!saved)
        throwNoSafeName(folder);
    co_return *saved;
}

} // namespace

int ViewerCloudBulkDownloadResult::count(ViewerCloudBulkDownloadDisposition disposition) const
{
    return int(std::count_if(items.cbegin(), items.cend(),
        [disposition](const ViewerCloudBulkDownloadItem &item) { return item.disposition == disposition; }));
}

QCoro::Task<ViewerCloudBulkDownloadResult> ViewerCloudBulkDownloader::downloadLatestProjects(
    QString folder, ViewerCloudGateway *service, ProgressCallback onProgress, QList<ViewerCloudProject> projects) const
{
    // Checked before the sweep and the loop, so a wrong folder is reported once instead of as a
    // failure of each project.
    if (!QFileInfo(folder).isDir())
        throw FileSystemException(QStringLiteral("Izbrana ciljna mapa ne obstaja."), folder, ENOENT);
    // The gateway may be destroyed while this coroutine is suspended. The pointer then becomes
    // null, which is tested again before each download.
    const QPointer<ViewerCloudGateway> guard(service);
    // Partial copies of a viewer that was killed while saving here.
    QCoro::Task<int> sweeping
        = runOnWorker([folder] { return removeStaleTemporaryFiles(folder, files::partialCopyWriter); });
    co_await sweeping;
    ViewerCloudBulkDownloadResult result { folder, {} };
    const int count = int(projects.size());
    for (int index = 0; index < count; ++index) {
        const ViewerCloudProject project = projects.at(index);
        // Reported before the work on the project starts, with a position counted from 1, so the
        // last report does not mean that the last project is done.
        if (onProgress)
            onProgress({ index + 1, count, project.projectName });
        ViewerCloudBulkDownloadItem item { project, Disposition::failed, std::nullopt };
        try {
            // Asked before the download, so a revision already in the folder costs no transfer.
            // saveCopy chooses again afterwards, because the folder may have changed while the
            // download ran.
            QCoro::Task<DestinationChoice> choosing = destinationFor(project.latest, folder, project.projectName);
            const DestinationChoice choice = co_await choosing;
            if (choice.holdsRevision) {
                item.disposition = Disposition::alreadyPresent;
                item.file = choice.file;
            } else {
                if (!guard)
                    throw StateError(QStringLiteral("The cloud service has gone."));
                QCoro::Task<QString> downloading = guard->downloadBackup(project.latest);
                const QString source = co_await downloading;
                QCoro::Task<std::pair<QString, Disposition>> saving
                    = saveCopy(source, project.latest, folder, project.projectName);
                const std::pair<QString, Disposition> saved = co_await saving;
                item.file = saved.first;
                item.disposition = saved.second;
            }
        } catch (...) {
            item.disposition = Disposition::failed;
            item.file.reset();
        }
        result.items.append(item);
    }
    co_return result;
}

namespace viewer_cloud_bulk_download {

// Turns a project name into a file name without extension. "A/B: " becomes "A_B_": forbidden
// characters are replaced first, then outer spaces go. The result is never empty.
QString safeFileStem(const QString &projectName)
{
    QString stem = projectName;
    for (QChar &c : stem) {
        if (isForbidden(c))
            c = QLatin1Char('_');
    }
    stem = stem.trimmed();
    // Windows drops dots and spaces at the end of a name. They are removed one by one because they
    // can alternate: "Plan. ." ends as "Plan".
    while (!stem.isEmpty() && (stem.back() == QLatin1Char('.') || stem.back().isSpace()))
        stem.chop(1);
    if (stem.size() > kMaxStemLength) {
        stem.truncate(kMaxStemLength);
        // Never end on half a surrogate pair: such a name cannot be written.
        if (stem.back().isHighSurrogate())
            stem.chop(1);
        stem = stem.trimmed();
    }
    if (stem.isEmpty())
        stem = kUnnamedStem;
    // Tested last, on the stem as it will be used, since trimming can uncover a device name:
    // "con." becomes "con" and then "_con".
    if (isDeviceName(stem))
        stem.prepend(QLatin1Char('_'));
    return stem;
}

QString candidateName(const QString &stem, int n)
{
    return n == 1 ? stem + QStringLiteral(".zorvel") : QStringLiteral("%1-%2.zorvel").arg(stem).arg(n);
}

// Gives the path of a verified, flushed and closed copy, which the caller must rename or delete.
// It lies in the destination folder because a rename or hard link cannot cross file systems. On
// failure both descriptors are closed and the partial file is removed. An exception from
// `afterChunk` takes the same path.
QString copyToHiddenFile(const QString &source, const QString &folder, qint64 byteLength, const QString &sha256,
    const std::function<void(qint64)> &afterChunk)
{
    const int from = openRetrying(QFile::encodeName(source), O_RDONLY);
    if (from < 0)
        throwSystem("Could not open the cached revision.", source, errno);
    QString hidden;
    int to = -1;
    // Repeats only when the random name already exists; another error ends the call at once.
    for (int attempt = 0; attempt < 8 && to < 0; ++attempt) {
        hidden = QDir(folder).filePath(hiddenName());
        // O_EXCL makes sure the file is new, so the cleanup below cannot delete a file of somebody
        // else. The process umask reduces mode 0666, and a rename keeps the result as the mode of
        // the saved file.
        to = openRetrying(QFile::encodeName(hidden), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
        if (to < 0 && errno != EEXIST) {
            const int error = errno;
            ::close(from);
            throwSystem("Could not create the copy.", hidden, error);
        }
    }
    if (to < 0) {
        ::close(from);
        throwSystem("Could not create the copy.", hidden, EEXIST);
    }
    try {
        streamVerified(from, to, source, hidden, byteLength, sha256, afterChunk);
    } catch (...) {
        ::close(from);
        ::close(to);
        ::unlink(QFile::encodeName(hidden).constData());
        throw;
    }
    ::close(from);
    // Some file systems, such as network ones, report a delayed write error only on close, so a
    // failure here counts as a failed copy.
    if (::close(to) != 0) {
        const int error = errno;
        ::unlink(QFile::encodeName(hidden).constData());
        throwSystem("Could not close the copy.", hidden, error);
    }
    return hidden;
}

// Gives the process id in the name of a partial copy, or none for other names, so that the sweep
// can tell whose file it is. A name with "4711" before the dash and 24 hex digits after it gives
// 4711.
std::optional<qint64> partialCopyWriter(const QString &name)
{
    static const QString prefix = QStringLiteral(".zorvel-save-");
    static const QString suffix = QStringLiteral(".partial");
    if (!name.startsWith(prefix) || !name.endsWith(suffix))
        return std::nullopt;
    const QStringView middle = QStringView(name).mid(prefix.size(), name.size() - prefix.size() - suffix.size());
    const qsizetype dash = middle.indexOf(u'-');
    // Ten digits are enough for INT_MAX. For process id 4711 the middle has 29 characters and the
    // dash is at 4, which leaves 29 - 4 - 1 = 24.
    if (dash <= 0 || dash > 10 || middle.size() - dash - 1 != 24)
        return std::nullopt;
    const QStringView pid = middle.left(dash);
    const QStringView random = middle.mid(dash + 1);
    // The digits are checked one by one because toLongLong would also accept a sign or spaces.
    // Uppercase hex is refused, as hiddenName writes lowercase.
    if (!std::all_of(pid.begin(), pid.end(), [](QChar c) { return c >= u'0' && c <= u'9'; })
        || !std::all_of(random.begin(), random.end(),
            [](QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'); }))
        return std::nullopt;
    bool ok = false;
    const qint64 writer = pid.toLongLong(&ok);
    // Ten digits can still exceed the range of a process id: 9999999999 is refused here, and so is
    // 0.
    if (!ok || writer <= 0 || writer > INT_MAX)
        return std::nullopt;
    return writer;
}

// Names the finished copy in one step, so that no reader sees an incomplete file under `target`.
// On `taken` and `unsupported` the hidden file stays, ready for another name or for
// copyIntoExclusiveFile.
PlaceOutcome placeWithoutReplacing(const QString &hidden, const QString &target)
{
    const QByteArray from = QFile::encodeName(hidden);
    const QByteArray to = QFile::encodeName(target);
    // A plain rename would silently replace an existing file, and a test beforehand would leave a
    // gap. With this flag the kernel checks and renames as one operation.
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) {
        syncFolder(QFileInfo(target).absolutePath());
        return PlaceOutcome::placed;
    }
    if (errno == EEXIST)
        return PlaceOutcome::taken;
    // These errors mean that the kernel or the file system lacks the flag; others, such as a full
    // disk or missing permission, are real failures.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        throwSystem("Could not name the copy.", target, errno);
    // No rename without replacing here: a hard link fails on an existing name just as well.
    if (::link(from.constData(), to.constData()) == 0) {
        ::unlink(from.constData());
        syncFolder(QFileInfo(target).absolutePath());
        return PlaceOutcome::placed;
    }
    if (errno == EEXIST)
        return PlaceOutcome::taken;
    // Linux reports EPERM for a file system without hard links.
    if (errno == EPERM || errno == ENOTSUP || errno == ENOSYS)
        return PlaceOutcome::unsupported;
    throwSystem("Could not name the copy.", target, errno);
}

// The last resort where neither rename nor link can protect an existing file. Unlike the other
// ways, `target` is visible while it is still being filled, so each failure after its creation
// removes it again. False means only that the name was taken. The hidden file is left to the
// caller.
bool copyIntoExclusiveFile(const QString &hidden, const QString &target, qint64 byteLength, const QString &sha256)
{
    const int to = openRetrying(QFile::encodeName(target), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    if (to < 0) {
        // The existing file is not touched, and saveCopy chooses another name.
        if (errno == EEXIST)
            return false;
        throwSystem("Could not create the copy.", target, errno);
    }
    const int from = openRetrying(QFile::encodeName(hidden), O_RDONLY);
    if (from < 0) {
        const int error = errno;
        ::close(to);
        ::unlink(QFile::encodeName(target).constData());
        throwSystem("Could not open the copy.", hidden, error);
    }
    try {
        // The length and SHA-256 are checked again, because this is a second copy with its own
        // reads and writes.
        streamVerified(from, to, hidden, target, byteLength, sha256, {});
    } catch (...) {
        ::close(from);
        ::close(to);
        ::unlink(QFile::encodeName(target).constData());
        throw;
    }
    ::close(from);
    if (::close(to) != 0) {
        const int error = errno;
        ::unlink(QFile::encodeName(target).constData());
        throwSystem("Could not close the copy.", target, error);
    }
    syncFolder(QFileInfo(target).absolutePath());
    return true;
}

} // namespace viewer_cloud_bulk_download
