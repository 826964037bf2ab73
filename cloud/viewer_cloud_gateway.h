#pragma once

#include <qcorotask.h>

// How the page, the application root and the Ovrik bridge reach the cloud. Its only
// implementation is the cloud service; the viewer runs on local files when there is none.
class ViewerCloudGateway
{
public:
    virtual ~ViewerCloudGateway() = default;

    // Releases the service and everything it holds; only the first call does anything.
    virtual QCoro::Task<> dispose() = 0;
};
