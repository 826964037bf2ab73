#pragma once

#include "contract/measurement_document.h"
#include "src/package/viewer_cloud_revision_artifact.h"
#include "src/package/viewer_models.h"

#include <QMap>
#include <qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

// What a revision writes in place of the opened package's own records.
struct ViewerEditedPackageOverrides
{
    std::optional<ZorvelProject> projectOverride;
    std::optional<QList<ZorvelFolder>> foldersOverride;
    std::optional<QList<ZorvelSpace>> spacesOverride;
    std::optional<QList<ViewerCapture>> capturesOverride;

    bool any() const { return projectOverride || foldersOverride || spacesOverride || capturesOverride; }
};

// Writes a new ".zorvel" revision of an opened package: its images re-verified and unchanged, new
// documents for the edited captures, new structure records where given. The work runs on a worker
// thread; the result is checked with the reader's own rules before it is returned. Failures are
// FormatException with a Slovenian message, a record's own validation error, or FileSystemException;
// nothing is left on disk after a failure.
class ViewerEditedPackageService
{
public:
    using Clock = std::function<Timestamp()>;
    // `threads`: how many threads write the archive; 0 for the default.
    explicit ViewerEditedPackageService(Clock clock = &Timestamp::now, int threads = 0)
        : m_clock(std::move(clock)), m_threads(threads)
    {
    }

    // `documents`: the new document of each edited capture, by capture id. `focusId` names the
    // revision and its file.
    QCoro::Task<std::shared_ptr<const ViewerCloudRevisionArtifact>>
    create(std::shared_ptr<const ViewerProjectPackage> package, QMap<QString, MeasurementDocument> documents,
           QString focusId, ViewerEditedPackageOverrides overrides = {}) const;

    std::shared_ptr<const ViewerCloudRevisionArtifact> createBlocking(const ViewerProjectPackage &package,
                                                                      const QMap<QString, MeasurementDocument> &documents,
                                                                      const QString &focusId,
                                                                      const ViewerEditedPackageOverrides &overrides) const;

private:
    Clock m_clock;
    int m_threads = 0;
};
