/*
 * Turns environment files into KEY=VALUE entries and joins them with the values typed on the
 * command line. ParseEnvFile splits a file into lines, addLine appends at most one entry for each,
 * and checkLast then tests the newest entry for UTF-8, so the two must run in that order.
 * readKVStrings does this file by file and puts the typed values last, unchecked; CheckEnvValues
 * is the separate test for those.
 */
#include "containers-plugin/commands/groups/env_file.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "containers-plugin/i18n/i18n.hpp"
#include "kestrix-cli-sdk/common/utf8/utf8.hpp"

namespace vc {

using kestrix::Error;

namespace {

constexpr const char* kWhiteSpaces = " \t";

// Strips blanks and tabs on the left only, since blanks at the end of a line may belong to a
// value.
std::string trimLeft(const std::string& s) {
  std::size_t from = s.find_first_not_of(kWhiteSpaces);
  return from == std::string::npos ? std::string() : s.substr(from);
}

// All kinds of white space, as a bare name may carry them around it.
std::string trimSpace(const std::string& s) {
  // The range from '\t' to '\r' takes in tab, line feed, vertical tab, form feed and carriage
  // return.
  auto space = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  std::size_t from = 0;
  std::size_t to = s.size();
  while (from < to && space(static_cast<unsigned char>(s[from]))) ++from;
  while (to > from && space(static_cast<unsigned char>(s[to - 1]))) --to;
  return s.substr(from, to - from);
}

// unique_ptr calls this only for a non-null pointer, so a failed fopen never reaches fclose.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// One line's entry; false with err set when the line is refused.
bool addLine(std::string line, const EnvLookup& lookup, std::vector<std::string>& out, kestrix::Error& err) {
  line = trimLeft(line);
  // Empty lines and comments succeed without adding an entry.
  if (line.empty() || line[0] == '#') return true;
  std::size_t eq = line.find('=');
  std::string name = trimLeft(line.substr(0, eq));
  // Only the left side has been trimmed, so "KEY =1" is refused for the blank before the '='.
  if (name.find_first_of(kWhiteSpaces) != std::string::npos) {
    err = kestrix::Error("poorly formatted environment: variable '" + name + "' has white spaces");
    return false;
  }
  if (eq != std::string::npos) {
    // The value stands exactly as written: quotes, blanks and further '=' are data.
    out.push_back(name + "=" + line.substr(eq + 1));
    return true;
  }
  std::string bare = trimSpace(line);
  // An unset variable gives "NAME=", the same entry as one set to nothing.
  out.push_back(bare + "=" + lookup(bare).value_or(""));
  return true;
}

// The line just read (if it gave an entry) as UTF-8 text, or why not; a bare
// name's value from the environment counts as part of its line.
Error checkLast(const std::vector<std::string>& entries, const std::string& path, std::size_t lineNo) {
  // A line without an entry leaves an earlier one at the back; that one has passed already, so
  // testing it again changes nothing.
  if (entries.empty() || kestrix::utf8::IsValid(entries.back())) return {};
  return Error(T("Line {{.Line}} of the environment file {{.File}} is not UTF-8 text. Save the file as UTF-8 and try "
                 "again.",
                 {{"Line", std::to_string(lineNo)}, {"File", path}}),
               Error::Code::InvalidText);
}

}  // namespace

std::optional<std::string> processEnv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  // Null means unset, while a variable set to nothing comes back as an empty string.
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

kestrix::Result<std::vector<std::string>> ParseEnvFile(const std::string& path, const EnvLookup& lookup) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    return {{}, kestrix::Error("open " + path + ": " + std::strerror(errno))};
  }
  std::vector<std::string> out;
  kestrix::Error err;
  // Kept outside the read loop because a line may run across two or more buffers.
  std::string line;
  std::size_t lineNo = 1;
  char buf[8192];
  for (;;) {
    std::size_t n = std::fread(buf, 1, sizeof buf, file.get());
    for (std::size_t i = 0; i < n; ++i) {
      if (buf[i] != '\n') {
        line += buf[i];
        // Without its line feed a line may still reach the limit exactly at
        // the end of the file; one byte more can never fit.
        if (line.size() > kEnvLineLimit) {
          return {{},
                  kestrix::Error(path + ": line " + std::to_string(lineNo) + " is longer than " +
                                 std::to_string(kEnvLineLimit) + " bytes")};
        }
        continue;
      }
      // The line feed counts towards the limit: 65535 bytes and a line feed fit, 65536 and a line
      // feed do not.
      if (line.size() + 1 > kEnvLineLimit) {
        return {{},
                kestrix::Error(path + ": line " + std::to_string(lineNo) + " is longer than " +
                               std::to_string(kEnvLineLimit) + " bytes")};
      }
      // One carriage return is dropped, so files with CRLF line ends give the same values; it has
      // already counted towards the length.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!addLine(line, lookup, out, err)) return {{}, err};
      if (Error bad = checkLast(out, path, lineNo)) return {{}, bad};
      line.clear();
      ++lineNo;
    }
    // A short read means the end of the file or an error, and ferror tells which. On an error the
    // entries read so far go back along with it.
    if (n < sizeof buf) {
      if (std::ferror(file.get())) {
        return {out, kestrix::Error("read " + path + ": " + std::strerror(errno))};
      }
      break;
    }
  }
  // The last line may lack a line feed; its length was checked byte by byte above.
  if (!line.empty() && !addLine(line, lookup, out, err)) return {{}, err};
  if (Error bad = checkLast(out, path, lineNo)) return {{}, bad};
  return {out, {}};
}

kestrix::Result<std::vector<std::string>> readKVStrings(const std::vector<std::string>& files,
                                                        const std::vector<std::string>& overrides,
                                                        const EnvLookup& lookup) {
  // Duplicate names are kept, in order; nothing here removes the earlier one.
  std::vector<std::string> merged;
  for (const auto& path : files) {
    auto parsed = ParseEnvFile(path, lookup);
    if (parsed.err) return {{}, parsed.err};
    merged.insert(merged.end(), parsed.value.begin(), parsed.value.end());
  }
  merged.insert(merged.end(), overrides.begin(), overrides.end());
  return {merged, {}};
}

Error CheckEnvValues(const std::vector<std::string>& values) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (kestrix::utf8::IsValid(values[i])) continue;
    // Values are numbered from 1 for the reader, so index 0 is reported as value 1.
    return Error(T("Environment value {{.Number}} on the command line is not UTF-8 text. Correct it and try again.",
                   {{"Number", std::to_string(i + 1)}}),
                 Error::Code::InvalidText);
  }
  return {};
}

}  // namespace vc
