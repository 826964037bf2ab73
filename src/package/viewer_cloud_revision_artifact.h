#pragma once

#include "contract/timestamp.h"
#include "src/package/owned_temporary_folder.h"

#include <QString>
#include <qcorotask.h>

#include <memory>

// A locally built package revision waiting to be published or copied: the file alone in the
// folder it was made in. Whoever receives it owns it and calls dispose() once when done.
class ViewerCloudRevisionArtifact
{
public:
    ViewerCloudRevisionArtifact(QString file, qint64 byteLength, QString sha256, Timestamp projectUpdatedAt, QString id,
                                std::unique_ptr<OwnedTemporaryFolder> folder)
        : file(std::move(file)), byteLength(byteLength), sha256(std::move(sha256)),
          projectUpdatedAt(projectUpdatedAt), id(std::move(id)), m_folder(std::move(folder))
    {
    }

    QString file;
    qint64 byteLength = 0;
    QString sha256;
    // The time written into the package as the project's updatedAt and as "exportedAt".
    Timestamp projectUpdatedAt;
    QString id;

    // Deletes exactly the folder the artifact was made in, with everything in it; once.
    QCoro::Task<> dispose() const
    {
        if (m_folder)
            co_await m_folder->release();
    }

private:
    std::unique_ptr<OwnedTemporaryFolder> m_folder;
};
