#pragma once

// Builds the next revision of an open cloud project with one added photo or floor plan, optionally
// linked from a point of a floor plan. Every check runs before anything is written; the existing
// sources are copied from their extracted files as streams and re-verified while they are copied.
// The work runs on a worker with copies of its inputs. Failures are FormatException with a
// Slovenian text, FileSystemException, or a record validator's error; a failed build leaves no
// folder behind.

#include "contract/measurement_document.h"
#include "contract/zorvel_capture.h"
#include "contract/zorvel_project.h"
#include "src/package/viewer_cloud_revision_artifact.h"
#include "src/package/viewer_models.h"

#include <QString>
#include <qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

struct ViewerCloudPhotoPackageOptions
{
    std::optional<QString> floorLevelId;
    ZorvelCaptureKind kind = ZorvelCaptureKind::photo;
    // Given together with linkedFromCaptureId: the floor plan gets a link marker there.
    std::optional<NormalizedPoint> linkPosition;
    std::optional<QString> linkedFromCaptureId;
    // Default: the image file's own name (never its folder).
    std::optional<QString> originalFileName;
    // Default: the trimmed original file name.
    std::optional<QString> photoName;
    // Replaces the open project's record (its floor levels) in the revision.
    std::optional<ZorvelProject> projectOverride;
};

class ViewerCloudPhotoPackageService
{
public:
    using Clock = std::function<Timestamp()>;
    // `threads`: how many threads write the archive; 0 for the default.
    explicit ViewerCloudPhotoPackageService(Clock clock = &Timestamp::now, int threads = 0)
        : m_clock(std::move(clock))
        , m_threads(threads)
    {
    }

    // The artifact's id is the new capture's id; the caller disposes of the artifact.
    QCoro::Task<std::shared_ptr<const ViewerCloudRevisionArtifact>> create(
        std::shared_ptr<const ViewerProjectPackage> package, QString folderId, QString spaceId, QString imageFile,
        qint64 imageWidth, qint64 imageHeight, ViewerCloudPhotoPackageOptions options = {}) const;

    // The same work on the calling thread.
    std::shared_ptr<const ViewerCloudRevisionArtifact> createBlocking(const ViewerProjectPackage &package,
        const QString &folderId, const QString &spaceId, const QString &imageFile, qint64 imageWidth,
        qint64 imageHeight, const ViewerCloudPhotoPackageOptions &options = {}) const;

private:
    Clock m_clock;
    int m_threads = 0;
};
