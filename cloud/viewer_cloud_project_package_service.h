#pragma once

// Builds the first revision of a new cloud project: the project record, its root folder and its
// spaces, no captures. With Ovrik room identities (ids and sort orders, always together) every
// room gets a top-level folder of its own beside the root. The work runs on a worker with copies
// of its inputs. Failures are FormatException with a Slovenian text, FileSystemException, or a
// record validator's error; a failed build leaves no folder behind.

#include "src/package/viewer_cloud_initial_project_artifact.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

struct ViewerCloudProjectPackageOptions
{
    QString address;
    QString clientName;
    std::optional<QString> ovrikProjectId;
    std::optional<QStringList> ovrikSpaceIds;
    std::optional<QList<qint64>> ovrikSpaceSortOrders;
};

class ViewerCloudProjectPackageService
{
public:
    using Clock = std::function<Timestamp()>;
    explicit ViewerCloudProjectPackageService(Clock clock = &Timestamp::now)
        : m_clock(std::move(clock))
    {
    }

    // The caller disposes of the artifact.
    QCoro::Task<std::shared_ptr<const ViewerCloudInitialProjectArtifact>> create(
        QString projectName, QStringList spaceNames, ViewerCloudProjectPackageOptions options = {}) const;

    // The same work on the calling thread.
    std::shared_ptr<const ViewerCloudInitialProjectArtifact> createBlocking(const QString &projectName,
        const QStringList &spaceNames, const ViewerCloudProjectPackageOptions &options = {}) const;

private:
    Clock m_clock;
};
