#pragma once

#include "src/settings/viewer_settings.h"

namespace settings_test {

inline const ViewerSettings kDefaults = ViewerSettings::defaults();

} // namespace settings_test
