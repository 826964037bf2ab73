#include "src/structure/viewer_capture_move_service.h"

#include "contract/model_errors.h"
#include "src/package/package_reader.h"
#include "src/structure/viewer_uuid.h"

#include <exception>

namespace {

using Artifact = std::shared_ptr<const ViewerCloudRevisionArtifact>;
using Package = std::shared_ptr<const ViewerProjectPackage>;

// Opens the written revision, disposes it in every case, and refuses with `refusal` unless `matches`.
QCoro::Task<> verifyWritten(ViewerCaptureMoveService::Reader reader, QString path,
                            std::function<bool(const ViewerProjectPackage &)> matches, const char16_t *refusal)
{
    const Package reopened = co_await reader(path);
    bool accepted = false;
    std::exception_ptr failure;
    try {
        accepted = matches(*reopened);
    } catch (...) {
        failure = std::current_exception();
    }
    co_await reopened->dispose();
    if (failure)
        std::rethrow_exception(failure);
    if (!accepted)
        throw FormatException(QString::fromUtf16(refusal));
}

} // namespace

QCoro::Task<> ViewerPreparedCaptureMove::dispose() const
{
    co_await sourceArtifact->dispose();
    co_await targetArtifact->dispose();
}

ViewerCaptureMoveService::ViewerCaptureMoveService(ViewerCaptureMovePlanner planner, Writer writer, Reader reader)
    : m_planner(std::move(planner)), m_writer(std::move(writer)), m_reader(std::move(reader))
{
    if (!m_writer) {
        m_writer = [](Package package, QString focusId, ViewerEditedPackageOverrides overrides) {
            return ViewerEditedPackageService().create(std::move(package), {}, std::move(focusId),
                                                       std::move(overrides));
        };
    }
    if (!m_reader)
        m_reader = [](QString path) { return ZorvelViewerPackageReader().open(std::move(path)); };
}

QCoro::Task<std::shared_ptr<const ViewerPreparedCaptureMove>>
ViewerCaptureMoveService::prepare(QStringList selectedCaptureIds, std::shared_ptr<const ViewerProjectPackage> source,
                                  std::shared_ptr<const ViewerProjectPackage> target) const
{
    // Taken before the first suspension, so the service need not outlive the call.
    const Writer writer = m_writer;
    const Reader reader = m_reader;
    ViewerCaptureMovePlan plan = m_planner.plan(selectedCaptureIds, *source, *target);

    Artifact sourceArtifact;
    Artifact targetArtifact;
    std::exception_ptr failure;
    try {
        sourceArtifact = co_await writer(source, plan.sourceDraft.focusId, plan.sourceDraft.overrides());
        targetArtifact = co_await writer(target, plan.targetDraft.focusId, plan.targetDraft.overrides());

        const qsizetype remaining = source->captures.size() - plan.connectedCaptureIds.size();
        co_await verifyWritten(
            reader, sourceArtifact->file,
            [&](const ViewerProjectPackage &written) {
                return written.project.id == source->project.id && written.sha256 == sourceArtifact->sha256
                    && written.captures.size() == remaining;
            },
            u"Izvorna revizija premika ni veljavna.");
        co_await verifyWritten(
            reader, targetArtifact->file,
            [&](const ViewerProjectPackage &written) {
                QSet<QString> ids;
                for (const ViewerCapture &each : written.captures)
                    ids.insert(each.capture.id);
                return written.project.id == target->project.id && written.sha256 == targetArtifact->sha256
                    && ids.contains(plan.connectedCaptureIds);
            },
            u"Ciljna revizija premika ni veljavna.");
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (sourceArtifact)
            co_await sourceArtifact->dispose();
        if (targetArtifact)
            co_await targetArtifact->dispose();
        std::rethrow_exception(failure);
    }
    co_return std::make_shared<const ViewerPreparedCaptureMove>(std::move(plan), std::move(sourceArtifact),
                                                                std::move(targetArtifact));
}

QString ViewerCaptureMoveService::createRequestId()
{
    return viewerUuidV4();
}
