#pragma once

#include "contract/zorvel_capture.h"
#include "contract/zorvel_folder.h"
#include "contract/zorvel_project.h"
#include "contract/zorvel_space.h"

#include "src/package/owned_temporary_folder.h"

#include <QList>
#include <QString>
#include <qcorotask.h>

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

// An opened project. Held by std::shared_ptr<const ViewerProjectPackage>; the package the reader
// returned owns its extraction folder and its holder calls dispose() when it lets it go.
class ViewerProjectPackage
{
public:
    // A value made from the fields of opened packages: it refers to their folders but owns none.
    ViewerProjectPackage(QString path, QString sha256, QString extractionDirectory, ZorvelProject project,
                         QList<ZorvelFolder> folders, QList<ZorvelSpace> spaces, QList<ViewerCapture> captures);
    // The reader's package, owning the folder it extracted to.
    ViewerProjectPackage(QString path, QString sha256, std::unique_ptr<OwnedTemporaryFolder> ownership,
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
    std::unique_ptr<OwnedTemporaryFolder> m_ownership;
};
