/*
 * Starts the disposal of a gateway on quit, replacement or destruction, without making the caller
 * wait for its end. All three ways meet in releaseGateway().
 */
#include "src/workspace/viewer_cloud_lifetime.h"

#include <QCoreApplication>

namespace {

// Takes the pointer by value, so the coroutine's frame owns a share: setCloudService() overwrites
// its own pointer right after the call, while the disposal may still be waiting. The call stands
// inside the try block, so a direct throw is swallowed too.
QCoro::Task<> disposeIgnoringFailures(std::shared_ptr<ViewerCloudGateway> gateway)
{
    try {
        auto disposing = gateway->dispose();
        co_await disposing;
    } catch (...) {
    }
}

} // namespace

ViewerCloudLifetime::ViewerCloudLifetime(std::shared_ptr<ViewerCloudGateway> cloudService, QObject *parent)
    : QObject(parent), m_cloudService(std::move(cloudService))
{
    // There may be no application object, and then the destructor and setCloudService() remain as
    // triggers.
    if (QCoreApplication *application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, &ViewerCloudLifetime::release);
}

ViewerCloudLifetime::~ViewerCloudLifetime()
{
    release();
}

void ViewerCloudLifetime::setCloudService(std::shared_ptr<ViewerCloudGateway> cloudService)
{
    if (cloudService == m_cloudService)
        return;
    releaseGateway(m_cloudService);
    m_cloudService = std::move(cloudService);
}

void ViewerCloudLifetime::release()
{
    releaseGateway(m_cloudService);
}

void ViewerCloudLifetime::releaseGateway(const std::shared_ptr<ViewerCloudGateway> &gateway)
{
    if (gateway)
        disposeIgnoringFailures(gateway); // runs to its first wait now; the task keeps the gateway
}
