#pragma once

#include "src/ovrik/viewer_ovrik_bridge_exception.h"

#include <QString>
#include <nlohmann/json.hpp>

// "error" for the codes whose request cannot succeed in its present form (invalid_request,
// invalid_project, folder_limit, package_limit), "pending" for every other code.
QString ovrikReceiptStatus(const QString &code);

// The fields of a failure receipt, in their order: status, code, message.
nlohmann::ordered_json ovrikFailureReceipt(const ViewerOvrikBridgeException &failure);
