#pragma once
// A message catalogue of the source tree, for tests that compare output with
// the translation a language's catalogue holds.
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

namespace e2e {

// id -> translation of the catalogue of a locale ("de_DE").
inline std::map<std::string, std::string> sourceCatalogue(const std::string& locale) {
  std::ifstream in(std::string(VC_SOURCE_DIR) + "/containers-plugin/i18n/resources/" + locale + ".all.json");
  std::stringstream text;
  text << in.rdbuf();
  std::map<std::string, std::string> entries;
  for (const auto& entry : nlohmann::json::parse(text.str())) entries[entry["id"]] = entry["translation"];
  return entries;
}

}  // namespace e2e
