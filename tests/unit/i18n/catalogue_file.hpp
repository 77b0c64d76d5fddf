#pragma once
// The catalogue files as shipped, read with an independent JSON parser, and
// the parts of a text that are syntax rather than language.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "containers-plugin/i18n/i18n.hpp"

namespace i18n_test {

struct CatalogueEntry {
  std::string id;
  std::string translation;
};

inline std::filesystem::path i18nDir() { return std::filesystem::path(VC_SOURCE_DIR) / "containers-plugin/i18n"; }

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The entries in file order; anything but an array of {id, translation}
// records a failure.
inline std::vector<CatalogueEntry> readCatalogueFile(const std::string& locale) {
  const std::filesystem::path path = i18nDir() / "resources" / (locale + ".all.json");
  std::vector<CatalogueEntry> entries;
  auto doc = nlohmann::json::parse(readFile(path), nullptr, false);
  if (doc.is_discarded() || !doc.is_array()) {
    ADD_FAILURE() << path << " is not a JSON array";
    return entries;
  }
  for (const auto& entry : doc) {
    if (!entry.is_object() || !entry.contains("id") || !entry["id"].is_string() || !entry.contains("translation") ||
        !entry["translation"].is_string()) {
      ADD_FAILURE() << path << ": malformed entry " << entry.dump();
      continue;
    }
    entries.push_back({entry["id"].get<std::string>(), entry["translation"].get<std::string>()});
  }
  return entries;
}

inline std::vector<std::string> translatedLocales() {
  std::vector<std::string> locales;
  for (const std::string& locale : vc::i18n::kSupportedLocales) {
    if (locale != "en_US") locales.push_back(locale);
  }
  return locales;
}

// A text without what stays as in English whatever the language: command
// lines and the commands a sentence quotes ("kestrix vc ..."), and each
// {{.Name}} placeholder, which becomes `placeholder`.
inline std::string languageOnly(const std::string& text, const std::string& placeholder) {
  static const std::regex mark(R"(\{\{[^}]*\}\})");
  static const std::regex command(R"(kestrix vc [a-z-]+( [a-z][a-z-]*)?)");
  std::string kept;
  std::istringstream lines(std::regex_replace(text, mark, placeholder));
  for (std::string line; std::getline(lines, line);) {
    const std::size_t start = line.find_first_not_of(" \t");
    if (start != std::string::npos && line.compare(start, 11, "kestrix vc ") == 0) continue;
    kept += line + "\n";
  }
  return std::regex_replace(kept, command, " ");
}

}  // namespace i18n_test
