#pragma once

// The update site's two requests: the manifest, and the installer streamed into a partial file.
// Each opens its own client with redirects off and never ignores a TLS error; the limits are the
// given timings.

#include "update/viewer_update_models.h"
#include "update/viewer_update_site_policy.h"

#include <nlohmann/json.hpp>
#include <qcorotask.h>

#include <functional>

inline constexpr qint64 kViewerUpdateManifestLimit = 65536;

// The decoded manifest object. Throws ViewerUpdateException with the loader's messages, or the
// transport's ViewerTimeoutException / ViewerNetworkException.
QCoro::Task<nlohmann::ordered_json> loadViewerUpdateManifest(
    QUrl url, ViewerUpdateSitePolicy policy, ViewerUpdateTimings timings);

// Streams `url` into `partFile` (created new, mode 0600): every chunk is checked against `length`
// before it is written, a running SHA-256 covers the written bytes, and the file is flushed to disk
// and its length checked before this returns. Leaves the partial file for the caller to remove on
// failure.
QCoro::Task<> streamViewerUpdateInstaller(QUrl url, QString partFile, qint64 length, QString sha256,
    ViewerUpdateTimings timings, std::function<void(ViewerUpdateDownloadProgress)> onProgress);
