/*
 * Builds the dotted version text and the namespace-qualified command names from the plugin
 * records.
 */
#include "kestrix-cli-sdk/plugin/models.hpp"

#include <cctype>

namespace kestrix::plugin {
namespace {

std::string trimSpace(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

}  // namespace

std::string VersionType::String() const {
  return std::to_string(Major) + "." + std::to_string(Minor) + "." + std::to_string(Build);
}

// Trimming drops the joining blank when Namespace is empty: "" and "push" give "push", not "
// push".
std::string Command::FullName() const { return trimSpace(Namespace + " " + Name); }

// The full name comes first; a non-empty alias follows, under the same namespace.
std::vector<std::string> Command::FullNames() const {
  std::vector<std::string> names{FullName()};
  if (!Alias.empty()) names.push_back(trimSpace(Namespace + " " + Alias));
  return names;
}

}  // namespace kestrix::plugin
