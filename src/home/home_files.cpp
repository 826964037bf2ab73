#include "src/home/home_files.h"

#include "contract/file_system_exception.h"
#include "contract/json_reading.h"
#include "contract/private_folder.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace home_files {

namespace {

constexpr int kMaxJsonDepth = 32;

[[noreturn]] void fail(const char *message, const QString &path, int error)
{
    throw FileSystemException(QString::fromLatin1(message), path, error);
}

} // namespace

std::optional<QByteArray> readSmallFile(const QString &path, qint64 maxBytes)
{
    // Non-blocking, so that a FIFO in the file's place cannot stall the UI thread.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    std::optional<QByteArray> result;
    struct stat status
    {
    };
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size <= maxBytes) {
        QByteArray bytes(maxBytes + 1, Qt::Uninitialized);
        qsizetype filled = 0;
        bool failed = false;
        while (filled < bytes.size()) {
            const ssize_t count = ::read(fd, bytes.data() + filled, size_t(bytes.size() - filled));
            if (count < 0 && errno == EINTR)
                continue;
            if (count < 0)
                failed = true;
            if (count <= 0)
                break;
            filled += count;
        }
        // A file that grew past the limit while it was read counts as too long.
        if (!failed && filled <= maxBytes) {
            bytes.truncate(filled);
            result = std::move(bytes);
        }
    }
    ::close(fd);
    return result;
}

nlohmann::ordered_json parseJson(const QByteArray &bytes)
{
    return json_reading::parseBoundedJson(bytes, kMaxJsonDepth);
}

void ensureFolder(const QString &folder)
{
    if (const int error = ensurePrivateFolder(QFile::encodeName(folder)))
        fail("Could not create the folder.", folder, error);
}

void writeFlushed(const QString &path, const QByteArray &bytes)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        fail("Could not open the file for writing.", path, errno);
    int error = 0;
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            error = errno;
            break;
        }
        written += count;
    }
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0)
        fail("Could not write the file.", path, error);
}

void renameOver(const QString &from, const QString &to)
{
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        fail("Could not rename the file.", to, errno);
}

void removeIfExists(const QString &path)
{
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
        fail("Could not delete the file.", path, errno);
}

void replaceFile(const QString &path, const QByteArray &bytes)
{
    const QString temporary = path + QStringLiteral(".tmp");
    try {
        writeFlushed(temporary, bytes);
        renameOver(temporary, path);
    } catch (...) {
        ::unlink(QFile::encodeName(temporary).constData());
        throw;
    }
}

} // namespace home_files
