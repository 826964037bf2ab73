#include "src/structure/viewer_capture_move_service.h"

#include "contract/model_errors.h"
#include "src/package/package_reader.h"
#include "src/structure/viewer_uuid.h"

#include <QSet>

#include <exception>
#include <optional>

namespace {

using Artifact = std::shared_ptr<const ViewerCloudRevisionArtifact>;
using Package = std::shared_ptr<const ViewerProjectPackage>;

// What the check needs of a revision read back.
struct Reopened
{
    QString projectId;
    QString sha256;
    QList<QString> captureIds;
};

// One revision of the move: written, then read back at once, or why either failed.
struct Built
{
    Artifact artifact;
    std::optional<Reopened> reopened;
    std::exception_ptr writeFailure;
    std::exception_ptr readFailure;
};

// Writes one revision, reads it back and releases the opened copy, while the other revision is
// built meanwhile. Parameters by value: the coroutine outlives the caller's temporaries.
QCoro::Task<Built> buildAndReopen(ViewerCaptureMoveService::Writer writer, ViewerCaptureMoveService::Reader reader,
    Package package, QString focusId, ViewerEditedPackageOverrides overrides)
{
    Built built;
    try {
        auto writing = writer(std::move(package), std::move(focusId), std::move(overrides));
        built.artifact = co_await writing;
    } catch (...) {
        built.writeFailure = std::current_exception();
        co_return built;
    }
    Package opened;
    try {
        auto reading = reader(built.artifact->file);
        opened = co_await reading;
    } catch (...) {
        built.readFailure = std::current_exception();
    }
    if (opened) {
        Reopened facts { opened->project.id, opened->sha256, {} };
        for (const ViewerCapture &each : opened->captures)
            facts.captureIds.append(each.capture.id);
        built.reopened = std::move(facts);
        auto releasing = opened->dispose();
        co_await releasing;
    }
    co_return built;
}

std::exception_ptr refusal(const char16_t *text)
{
    return std::make_exception_ptr(FormatException(QString::fromUtf16(text)));
}

} // namespace

QCoro::Task<> ViewerPreparedCaptureMove::dispose() const
{
    co_await sourceArtifact->dispose();
    co_await targetArtifact->dispose();
}

ViewerCaptureMoveService::ViewerCaptureMoveService(ViewerCaptureMovePlanner planner, Writer writer, Reader reader)
    : m_planner(std::move(planner))
    , m_writer(std::move(writer))
    , m_reader(std::move(reader))
{
    if (!m_writer) {
        m_writer = [](Package package, QString focusId, ViewerEditedPackageOverrides overrides) {
            return ViewerEditedPackageService().create(
                std::move(package), {}, std::move(focusId), std::move(overrides));
        };
    }
    if (!m_reader)
        m_reader = [](QString path) { return ZorvelViewerPackageReader().open(std::move(path)); };
}

QCoro::Task<std::shared_ptr<const ViewerPreparedCaptureMove>> ViewerCaptureMoveService::prepare(
    QStringList selectedCaptureIds, std::shared_ptr<const ViewerProjectPackage> source,
    std::shared_ptr<const ViewerProjectPackage> target) const
{
    // Taken before the first suspension, so the service need not outlive the call.
    const Writer writer = m_writer;
    const Reader reader = m_reader;
    ViewerCaptureMovePlan plan = m_planner.plan(selectedCaptureIds, *source, *target);

    // Both revisions are written at once, each read back as soon as it is written. Failures rank
    // as if done one after another: the source's write, the target's, then the source's check
    // and the target's. Whatever was built is disposed before a failure is passed on.
    QCoro::Task<Built> sourceBuilding
        = buildAndReopen(writer, reader, source, plan.sourceDraft.focusId, plan.sourceDraft.overrides());
    QCoro::Task<Built> targetBuilding
        = buildAndReopen(writer, reader, target, plan.targetDraft.focusId, plan.targetDraft.overrides());
    const Built sourceBuilt = co_await sourceBuilding;
    const Built targetBuilt = co_await targetBuilding;

    std::exception_ptr failure = sourceBuilt.writeFailure ? sourceBuilt.writeFailure : targetBuilt.writeFailure;
    if (!failure)
        failure = sourceBuilt.readFailure;
    if (!failure) {
        const Reopened &written = *sourceBuilt.reopened;
        if (written.projectId != source->project.id || written.sha256 != sourceBuilt.artifact->sha256
            || written.captureIds.size() != source->captures.size() - plan.connectedCaptureIds.size())
            failure = refusal(u"Izvorna revizija premika ni veljavna.");
    }
    if (!failure)
        failure = targetBuilt.readFailure;
    if (!failure) {
        const Reopened &written = *targetBuilt.reopened;
        const QSet<QString> ids(written.captureIds.cbegin(), written.captureIds.cend());
        if (written.projectId != target->project.id || written.sha256 != targetBuilt.artifact->sha256
            || !ids.contains(plan.connectedCaptureIds))
            failure = refusal(u"Ciljna revizija premika ni veljavna.");
    }
    if (failure) {
        if (sourceBuilt.artifact) {
            auto releasing = sourceBuilt.artifact->dispose();
            co_await releasing;
        }
        if (targetBuilt.artifact) {
            auto releasing = targetBuilt.artifact->dispose();
            co_await releasing;
        }
        std::rethrow_exception(failure);
    }
    Artifact sourceArtifact = sourceBuilt.artifact;
    Artifact targetArtifact = targetBuilt.artifact;
    co_return std::make_shared<const ViewerPreparedCaptureMove>(
        std::move(plan), std::move(sourceArtifact), std::move(targetArtifact));
}

QString ViewerCaptureMoveService::createRequestId()
{
    return viewerUuidV4();
}
