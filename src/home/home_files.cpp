#include "src/home/home_files.h"

#include "contract/atomic_file_write.h"
#include "contract/file_system_exception.h"
#include "contract/json_reading.h"
#include "contract/private_folder.h"

#include <QFile>

#include <cerrno>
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

bool isPrivateFolder(const QString &folder)
{
    return checkPrivateFolder(QFile::encodeName(folder)) == 0;
}

void replaceFile(const QString &path, const QByteArray &bytes)
{
    if (const std::optional<FileWriteFailure> failure = writeFileAtomically(path, bytes))
        throw FileSystemException(failure->message, failure->path,
            failure->osErrorCode != 0 ? std::optional<int>(failure->osErrorCode) : std::nullopt);
}

} // namespace home_files
