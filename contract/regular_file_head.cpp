/*
 * Reads the start of a file through one descriptor, looping until the limit, the end of the file
 * or an error.
 */
#include "contract/regular_file_head.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::optional<QByteArray> readRegularFileHead(const QString &path, qint64 limit)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    std::optional<QByteArray> result;
    struct stat status
    {
    };
    // Checking the open descriptor, not the path, ensures that the file tested is the file read.
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        QByteArray bytes(limit, Qt::Uninitialized);
        qsizetype filled = 0;
        bool failed = false;
        while (filled < bytes.size()) {
            const ssize_t count = ::read(fd, bytes.data() + filled, size_t(bytes.size() - filled));
            if (count < 0 && errno == EINTR)
                continue;
            // An error discards the bytes already read; end of file keeps them.
            if (count < 0)
                failed = true;
            if (count <= 0)
                break;
            filled += count;
        }
        if (!failed) {
            // Cuts off the uninitialized tail of a short file.
            bytes.truncate(filled);
            result = std::move(bytes);
        }
    }
    ::close(fd);
    return result;
}
