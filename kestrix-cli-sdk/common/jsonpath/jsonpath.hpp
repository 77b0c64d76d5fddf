#pragma once
// Path expressions over a JSON document: "a.b", "a[2].c", "list.*.name".
// Segments are split at "."; a number is an index, "*" is skipped, a name may
// carry one bracket part with an index or "*". The empty path is the whole
// document.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kestrix-cli-sdk/common/error/error.hpp"

namespace kestrix::jsonpath {

inline constexpr const char* kInvalidPath = "invalid path";
inline constexpr const char* kTypeNotMatched = "path type not matched";
inline constexpr const char* kNotFound = "path not found";  // Code::PathNotFound

struct Token {
  enum class Kind { Key, Index, SelectAll };
  Kind kind = Kind::Key;
  std::string key;
  long long index = 0;
};

Result<std::vector<Token>> Parse(const std::string& path);

// A key applied to a list is applied to every element; the non-null results
// form a new list.
Result<nlohmann::json> Get(const nlohmann::json& doc, const std::string& path);

// Replaces or adds the last step's value; nothing is created on the way.
Error Set(nlohmann::json& doc, const std::string& path, const nlohmann::json& value);

}  // namespace kestrix::jsonpath
