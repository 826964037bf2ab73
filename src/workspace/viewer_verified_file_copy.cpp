/*
 * Publishes a file by writing a hidden sibling of the target, checking it and renaming it into
 * place. copyVerifiedRevision drives the steps: createTemporaryCopy clears leftovers and opens the
 * sibling, copyInto fills it, measure reads it back by path, and rename puts it over the target.
 * Errors leave as exceptions, so cleanup rests on two scope guards, Descriptor for open files and
 * TemporaryCopy for the name on disk.
 */
#include "src/workspace/viewer_verified_file_copy.h"

#include "contract/atomic_file_write.h"
#include "contract/file_system_exception.h"
#include "contract/model_errors.h"
#include "src/package/sha256_digest.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t kBlockBytes = 1 << 20;

[[noreturn]] void fail(const char *message, const QString &path, int error)
{
    throw FileSystemException(QString::fromUtf8(message), path, error);
}

// A file descriptor closed when it goes out of scope.
class Descriptor
{
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;

    int get() const { return m_fd; }
    // Closes now, reporting the error close() gave (0 when none).
    int close()
    {
        // The member is emptied before closing, so the destructor does not close the same number
        // again, even when this close reports an error; by then the number could belong to another
        // file.
        const int fd = std::exchange(m_fd, -1);
        return fd >= 0 && ::close(fd) != 0 ? errno : 0;
    }

private:
    int m_fd;
};

// The temporary copy: removed when it goes out of scope unless it was renamed into place.
class TemporaryCopy
{
public:
    explicit TemporaryCopy(QString path) : m_path(std::move(path)) {}
    ~TemporaryCopy()
    {
        // This also runs while an exception unwinds, which is how a failed copy disappears from
        // the target's folder.
        if (!m_placed)
            ::unlink(QFile::encodeName(m_path).constData());
    }
    TemporaryCopy(const TemporaryCopy &) = delete;
    TemporaryCopy &operator=(const TemporaryCopy &) = delete;

    const QString &path() const { return m_path; }
    void placed() { m_placed = true; }

private:
    QString m_path;
    bool m_placed = false;
};

ssize_t readSome(int fd, char *data, std::size_t size)
{
    // A read interrupted by a signal before it got any data is repeated; 0 (end of file) and other
    // errors go back to the caller.
    for (;;) {
        const ssize_t got = ::read(fd, data, size);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

void writeAll(int fd, const char *data, std::size_t size, const QString &path)
{
    // One write may take fewer bytes than asked, so the pointer and the remaining size advance by
    // what was really written.
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            fail("Cannot write the revision copy", path, errno);
        }
        data += written;
        size -= std::size_t(written);
    }
}

// createTemporaryCopy builds names from this prefix and partWriter recognises them by it, so both
// must keep using the same form.
QString partPrefix(const QFileInfo &target)
{
    return QLatin1Char('.') + target.fileName() + QLatin1Char('.');
}

// The writer of a copy ".<name>.<pid>-<hex>.part" of the target, or none for other names.
std::optional<qint64> partWriter(const QString &name, const QString &prefix)
{
    const QString suffix = QStringLiteral(".part");
    // The length test demands at least one character between prefix and suffix, which keeps the
    // size passed to mid() below positive.
    if (!name.startsWith(prefix) || !name.endsWith(suffix) || name.size() <= prefix.size() + suffix.size())
        return std::nullopt;
    const QStringView middle = QStringView(name).mid(prefix.size(), name.size() - prefix.size() - suffix.size());
    const qsizetype dash = middle.indexOf(u'-');
    // Both sides of the dash must be non-empty. For the target "a.pdf", ".a.pdf.1234-9f3c.part"
    // has the middle "1234-9f3c" and yields 1234, while ".a.pdf.-9f3c.part" yields none.
    if (dash <= 0 || dash + 1 >= middle.size())
        return std::nullopt;
    for (const QChar c : middle.left(dash)) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    for (const QChar c : middle.mid(dash + 1)) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return std::nullopt;
    }
    bool ok = false;
    const qint64 pid = middle.left(dash).toLongLong(&ok);
    // Digits alone can still overflow or be zero; such a number is no usable process id, so the
    // name counts as foreign.
    if (!ok || pid <= 0 || pid > INT_MAX)
        return std::nullopt;
    return pid;
}

// Creates "<folder>/.<name>.<pid>-<random>.part" exclusively, with the permissions a new file gets,
// after removing the copies of the same target that writers which no longer run left behind.
std::pair<std::unique_ptr<TemporaryCopy>, int> createTemporaryCopy(const QFileInfo &target)
{
    const QString prefix = partPrefix(target);
    removeStaleTemporaryFiles(target.absolutePath(), [&](const QString &name) { return partWriter(name, prefix); });
    // O_EXCL makes open fail on a name that exists, and a fresh random part is then tried.
    // Attempts run from 0 to 8, so the ninth collision is reported; any other error is reported at
    // once.
    for (int attempt = 0;; ++attempt) {
        const QString path = target.absolutePath() + QLatin1Char('/') + prefix + QString::number(::getpid())
            + QLatin1Char('-') + QString::number(QRandomGenerator::global()->generate64(), 16) + QStringLiteral(".part");
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0)
            return {std::make_unique<TemporaryCopy>(path), fd};
        if (errno != EEXIST || attempt >= 8)
            fail("Cannot create the revision copy", path, errno);
    }
}

void copyInto(const QString &source, int to, const QString &toPath)
{
    Descriptor from(::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC));
    if (from.get() < 0)
        fail("Cannot read the written revision", source, errno);
    std::vector<char> buffer(kBlockBytes);
    for (;;) {
        const ssize_t got = readSome(from.get(), buffer.data(), buffer.size());
        if (got < 0)
            fail("Cannot read the written revision", source, errno);
        if (got == 0)
            return;
        writeAll(to, buffer.data(), std::size_t(got), toPath);
    }
}

// Length and SHA-256 of a file, read as a stream.
std::pair<qint64, QString> measure(const QString &path)
{
    Descriptor file(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0)
        fail("Cannot read the revision copy", path, errno);
    Sha256Digest digest;
    qint64 length = 0;
    std::vector<char> buffer(kBlockBytes);
    for (;;) {
        const ssize_t got = readSome(file.get(), buffer.data(), buffer.size());
        if (got < 0)
            fail("Cannot read the revision copy", path, errno);
        if (got == 0)
            break;
        digest.update(buffer.data(), std::size_t(got));
        length += got;
    }
    return {length, digest.finishHex()};
}

} // namespace

void copyVerifiedRevision(const QString &source, const QString &target, qint64 byteLength, const QString &sha256)
{
    const QFileInfo targetInfo(target);
    const QByteArray targetName = QFile::encodeName(targetInfo.absoluteFilePath());
    // The descriptor is a bare number until Descriptor takes it over in the block below, so
    // nothing that can throw belongs between the two.
    auto [copy, fd] = createTemporaryCopy(targetInfo);
    {
        Descriptor written(fd);
        // A replaced file keeps its permissions; a new one gets those of any new file.
        struct stat existing {};
        // The mask keeps the permission, set-id and sticky bits and drops the file type. A refused
        // fchmod does not stop the copy.
        if (::stat(targetName.constData(), &existing) == 0 && S_ISREG(existing.st_mode))
            static_cast<void>(::fchmod(written.get(), existing.st_mode & 07777));
        copyInto(source, written.get(), copy->path());
        // The data is flushed before the rename, so that after a crash the target's name does not
        // stand for content that never reached the disk.
        if (::fsync(written.get()) != 0)
            fail("Cannot flush the revision copy", copy->path(), errno);
        // Some file systems report a write error only at close, so this result counts as well.
        if (const int error = written.close())
            fail("Cannot close the revision copy", copy->path(), error);
    }

    // The copy is opened afresh and read in full, so length and digest describe the file as
    // stored, not the buffers that were written. The digest is compared as text, so its letter
    // case matters.
    const auto [length, digest] = measure(copy->path());
    if (length != byteLength || digest != sha256)
        throw FormatException(QStringLiteral("Shranjena revizija ni prestala zaključnega SHA-256 preverjanja."));

    // Source and destination share a folder, hence a file system, so rename swaps the entry in one
    // step and readers see either the old file or the new one.
    if (::rename(QFile::encodeName(copy->path()).constData(), targetName.constData()) != 0)
        fail("Cannot put the revision copy in place", target, errno);
    // From here the temporary name no longer exists, and the guard must not unlink it.
    copy->placed();

    // The new directory entry reaches the disk too; a folder that cannot be synced is no failure.
    Descriptor folder(::open(QFile::encodeName(targetInfo.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0)
        static_cast<void>(::fsync(folder.get()));
}
