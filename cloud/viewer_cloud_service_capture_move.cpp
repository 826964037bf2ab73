/*
 * Publishes a capture move through a publisher made for the one call, whose account guard also
 * refuses once the service is destroyed or released.
 */
#include "cloud/viewer_cloud_capture_move.h"
#include "cloud/viewer_cloud_service.h"
#include "src/errors/viewer_failures.h"

#include <QPointer>

QCoro::Task<ViewerCloudCaptureMoveResult> ViewerCloudService::publishCaptureMove(ViewerCloudCaptureMoveRequest request)
{
    const QPointer<ViewerCloudService> self(this);
    ViewerAtomicCaptureMovePublisher publisher(
        QPointer<SupabaseViewerCloudTransport>(m_transport.get()), [self](const std::optional<QString> &ownerId) {
            if (!self || self->m_released)
                throw ViewerAccountRequiredException();
            return self->requireVerifiedAccount(ownerId);
        });
    QCoro::Task<ViewerCloudCaptureMoveResult> publishing = publisher.publishCaptureMove(std::move(request));
    // Awaited here rather than returned, because the publisher is a local that must outlive its
    // task.
    co_return co_await publishing;
}
