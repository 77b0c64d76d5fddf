/*
 * Turns the environment variables KESTRIX_TRACE and VC_DEV into on or off by exact, case-sensitive
 * comparison; an unset variable counts as off.
 */
#include "containers-plugin/kit/switches.hpp"

#include <cstdlib>
#include <cstring>

namespace vc {

bool SwitchOn(const char* value) {
  if (value == nullptr) return false;
  static const char* const kOn[] = {"1", "t", "T", "TRUE", "true", "True"};
  for (const char* on : kOn) {
    if (std::strcmp(value, on) == 0) return true;
  }
  return false;
}

Switches ReadSwitches() { return {SwitchOn(std::getenv("KESTRIX_TRACE")), SwitchOn(std::getenv("VC_DEV"))}; }

}  // namespace vc
