#include "src/package/viewer_models.h"

#include <QDir>
#include <QtConcurrent/QtConcurrentRun>
#include <qcorofuture.h>

namespace {

void deleteDirectoryBestEffort(const QString &directory)
{
    if (!directory.isEmpty())
        QDir(directory).removeRecursively();
}

} // namespace

ExtractionDirectoryOwnership::ExtractionDirectoryOwnership(QString directory) : m_directory(std::move(directory)) {}

ExtractionDirectoryOwnership::~ExtractionDirectoryOwnership()
{
    // A holder that never released the package still leaves no folder behind.
    if (!m_released.exchange(true))
        deleteDirectoryBestEffort(m_directory);
}

QCoro::Task<> ExtractionDirectoryOwnership::release()
{
    if (m_released.exchange(true))
        co_return;
    QFuture<void> deletion = QtConcurrent::run(deleteDirectoryBestEffort, m_directory);
    co_await deletion;
}

ViewerProjectPackage::ViewerProjectPackage(QString path, QString sha256, QString extractionDirectory,
                                           ZorvelProject project, QList<ZorvelFolder> folders,
                                           QList<ZorvelSpace> spaces, QList<ViewerCapture> captures)
    : path(std::move(path)), sha256(std::move(sha256)), extractionDirectory(std::move(extractionDirectory)),
      project(std::move(project)), folders(std::move(folders)), spaces(std::move(spaces)),
      captures(std::move(captures))
{
}

ViewerProjectPackage::ViewerProjectPackage(QString path, QString sha256,
                                           std::unique_ptr<ExtractionDirectoryOwnership> ownership,
                                           ZorvelProject project, QList<ZorvelFolder> folders,
                                           QList<ZorvelSpace> spaces, QList<ViewerCapture> captures)
    : ViewerProjectPackage(std::move(path), std::move(sha256), ownership ? ownership->directory() : QString(),
                           std::move(project), std::move(folders), std::move(spaces), std::move(captures))
{
    m_ownership = std::move(ownership);
}

QCoro::Task<> ViewerProjectPackage::dispose() const
{
    if (m_ownership)
        co_await m_ownership->release();
}
