// The program is built with the distribution's hardening: relocations read-only after start
// (RELRO) and all resolved at start (bind now), a stack canary, and the checked forms of the C
// library's calls. Read from the executable itself, as lintian reads a package.
#include <gtest/gtest.h>

#include <string>

#include "e2e/support/harness.hpp"

namespace {

std::string readelf(const std::string& option) {
  e2e::TempHome home;
  auto r = e2e::runProcess("/usr/bin/readelf", {"-W", option, e2e::pluginPath()}, home.env());
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

TEST(Hardening, TheProgramCarriesTheDistributionsHardening) {
  if (!VC_HARDENED) GTEST_SKIP() << "built with VC_HARDENING=OFF";
  const std::string segments = readelf("--program-headers");
  EXPECT_NE(segments.find("GNU_RELRO"), std::string::npos) << segments;
  const std::string dynamic = readelf("--dynamic");
  EXPECT_TRUE(dynamic.find("(BIND_NOW)") != std::string::npos ||
              (dynamic.find("(FLAGS_1)") != std::string::npos && dynamic.find(" NOW") != std::string::npos))
      << dynamic;
  const std::string symbols = readelf("--dyn-syms");
  EXPECT_NE(symbols.find("__stack_chk_fail"), std::string::npos) << "no stack canary";
  // A fortified build calls the checked forms (__memcpy_chk, __snprintf_chk, ...) wherever the
  // compiler knows a buffer's size; the plugin and libcurl have such calls.
  if (VC_FORTIFIED) EXPECT_NE(symbols.find("_chk@"), std::string::npos) << "no fortified call";
}

}  // namespace
