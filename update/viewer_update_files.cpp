/*
 * Finds and prepares the update folder, compares an installer on disk with its expected length and
 * digest, and writes and reads the list of paths to reopen after an update. consumeRelaunchFile
 * checks the place, name and folder first, then reads the list through readRelaunchFile, which
 * passes the entries to sanitizeRelaunchPaths. Descriptor closes the files on early returns and
 * exceptions. Failures differ by purpose: a relaunch list that cannot be used counts as empty,
 * while an installer that exists but cannot be read throws.
 */
#include "update/viewer_update_files.h"

#include "contract/file_system_exception.h"
#include "contract/json_reading.h"
#include "contract/private_folder.h"
#include "contract/viewer_path_policy.h"
#include "contract/viewer_worker_pool.h"
#include "src/package/sha256_digest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>
#include <qcorofuture.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using nlohmann::ordered_json;

namespace viewer_update_files {

namespace {

// Closes a descriptor on every way out.
struct Descriptor
{
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

bool isSupportedViewerPath(const QString &path)
{
    // The \z ties the ending to the very end of the path, where $ would also accept a trailing
    // line break. "plan.JPG" passes, "plan.jpg.txt" does not.
    static const QRegularExpression pattern(
        QStringLiteral("\\.(zorvel|jpe?g|png|webp)\\z"), QRegularExpression::CaseInsensitiveOption);
    return pattern.match(path).hasMatch();
}

QStringList readRelaunchFile(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    // O_NOFOLLOW refuses a link as the last part of the path, and O_NONBLOCK keeps the open from
    // hanging on a pipe without a writer.
    Descriptor file { ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK) };
    struct stat info
    {
    };
    // The checks use the open descriptor, so they concern the same file that is read below, even
    // if the name is replaced meanwhile.
    if (file.fd < 0 || ::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kMaxRelaunchFileBytes)
        return {};
    // One byte more than the reported size lets the loop meet the end of the file. If a file of
    // the full 65536 bytes grows meanwhile, total reaches 65537 and the file is refused.
    QByteArray bytes(qsizetype(info.st_size) + 1, Qt::Uninitialized);
    qsizetype total = 0;
    while (total < bytes.size()) {
        const ssize_t got = ::read(file.fd, bytes.data() + total, size_t(bytes.size() - total));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return {};
        if (got == 0)
            break;
        total += got;
    }
    if (total > kMaxRelaunchFileBytes)
        return {};
    // Cuts off the part of the uninitialised buffer that no read has filled.
    bytes.truncate(total);
    const ordered_json json = json_reading::parseBoundedJson(bytes, 8);
    if (!json.is_object())
        return {};
    const auto schema = json.find("schemaVersion");
    if (schema == json.end() || !schema->is_number_integer() || schema->get<qint64>() != 1)
        return {};
    const auto paths = json.find("paths");
    if (paths == json.end() || !paths->is_array() || paths->size() > std::size_t(kMaxRelaunchPaths))
        return {};
    QStringList entries;
    for (const auto &entry : *paths) {
        // One entry that is not a string rejects the whole list, whereas sanitizeRelaunchPaths
        // merely skips a string it cannot use.
        if (!entry.is_string())
            return {};
        entries.append(QString::fromStdString(entry.get<std::string>()));
    }
    return sanitizeRelaunchPaths(entries);
}

} // namespace

QString defaultFolder()
{
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (cache.trimmed().isEmpty() || !QDir::isAbsolutePath(cache))
        cache = QDir::homePath() + QStringLiteral("/.cache");
    return QDir::cleanPath(cache + QStringLiteral("/Merovan/ZorvelViewerUpdates"));
}

int preparePrivateFolder(const QString &folder)
{
    return ensurePrivateFolder(QFile::encodeName(QDir::cleanPath(QDir(folder).absolutePath())));
}

bool matchesRelease(const QString &file, qint64 length, const QString &sha256)
{
    const QByteArray native = QFile::encodeName(file);
    Descriptor input { ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK) };
    if (input.fd < 0) {
        // Only a missing file, or a path that leads through something other than a folder, counts
        // as no match. Other errors, such as denied access, go to the caller.
        if (errno == ENOENT || errno == ENOTDIR)
            return false;
        throw FileSystemException(QStringLiteral("Cannot open the installer."), file, errno);
    }
    struct stat info
    {
    };
    if (::fstat(input.fd, &info) != 0)
        throw FileSystemException(QStringLiteral("Cannot read the installer's size."), file, errno);
    // Comparing the size first spares hashing a file that cannot match.
    if (!S_ISREG(info.st_mode) || qint64(info.st_size) != length)
        return false;
    Sha256Digest digest;
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        const ssize_t got = ::read(input.fd, buffer.data(), size_t(buffer.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw FileSystemException(QStringLiteral("Cannot read the installer."), file, errno);
        if (got == 0)
            break;
        total += got;
        // The file may grow after fstat; this stops the loop instead of following it. A file that
        // shrinks is caught by the comparison of total and length at the end.
        if (total > length)
            return false;
        digest.update(buffer.constData(), std::size_t(got));
    }
    return total == length && digest.finishHex().compare(sha256, Qt::CaseInsensitive) == 0;
}

QCoro::Task<bool> matchesReleaseOnWorker(QString file, qint64 length, QString sha256)
{
    // Carries a failure back from the worker as a value. It is thrown again after the wait, so the
    // caller gets the same exception type as from matchesRelease.
    struct Outcome
    {
        bool matches = false;
        std::optional<FileSystemException> failure;
    };
    auto matching = QtConcurrent::run(viewerWorkerPool(), [file, length, sha256] {
        Outcome outcome;
        try {
            outcome.matches = matchesRelease(file, length, sha256);
        } catch (const FileSystemException &failure) {
            outcome.failure = failure;
        }
        return outcome;
    });
    const Outcome outcome = co_await qCoro(matching).waitForFinished();
    if (outcome.failure)
        throw *outcome.failure;
    co_return outcome.matches;
}

QStringList sanitizeRelaunchPaths(const QStringList &paths)
{
    QStringList taken;
    QSet<QString> seen;
    for (const QString &path : paths) {
        // The limit counts entries taken, not entries looked at, so skipped ones and duplicates
        // use up no place.
        if (taken.size() >= kMaxRelaunchPaths)
            break;
        if (path.isEmpty() || path.size() > kMaxRelaunchPathLength || !isSupportedViewerPath(path))
            continue;
        // Duplicates are found on the cleaned absolute path: "a.jpg" and "./a.jpg" give one entry,
        // at the place of the first.
        const QString absolute = QDir::cleanPath(QDir::current().absoluteFilePath(path));
        const QString key = viewerPathKey(absolute);
        if (seen.contains(key))
            continue;
        seen.insert(key);
        taken.append(absolute);
    }
    return taken;
}

bool isDirectChild(const QString &file, const QString &folder)
{
    // The comparison works on the path text after "." and ".." are resolved; symbolic links are
    // not followed.
    const QString parent = QFileInfo(QDir::cleanPath(QDir::current().absoluteFilePath(file))).path();
    const QString expected = QDir::cleanPath(QDir::current().absoluteFilePath(folder));
    return viewerPathKey(parent) == viewerPathKey(expected);
}

QByteArray relaunchFileBytes(const QStringList &paths)
{
    ordered_json list = ordered_json::array();
    for (const QString &path : paths)
        list.push_back(path.toStdString());
    // The ordered type keeps the version in front: {"schemaVersion":1,"paths":["/a/b.jpg"]}.
    // readRelaunchFile accepts only version 1, so both must change together.
    const ordered_json file = { { "schemaVersion", 1 }, { "paths", list } };
    return QByteArray::fromStdString(file.dump());
}

QStringList consumeRelaunchFile(const QString &sessionValue, const QString &folder)
{
    try {
        if (sessionValue.trimmed().isEmpty() || folder.isEmpty())
            return {};
        const QString path = QDir::cleanPath(QDir::current().absoluteFilePath(sessionValue));
        // The pattern must cover the whole name: "relaunch-12-3.json" fits,
        // "relaunch-12-3.json.bak" does not.
        static const QRegularExpression namePattern(
            QRegularExpression::anchoredPattern(QStringLiteral("relaunch-[0-9]+-[0-9]+\\.json")));
        if (!isDirectChild(path, folder) || !namePattern.match(QFileInfo(path).fileName()).hasMatch())
            return {};
        // Files in a folder someone else can reach are not ours to read or delete.
        if (checkPrivateFolder(QFile::encodeName(QFileInfo(path).path())) != 0)
            return {};
        // Deletes the file after the return value has been built, also when its content is
        // refused, so a list is used at most once. It stands below the checks so that a file with
        // the wrong place or name is left alone.
        struct Removal
        {
            QByteArray native;
            ~Removal() { ::unlink(native.constData()); }
        } removal { QFile::encodeName(path) };
        return readRelaunchFile(path);
    } catch (...) {
        return {};
    }
}

} // namespace viewer_update_files
