#pragma once

#include "contract/timestamp.h"
#include "contract/zorvel_project.h"
#include "src/package/owned_temporary_folder.h"

#include <QString>
#include <qcorotask.h>

#include <memory>

// The locally built first revision of a new cloud project: the file alone in the folder it was
// made in. Whoever receives it owns it and calls dispose() once when done.
class ViewerCloudInitialProjectArtifact
{
public:
    ViewerCloudInitialProjectArtifact(QString file, ZorvelProject project, qint64 byteLength, QString sha256,
        Timestamp createdAt, std::unique_ptr<OwnedTemporaryFolder> folder)
        : file(std::move(file))
        , project(std::move(project))
        , byteLength(byteLength)
        , sha256(std::move(sha256))
        , createdAt(createdAt)
        , m_folder(std::move(folder))
    {
    }

    QString file;
    ZorvelProject project;
    qint64 byteLength = 0;
    QString sha256;
    // In UTC, as written into the package.
    Timestamp createdAt;

    // Deletes exactly the folder the artifact was made in, with everything in it; once.
    // File-system errors are ignored.
    QCoro::Task<> dispose() const
    {
        if (m_folder)
            co_await m_folder->release();
    }

private:
    std::unique_ptr<OwnedTemporaryFolder> m_folder;
};
