#pragma once

namespace viewer_cloud_http {

// True for a 2xx status.
inline bool isSuccess(int status)
{
    return status >= 200 && status < 300;
}

} // namespace viewer_cloud_http
