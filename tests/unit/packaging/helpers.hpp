#pragma once
// Small process and file helpers for the packaging tests.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "containers-plugin/i18n/i18n.hpp"
#include "containers-plugin/core/command_table.hpp"
#include "containers-plugin/core/kx_catalogue.hpp"
#include "containers-plugin/core/complete_names.hpp"
#include "packaging/docs.hpp"

namespace packaging_test {

namespace fs = std::filesystem;

struct Run {
  int status = -1;
  std::string out;  // standard output and standard error together
};

// Runs a shell command line made only of fixed text and quoted paths.
inline Run run(const std::string& command) {
  Run r;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

inline std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

inline bool have(const std::string& program) { return run("command -v " + quote(program) + " >/dev/null").status == 0; }

inline std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void writeFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "vc-packaging.XXXXXX").string();
    if (char* made = ::mkdtemp(pattern.data())) path_ = made;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

class English : public vc::i18n::Detector {
 public:
  std::string DetectLocale() const override { return "en-US"; }
  std::string DetectLanguage() const override { return "en"; }
};

// The catalogue as the build-time writer sees it.
inline kestrix::plugin::PluginMetadata englishMetadata() {
  vc::i18n::Init("en_US", English());
  return vc::BuildMetadata();
}

// Our options beyond the usage texts, as the build-time writer reads them.
inline vc::docs::AddedOptions tableAddedOptions() {
  vc::docs::AddedOptions added;
  for (const auto& row : vc::CommandTable())
    if (row.addedOptions != nullptr) added[std::string(row.name)] = row.addedOptions;
  return added;
}

// Where a word is a file, as the build-time writer reads it.
inline vc::docs::FileWords tableFileWords() {
  vc::docs::FileWords files;
  const auto words = vc::FileTakingWords();
  for (const auto& [command, option] : words.options) files.options[command].push_back(option);
  files.commands = words.commands;
  return files;
}

}  // namespace packaging_test
