#pragma once

#include "cloud/viewer_cloud_gateway.h"

#include <QObject>

#include <memory>

// Owns the release of the cloud gateway: when the application quits, when another gateway takes
// its place and when the holder goes away. The gateway's own release runs once however often it
// is asked for; failures are ignored.
class ViewerCloudLifetime : public QObject
{
    Q_OBJECT

public:
    explicit ViewerCloudLifetime(std::shared_ptr<ViewerCloudGateway> cloudService, QObject *parent = nullptr);
    ~ViewerCloudLifetime() override;

    const std::shared_ptr<ViewerCloudGateway> &cloudService() const { return m_cloudService; }
    // Releases the old gateway when `cloudService` is another instance.
    void setCloudService(std::shared_ptr<ViewerCloudGateway> cloudService);
    void release();

private:
    static void releaseGateway(const std::shared_ptr<ViewerCloudGateway> &gateway);

    std::shared_ptr<ViewerCloudGateway> m_cloudService;
};
