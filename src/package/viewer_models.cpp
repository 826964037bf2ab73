/*
 * Builds packages with or without ownership of the extraction folder, and releases that folder on
 * request.
 */
#include "src/package/viewer_models.h"

ViewerProjectPackage::ViewerProjectPackage(QString path, QString sha256, QString extractionDirectory,
                                           ZorvelProject project, QList<ZorvelFolder> folders,
                                           QList<ZorvelSpace> spaces, QList<ViewerCapture> captures)
    : path(std::move(path)), sha256(std::move(sha256)), extractionDirectory(std::move(extractionDirectory)),
      project(std::move(project)), folders(std::move(folders)), spaces(std::move(spaces)),
      captures(std::move(captures))
{
}

// Ownership is passed on as a pointer and moved only in the body, so directory() can still be read
// while the delegated constructor runs. A null pointer gives an empty directory and a package that
// owns nothing.
ViewerProjectPackage::ViewerProjectPackage(QString path, QString sha256,
                                           std::unique_ptr<OwnedTemporaryFolder> ownership,
                                           ZorvelProject project, QList<ZorvelFolder> folders,
                                           QList<ZorvelSpace> spaces, QList<ViewerCapture> captures)
    : ViewerProjectPackage(std::move(path), std::move(sha256), ownership ? ownership->directory() : QString(),
                           std::move(project), std::move(folders), std::move(spaces), std::move(captures))
{
    m_ownership = std::move(ownership);
}

// m_ownership is kept after the release, so ownsExtractionDirectory() stays true afterwards.
QCoro::Task<> ViewerProjectPackage::dispose() const
{
    if (m_ownership)
        co_await m_ownership->release();
}
