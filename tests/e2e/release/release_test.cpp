// What the released program says about itself and how it is built, read from the executable.
//
// --version: the plugin's name and version on the first line as before, then the commit and
// date of the build and the libcurl and OpenSSL the program runs with; --json the same facts
// as one object.
//
// Hardening: relocations read-only after start (RELRO) and all resolved at start (bind now), a
// stack canary, and the checked forms of the C library's calls, read as lintian reads them.
#include <gtest/gtest.h>

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/support/harness.hpp"

namespace {

std::vector<std::string> versionLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The commit the tree under test is at, as the build reads it; "unknown" outside a checkout.
std::string expectedCommit() {
  e2e::TempHome home;
  auto top = e2e::runProcess("/usr/bin/git", {"-C", VC_SOURCE_DIR, "rev-parse", "--show-toplevel", "HEAD"}, home.env());
  if (top.status != 0) return "unknown";
  auto lines = versionLines(top.out);
  if (lines.size() != 2 || std::filesystem::canonical(lines[0]) != std::filesystem::canonical(VC_SOURCE_DIR))
    return "unknown";
  return lines[1];
}

const std::string kLibcurl = curl_version_info(CURLVERSION_NOW)->version;
const std::string kOpenssl = OpenSSL_version(OPENSSL_VERSION_STRING);
const std::regex kIsoTime(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");

TEST(VersionReport, NamesTheBuildAndTheLibrariesAfterTheFirstLine) {
  e2e::TempHome home;  // no endpoint, no login
  auto r = home.run({"--version"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const auto lines = versionLines(r.out);
  ASSERT_EQ(lines.size(), 5u) << r.out;
  EXPECT_EQ(lines[0], "Vorlan-Containers 1.0.0");
  EXPECT_EQ(lines[1], "Commit: " + expectedCommit());
  ASSERT_EQ(lines[2].rfind("Build date: ", 0), 0u) << lines[2];
  EXPECT_TRUE(std::regex_match(lines[2].substr(12), kIsoTime)) << lines[2];
  EXPECT_EQ(lines[3], "libcurl: " + kLibcurl);
  EXPECT_EQ(lines[4], "OpenSSL: " + kOpenssl);
  EXPECT_TRUE(std::regex_match(kLibcurl, std::regex(R"(\d+\.\d+\.\d+.*)"))) << kLibcurl;
  EXPECT_TRUE(std::regex_match(kOpenssl, std::regex(R"(\d+\.\d+\.\d+.*)"))) << kOpenssl;
}

TEST(VersionReport, JsonIsOneObjectOfTheSameFactsInEveryLanguage) {
  e2e::TempHome home;
  auto text = home.run({"--version"});
  ASSERT_EQ(text.status, 0);
  const auto lines = versionLines(text.out);
  ASSERT_EQ(lines.size(), 5u) << text.out;
  auto value = [](const std::string& line) { return line.substr(line.find(": ") + 2); };

  struct Case {
    std::vector<std::string> words;
    std::string lang;
  } cases[] = {
      {{"--version", "--json"}, "C"},
      {{"--version", "-json"}, "C"},
      {{"--version", "extra", "--json=true"}, "C"},
      {{"--version", "--json"}, "de_DE.UTF-8"},
      {{"--version", "--json"}, "zh_CN.UTF-8"},
  };
  for (const auto& c : cases) {
    auto r = home.run(c.words, {{"LANG", c.lang}});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(r.out.back(), '\n');
    const auto doc = nlohmann::ordered_json::parse(r.out);
    ASSERT_TRUE(doc.is_object()) << r.out;
    std::vector<std::string> keys;
    for (const auto& item : doc.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "version", "commit", "buildDate", "libcurl", "openssl"}));
    EXPECT_EQ(doc["name"], "Vorlan-Containers");
    EXPECT_EQ(doc["version"], "1.0.0");
    EXPECT_EQ(doc["commit"], value(lines[1]));
    EXPECT_EQ(doc["buildDate"], value(lines[2]));
    EXPECT_EQ(doc["libcurl"], kLibcurl);
    EXPECT_EQ(doc["openssl"], kOpenssl);
  }
}

TEST(VersionReport, LabelsAreInTheUsersLanguageAndJsonFalseIsText) {
  e2e::TempHome home;
  auto english = versionLines(home.run({"--version"}).out);
  ASSERT_EQ(english.size(), 5u);
  auto r = home.run({"--version", "--json=false"}, {{"LANG", "de_DE.UTF-8"}});
  ASSERT_EQ(r.status, 0);
  const auto lines = versionLines(r.out);
  ASSERT_EQ(lines.size(), 5u) << r.out;
  EXPECT_EQ(lines[0], "Vorlan-Containers 1.0.0");
  EXPECT_EQ(lines[1], english[1]);  // "Commit" is the German word too
  EXPECT_EQ(lines[2], "Build-Datum: " + english[2].substr(12));
  EXPECT_EQ(lines[3], english[3]);
  EXPECT_EQ(lines[4], english[4]);
}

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
  if (VC_FORTIFIED) {
    EXPECT_NE(symbols.find("_chk@"), std::string::npos) << "no fortified call";
  }
}

}  // namespace
