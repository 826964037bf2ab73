#include "src/structure/viewer_capture_move_service.h"

#include "contract/model_errors.h"
#include "src/package/package_reader.h"
#include "src/structure/viewer_uuid.h"

#include <exception>

namespace {

using Artifact = std::shared_ptr<const ViewerCloudRevisionArtifact>;
using Package = std::shared_ptr<const ViewerProjectPackage>;

// A revision read back, or why it could not be.
struct Reopened
{
    Package package;
    std::exception_ptr failure;
};

QCoro::Task<Reopened> reopen(QCoro::Task<Package> opening)
{
    Reopened result;
    try {
        result.package = co_await opening;
    } catch (...) {
        result.failure = std::current_exception();
    }
    co_return result;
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

    Artifact sourceArtifact;
    Artifact targetArtifact;
    std::exception_ptr failure;
    try {
        sourceArtifact = co_await writer(source, plan.sourceDraft.focusId, plan.sourceDraft.overrides());
        targetArtifact = co_await writer(target, plan.targetDraft.focusId, plan.targetDraft.overrides());

        // Both files are read back at once and judged source first; both are disposed in every case.
        QCoro::Task<Reopened> sourceReading = reopen(reader(sourceArtifact->file));
        QCoro::Task<Reopened> targetReading = reopen(reader(targetArtifact->file));
        const Reopened sourceRead = co_await sourceReading;
        const Reopened targetRead = co_await targetReading;

        std::exception_ptr verdict = sourceRead.failure;
        if (!verdict) {
            const ViewerProjectPackage &written = *sourceRead.package;
            if (written.project.id != source->project.id || written.sha256 != sourceArtifact->sha256
                || written.captures.size() != source->captures.size() - plan.connectedCaptureIds.size())
                verdict = refusal(u"Izvorna revizija premika ni veljavna.");
        }
        if (!verdict)
            verdict = targetRead.failure;
        if (!verdict) {
            const ViewerProjectPackage &written = *targetRead.package;
            QSet<QString> ids;
            for (const ViewerCapture &each : written.captures)
                ids.insert(each.capture.id);
            if (written.project.id != target->project.id || written.sha256 != targetArtifact->sha256
                || !ids.contains(plan.connectedCaptureIds))
                verdict = refusal(u"Ciljna revizija premika ni veljavna.");
        }
        if (sourceRead.package)
            co_await sourceRead.package->dispose();
        if (targetRead.package)
            co_await targetRead.package->dispose();
        if (verdict)
            std::rethrow_exception(verdict);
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
    co_return std::make_shared<const ViewerPreparedCaptureMove>(
        std::move(plan), std::move(sourceArtifact), std::move(targetArtifact));
}

QString ViewerCaptureMoveService::createRequestId()
{
    return viewerUuidV4();
}
