#include "src/package/owned_temporary_folder.h"

#include "contract/file_system_exception.h"

#include <QDir>
#include <QFile>
#include <QtConcurrent/QtConcurrentRun>
#include <qcorofuture.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

void deleteDirectoryBestEffort(const QString &directory)
{
    if (!directory.isEmpty())
        QDir(directory).removeRecursively();
}

} // namespace

OwnedTemporaryFolder::OwnedTemporaryFolder(QString directory) : m_directory(std::move(directory)) {}

OwnedTemporaryFolder::~OwnedTemporaryFolder()
{
    if (!m_released.exchange(true))
        deleteDirectoryBestEffort(m_directory);
}

QCoro::Task<> OwnedTemporaryFolder::release()
{
    if (m_released.exchange(true))
        co_return;
    QFuture<void> deletion = QtConcurrent::run(deleteDirectoryBestEffort, m_directory);
    co_await deletion;
}

std::unique_ptr<OwnedTemporaryFolder> OwnedTemporaryFolder::create(const QString &prefix)
{
    QByteArray pattern = QFile::encodeName(QDir(QDir::tempPath()).filePath(prefix + QStringLiteral("XXXXXX")));
    if (!::mkdtemp(pattern.data())) {
        const int error = errno;
        throw FileSystemException(QStringLiteral("Cannot create a temporary folder: ")
                                      + QString::fromLocal8Bit(std::strerror(error)),
                                  QFile::decodeName(pattern), error);
    }
    return std::make_unique<OwnedTemporaryFolder>(QFile::decodeName(pattern));
}
