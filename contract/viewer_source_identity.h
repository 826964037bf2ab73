#pragma once

// The source revision this build was made from and whether it is a release identity; generated at
// configure time into one source file, so that a new commit recompiles that file only.

namespace viewer_build_info {

// 40 lower-case hexadecimal digits; zeros when the revision is unknown.
const char *sourceCommit();
bool releaseIdentity();

} // namespace viewer_build_info
