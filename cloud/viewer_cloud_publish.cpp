/*
 * Helpers for publishing a package file as a series of parts, built on POSIX file calls. They
 * check identities, tie a SHA-256 to the state of a file on disk, hash parts in parallel, cut out
 * a single part and write the manifest that lists the uploaded parts. hashParts and cutPart both
 * return lower-level facts as digests over the same kind of byte range, so their results for one
 * part can be compared. File stamps let a caller notice that a file changed between two steps.
 */
#include "cloud/viewer_cloud_publish.h"

#include "contract/file_system_exception.h"
#include "contract/model_errors.h"
#include "src/errors/viewer_failures.h"
#include "src/package/sha256_digest.h"

#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace viewer_cloud_publish {

namespace {

constexpr qint64 kBlock = 1 << 20;

// The error number is an argument so that errno is read at the call, before building strings or
// closing descriptors can overwrite it.
[[noreturn]] void failErrno(const char *message, const QString &path, int error)
{
    throw FileSystemException(
        QString::fromUtf8(message) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error)), path, error);
}

// Closes a descriptor when it goes out of scope.
struct Descriptor
{
    // A failed open also gives -1, so the destructor has nothing to close then. Don't copy a
    // Descriptor: both copies would close the same number.
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Repeats a read that a signal interrupted. It may return fewer bytes than asked, 0 at the end of
// the file, or -1 with errno set, so callers loop.
ssize_t readSome(int fd, char *data, std::size_t size)
{
    for (;;) {
        const ssize_t got = ::read(fd, data, size);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

} // namespace

void requireRevisionIdentity(qint64 byteLength, const QString &sha256)
{
    // Upper-case digits are refused because digests are later compared as plain text.
    static const QRegularExpression digest(QStringLiteral("^[a-f0-9]{64}$"));
    if (byteLength < 1 || byteLength > kMaxRevisionBytes || !digest.match(sha256).hasMatch())
        throw FormatException(QStringLiteral("Revizija nima veljavne identitete."));
}

namespace {

// Device and inode name the file, size and modification time its state. The time is joined into
// nanoseconds: 2 s and 5 ns give 2000000005.
FileStamp stampOf(const struct stat &status)
{
    return FileStamp { quint64(status.st_dev), quint64(status.st_ino), qint64(status.st_size),
        qint64(status.st_mtim.tv_sec) * 1000000000 + qint64(status.st_mtim.tv_nsec) };
}

} // namespace

// Follows symbolic links, so the stamp is that of the target. A missing file, a failed stat and a
// directory all give an empty result.
std::optional<FileStamp> fileStampOf(const QString &path)
{
    struct stat status
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    return stampOf(status);
}

bool fileMatches(const QString &file, qint64 byteLength, const QString &sha256)
{
    return verifiedFileStamp(file, byteLength, sha256).has_value();
}

// Opens the file once and asks the descriptor, not the path, so the checks and the digest concern
// the same file even if the path is replaced meanwhile. The size is compared first, which spares
// reading a file that cannot match.
std::optional<FileStamp> verifiedFileStamp(const QString &file, qint64 byteLength, const QString &sha256)
{
    Descriptor in { ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC) };
    struct stat status
    {
    };
    if (in.fd < 0 || ::fstat(in.fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size != byteLength)
        return std::nullopt;
    const FileStamp before = stampOf(status);
    Sha256Digest digest;
    QByteArray block(kBlock, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        const ssize_t got = readSome(in.fd, block.data(), std::size_t(kBlock));
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        digest.update(block.constData(), std::size_t(got));
        total += got;
    }
    // The second fstat catches a file that was changed while it was being read; its digest could
    // mix old and new content. The stamp from before the read is returned once both agree.
    if (total != byteLength || digest.finishHex() != sha256 || ::fstat(in.fd, &status) != 0
        || !(stampOf(status) == before))
        return std::nullopt;
    return before;
}

// The name must come in trimmed. "." and ".." need their own test because the allowed characters
// include the dot, and an empty id fails the pattern.
void requireNewProjectIdentity(const QString &projectId, const QString &trimmedName)
{
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9._-]+$"));
    if (projectId.size() > 100 || projectId == u"." || projectId == u".." || !allowed.match(projectId).hasMatch()
        || trimmedName.isEmpty() || trimmedName.size() > 80)
        throw FormatException(QStringLiteral("Novi Cloud projekt nima veljavne identitete."));
}

void validateArchiveIdentifier(const QString &value, int maximum)
{
    bool control = false;
    for (const QChar character : value)
        control = control || character.unicode() <= 0x1f;
    // Trimming serves just the emptiness test; the length counts surrounding blanks too.
    if (value.trimmed().isEmpty() || value.size() > maximum || control)
        throw FormatException(QStringLiteral("Cloud archive identifier is invalid."));
}

QString partPath(const QString &stem, qint64 index)
{
    // Four digits are a minimum width: 7 gives part-0007.bin and 12345 keeps all five digits. arg
    // works on the literal alone, so a percent sign in the stem stays as it is.
    return stem + QStringLiteral("/part-%1.bin").arg(index, 4, 10, QLatin1Char('0'));
}

// Returns one digest per part, in part order, with the stamp taken before the first read. Setting
// stop from another thread ends the work with a StateError.
PartDigests hashParts(const QString &file, qint64 byteLength, const std::atomic<bool> &stop)
{
    Descriptor in { ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC) };
    struct stat status
    {
    };
    if (in.fd < 0 || ::fstat(in.fd, &status) != 0)
        failErrno("Cannot open the Zorvel package", file, errno);
    PartDigests result;
    result.stamp = stampOf(status);
    // Rounds up so that a shorter last part counts: with a part size of 4, 10 bytes give (10 + 3)
    // / 4 = 3 parts of 4, 4 and 2 bytes.
    const qint64 count = (byteLength + kPartSize - 1) / kPartSize;
    result.sha256.resize(std::size_t(count));

    // The counter gives each index to one thread. As the result vector already has its full size,
    // threads write separate elements and need no lock for them.
    std::atomic<qint64> next { 0 };
    std::atomic<bool> failed { false };
    std::mutex failureLock;
    std::exception_ptr failure;
    const auto hashSome = [&] {
        // Small blocks stay in the cache between the read and the digest.
        constexpr std::size_t kSlice = 256 * 1024;
        const auto block = std::make_unique<char[]>(kSlice);
        try {
            for (qint64 index = next++; index < count && !failed.load(); index = next++) {
                const qint64 offset = index * kPartSize;
                const qint64 end = qMin(byteLength, offset + kPartSize);
                Sha256Digest digest;
                for (qint64 at = offset; at < end;) {
                    // Asked before every read, so a stop waits for at most one slice and not for a
                    // whole part.
                    if (stop.load())
                        throw StateError(QStringLiteral("The part digests were stopped."));
                    // pread takes its own offset and leaves the shared file position alone, which
                    // lets all threads use one descriptor.
                    const ssize_t got = ::pread(in.fd, block.get(), std::size_t(qMin<qint64>(end - at, kSlice)), at);
                    if (got < 0 && errno == EINTR)
                        continue;
                    if (got < 0)
                        failErrno("Cannot read the Zorvel package", file, errno);
                    // The file ended before byteLength, so it is shorter than the caller stated.
                    if (got == 0) {
                        throw FileSystemException(
                            QStringLiteral("Zorvel paketa ni bilo mogoče prebrati v celoti."), QString());
                    }
                    digest.update(block.get(), std::size_t(got));
                    at += got;
                }
                result.sha256[std::size_t(index)] = digest.finishHex();
            }
        } catch (...) {
            const std::lock_guard lock(failureLock);
            // An exception leaving a helper thread would end the process, so the first one is kept
            // for the calling thread. The failed flag makes the others quit before their next
            // part.
            if (!failure)
                failure = std::current_exception();
            failed.store(true);
        }
    };
    // Half the hardware threads, between 1 and 4: 6 gives 3, 16 gives 4, and an unknown count of 0
    // gives 1.
    const qint64 threads = std::clamp<qint64>(qint64(std::thread::hardware_concurrency() / 2), 1, 4);
    std::vector<std::thread> helpers;
    // Starts at 1 because the calling thread hashes too; two parts get at most one helper.
    for (qint64 index = 1; index < qMin(threads, count); ++index)
        helpers.emplace_back(hashSome);
    hashSome();
    // The helpers use local variables by reference, so all must end before this function throws or
    // returns. After the joins, failure can be read without the lock.
    for (std::thread &helper : helpers)
        helper.join();
    if (failure)
        std::rethrow_exception(failure);
    return result;
}

// Copies and hashes in one pass, so the returned digest belongs to the bytes written. An existing
// partFile is overwritten, and an exception can leave it incomplete.
QString cutPart(const QString &file, qint64 offset, qint64 length, const QString &partFile)
{
    Descriptor in { ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC) };
    if (in.fd < 0)
        failErrno("Cannot open the Zorvel package", file, errno);
    Descriptor out { ::open(QFile::encodeName(partFile).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600) };
    if (out.fd < 0)
        failErrno("Cannot write a package part", partFile, errno);
    if (::lseek(in.fd, off_t(offset), SEEK_SET) < 0)
        failErrno("Cannot read the Zorvel package", file, errno);
    Sha256Digest digest;
    QByteArray block(kBlock, Qt::Uninitialized);
    qint64 remaining = length;
    while (remaining > 0) {
        const ssize_t got = readSome(in.fd, block.data(), std::size_t(qMin(remaining, kBlock)));
        if (got < 0)
            failErrno("Cannot read the Zorvel package", file, errno);
        if (got == 0)
            throw FileSystemException(QStringLiteral("Zorvel paketa ni bilo mogoče prebrati v celoti."), QString());
        digest.update(block.constData(), std::size_t(got));
        // write may take fewer bytes than offered, so the rest of the block is offered again until
        // it is all out.
        for (ssize_t written = 0; written < got;) {
            const ssize_t put = ::write(out.fd, block.constData() + written, std::size_t(got - written));
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0)
                failErrno("Cannot write a package part", partFile, errno);
            written += put;
        }
        remaining -= got;
    }
    return digest.finishHex();
}

QByteArray cloudManifest(qint64 byteLength, const QString &sha256, const std::vector<UploadedPart> &parts)
{
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    // Each inner pair begins with a string, so the JSON library turns the braces into an object.
    // The parts keep the order in which the caller lists them.
    for (const UploadedPart &part : parts)
        list.push_back({ { "path", part.path.toStdString() }, { "byteLength", part.byteLength },
            { "sha256", part.sha256.toStdString() } });
    // The ordered type keeps keys in the order they are set here, so equal input gives identical
    // bytes.
    nlohmann::ordered_json manifest = nlohmann::ordered_json::object();
    manifest["format"] = "zorvel-cloud-multipart-v1";
    manifest["chunkSize"] = kPartSize;
    manifest["byteLength"] = byteLength;
    manifest["sha256"] = sha256.toStdString();
    manifest["parts"] = std::move(list);
    return QByteArray::fromStdString(manifest.dump());
}

bool isHeadConflict(const PostgrestException &error)
{
    static const QRegularExpression pattern(QStringLiteral("zorvel_cloud_head_conflict:([a-f0-9]{64}|none)"));
    // 40001 is PostgreSQL's serialization failure. The message is searched as well, so a conflict
    // reported under another code is still recognised.
    return error.code() == QStringLiteral("40001") || pattern.match(error.message()).hasMatch();
}

} // namespace viewer_cloud_publish
