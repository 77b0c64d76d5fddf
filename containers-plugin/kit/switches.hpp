#pragma once
// The two environment switches, read once at start and handed to the
// plugin object, which passes them on in the env.
namespace vc {

struct Switches {
  bool debug = false;    // KESTRIX_TRACE: request and response details on standard output
  bool devMode = false;  // VC_DEV: the service's own address and token headers
};

// "1", "t", "T", "TRUE", "true", "True" are on; anything else is off.
bool SwitchOn(const char* value);

// KESTRIX_TRACE and VC_DEV as the process was started with them.
Switches ReadSwitches();

}  // namespace vc
