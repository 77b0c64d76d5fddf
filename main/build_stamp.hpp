#pragma once
// The build stamp of this program (commit and build time), written into one small generated
// source at every build, so that a new commit rebuilds that file alone.
#include "containers-plugin/core/version.hpp"

namespace vc {

BuildStamp ThisBuild();

}  // namespace vc
