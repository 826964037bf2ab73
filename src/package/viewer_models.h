#pragma once

#include "contract/zorvel_capture.h"
#include "contract/zorvel_folder.h"
#include "contract/zorvel_project.h"
#include "contract/zorvel_space.h"

#include <QList>
#include <QString>
#include <qcorotask.h>

#include <atomic>
#include <memory>

// One capture of an opened package with the image file it shows.
struct ViewerCapture
{
    ZorvelCapture capture;
    // The extracted image, the photo itself for a photo opened on its own, or a corrected image.
    QString sourcePath;
    QString mediaType;
    qint64 byteLength = 0;
    QString sha256;
};

// The right to delete a package's extraction folder. Only the package reader makes one; it moves
// into the package it returns, so values built from that package's fields can never delete it.
class ExtractionDirectoryOwnership
{
public:
    explicit ExtractionDirectoryOwnership(QString directory);
    ~ExtractionDirectoryOwnership();
    ExtractionDirectoryOwnership(const ExtractionDirectoryOwnership &) = delete;
    ExtractionDirectoryOwnership &operator=(const ExtractionDirectoryOwnership &) = delete;

    const QString &directory() const { return m_directory; }
    // Deletes the folder on a worker thread, once; later calls do nothing.
    QCoro::Task<> release();

private:
    QString m_directory;
    std::atomic_bool m_released = false;
};

// An opened project. Held by std::shared_ptr<const ViewerProjectPackage>; the package the reader
// returned owns its extraction folder and its holder calls dispose() when it lets it go.
class ViewerProjectPackage
{
public:
    // A value made from the fields of opened packages: it refers to their folders but owns none.
    ViewerProjectPackage(QString path, QString sha256, QString extractionDirectory, ZorvelProject project,
                         QList<ZorvelFolder> folders, QList<ZorvelSpace> spaces, QList<ViewerCapture> captures);
    // The reader's package, owning the folder it extracted to.
    ViewerProjectPackage(QString path, QString sha256, std::unique_ptr<ExtractionDirectoryOwnership> ownership,
                         ZorvelProject project, QList<ZorvelFolder> folders, QList<ZorvelSpace> spaces,
                         QList<ViewerCapture> captures);

    QString path;
    QString sha256;
    QString extractionDirectory;
    ZorvelProject project;
    QList<ZorvelFolder> folders;
    QList<ZorvelSpace> spaces;
    QList<ViewerCapture> captures;

    bool ownsExtractionDirectory() const { return m_ownership != nullptr; }
    // Deletes the extraction folder with everything in it when this package owns it; file-system
    // errors are ignored and a second call does nothing. The fields stay readable.
    QCoro::Task<> dispose() const;

private:
    std::unique_ptr<ExtractionDirectoryOwnership> m_ownership;
};
