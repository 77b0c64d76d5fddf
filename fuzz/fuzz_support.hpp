#pragma once
// What the fuzz targets share: a check that holds in release builds too, and
// a private scratch folder for the parsers that read files.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace fuzz {

// The corpus file being replayed, named when a check fails; libFuzzer names
// its inputs itself.
inline const char* currentInput = nullptr;

[[noreturn]] inline void violated(const char* file, int line, const char* what) {
  std::fprintf(stderr, "%s:%d: property violated: %s\n", file, line, what);
  if (currentInput != nullptr) std::fprintf(stderr, "input: %s\n", currentInput);
  std::abort();
}

// One folder per process under TMPDIR (else /tmp), readable by its owner
// only, removed when the process ends normally. The path is kept in a plain
// array so that it outlives every destructor the exit handler runs after.
inline const char* scratchDir() {
  static char dir[4096];
  if (dir[0] == '\0') {
    const char* base = std::getenv("TMPDIR");
    const std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vc-fuzz-XXXXXX";
    if (pattern.size() >= sizeof dir) violated(__FILE__, __LINE__, "TMPDIR is too long");
    pattern.copy(dir, pattern.size());
    if (::mkdtemp(dir) == nullptr) violated(__FILE__, __LINE__, "no scratch folder could be made");
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    });
  }
  return dir;
}

// HOME points at the scratch folder, so that nothing a target reaches can
// read or write the real home's configuration.
inline void usePrivateHome() {
  static const bool done = [] { return ::setenv("HOME", scratchDir(), 1) == 0; }();
  if (!done) violated(__FILE__, __LINE__, "HOME could not be set");
}

// Replaces the named file in the scratch folder with bytes; returns its path.
inline std::string writeScratch(const std::string& name, std::string_view bytes) {
  const std::string path = std::string(scratchDir()) + "/" + name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) violated(__FILE__, __LINE__, "the scratch file could not be written");
  return path;
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace fuzz

#define FUZZ_CHECK(cond) ((cond) ? (void)0 : ::fuzz::violated(__FILE__, __LINE__, #cond))
