#pragma once

#include "update/viewer_update_models.h"
#include "update/viewer_update_site_policy.h"

#include <nlohmann/json.hpp>

// Reads a decoded update manifest against the running build: `upToDate`, `updateAvailable` with
// the offered update, or `unavailable` when any rule of the manifest fails.
ViewerUpdateCheckResult parseViewerUpdateManifest(const nlohmann::ordered_json &manifest, const QString &channel,
    const ViewerInstalledVersion &installed, const ViewerUpdateSitePolicy &policy, const QDateTime &checkTime);
