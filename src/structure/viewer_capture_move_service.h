#pragma once

#include "cloud/viewer_cloud_capture_move.h"
#include "src/package/viewer_cloud_revision_artifact.h"
#include "src/package/viewer_edited_package_service.h"
#include "src/structure/viewer_capture_move_planner.h"

#include <QStringList>
#include <qcorotask.h>

#include <functional>
#include <memory>

// A planned move with both new revision files written and re-read. Whoever holds it calls
// dispose() once, after the move succeeded or failed.
class ViewerPreparedCaptureMove
{
public:
    ViewerPreparedCaptureMove(ViewerCaptureMovePlan plan,
        std::shared_ptr<const ViewerCloudRevisionArtifact> sourceArtifact,
        std::shared_ptr<const ViewerCloudRevisionArtifact> targetArtifact)
        : plan(std::move(plan))
        , sourceArtifact(std::move(sourceArtifact))
        , targetArtifact(std::move(targetArtifact))
    {
    }

    const ViewerCaptureMovePlan plan;
    // The unorganized project's new revision file and the target's.
    const std::shared_ptr<const ViewerCloudRevisionArtifact> sourceArtifact;
    const std::shared_ptr<const ViewerCloudRevisionArtifact> targetArtifact;

    ViewerCloudCaptureMoveRevision sourceRevision() const { return revision(*sourceArtifact); }
    ViewerCloudCaptureMoveRevision targetRevision() const { return revision(*targetArtifact); }

    // Releases the source artifact, then the target artifact (each deletes its folder).
    QCoro::Task<> dispose() const;

private:
    static ViewerCloudCaptureMoveRevision revision(const ViewerCloudRevisionArtifact &artifact)
    {
        return { artifact.file, artifact.byteLength, artifact.sha256, artifact.projectUpdatedAt };
    }
};

// Builds both revisions of a move with the package writer and checks them by reading them back.
// Refuses with the planner's errors, the writer's and the reader's, or a FormatException of its
// own; nothing is written before the plan succeeds and nothing it wrote is left after a failure.
// UI thread; the file work runs on workers. The writer and reader can be replaced in tests.
class ViewerCaptureMoveService
{
public:
    using Writer = std::function<QCoro::Task<std::shared_ptr<const ViewerCloudRevisionArtifact>>(
        std::shared_ptr<const ViewerProjectPackage> package, QString focusId, ViewerEditedPackageOverrides overrides)>;
    using Reader = std::function<QCoro::Task<std::shared_ptr<const ViewerProjectPackage>>(QString path)>;

    explicit ViewerCaptureMoveService(
        ViewerCaptureMovePlanner planner = ViewerCaptureMovePlanner(), Writer writer = {}, Reader reader = {});

    QCoro::Task<std::shared_ptr<const ViewerPreparedCaptureMove>> prepare(QStringList selectedCaptureIds,
        std::shared_ptr<const ViewerProjectPackage> source, std::shared_ptr<const ViewerProjectPackage> target) const;

    // A new version 4 UUID from the secure generator; every move attempt makes its own.
    static QString createRequestId();

private:
    ViewerCaptureMovePlanner m_planner;
    Writer m_writer;
    Reader m_reader;
};
