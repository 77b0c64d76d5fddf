// One source of truth for the ids: every literal the plugin's code hands to
// T must be in the English catalogue, which the other nine mirror.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "id_scanner.hpp"

namespace i18n_test {
namespace {

namespace fs = std::filesystem;

// Binary mode hands the bytes over as they are on disk, line ends included. A path that cannot be
// opened reads as an empty text, which for the catalogue makes the JSON parse throw.
std::string readSource(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::set<std::string> englishIds() {
  auto doc =
      nlohmann::json::parse(readSource(fs::path(VC_SOURCE_DIR) / "containers-plugin/i18n/resources/en_US.all.json"));
  std::set<std::string> ids;
  // at and get throw when an entry has no id or one that is not a text, so a malformed catalogue
  // fails the test instead of quietly shrinking the set of known ids.
  for (const auto& entry : doc) ids.insert(entry.at("id").get<std::string>());
  return ids;
}

TEST(SourceScan, EveryIdPassedToTInThePluginIsInTheEnglishCatalogue) {
  const std::set<std::string> known = englishIds();
  const fs::path root = fs::path(VC_SOURCE_DIR) / "containers-plugin";
  ASSERT_TRUE(fs::is_directory(root)) << root;

  // Misses are gathered over the whole tree and reported by one expectation at the end, so a
  // single run lists every text to add instead of stopping at the first.
  std::string missing;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const auto ext = entry.path().extension();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp" && ext != ".h" && ext != ".cc")) continue;
    for (const FoundId& found : ScanIds(readSource(entry.path()))) {
      if (known.count(found.id) == 0) {
        missing += "  " + (fs::path("containers-plugin") / entry.path().lexically_relative(root)).string() + ":" +
                   std::to_string(found.line) + ": " + Escaped(found.id) + "\n";
      }
    }
  }
  EXPECT_TRUE(missing.empty()) << "These texts are passed to T but the catalogues lack them; add each to all ten "
                                  "files in containers-plugin/i18n/resources/ (or fix the text to match the "
                                  "catalogue):\n"
                               << missing;
}

}  // namespace
}  // namespace i18n_test
