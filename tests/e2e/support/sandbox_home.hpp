#pragma once
// The stand-in service started for one test, with a throw-away HOME logged in
// to it: developer mode on an ephemeral plain HTTP port, or client
// certificates over HTTPS on port 8443 (the test then takes the lock port8443).
#include <memory>

#include "e2e/support/harness.hpp"
#include "sandbox/sandbox.hpp"

namespace e2e {

inline std::unique_ptr<vcsandbox::Sandbox> startSandbox(const TempHome& home, bool devMode) {
  vcsandbox::SandboxOptions o;
  o.tlsPort = devMode ? -1 : 8443;
  o.httpPort = devMode ? 0 : -1;
  auto sb = std::make_unique<vcsandbox::Sandbox>(o);
  sb->start();
  sb->layOutHome(home.path(), devMode);
  if (!devMode) sb->layOutCertDir(home.path());
  return sb;
}

}  // namespace e2e
