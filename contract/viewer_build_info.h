#pragma once

// The constants of this build.
namespace viewer_build_info {

inline constexpr const char *kApplicationId = "com.merovan.zorvel_viewer";
inline constexpr const char *kVersion = "0.9.31";
inline constexpr int kBuildNumber = 66;
inline constexpr const char *kReleaseChannel = "WORK";

} // namespace viewer_build_info
