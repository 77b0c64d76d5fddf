#pragma once
// Key lookup in configuration files that other tools also write. Those tools
// match keys regardless of letter case, so a lookup prefers the exact key and
// otherwise takes the first key that differs only in case; a write keeps the
// spelling the file already uses. Internal to kestrix/configuration.
#include <string>

#include <nlohmann/json.hpp>

namespace kestrix::configuration::json_keys {

using ojson = nlohmann::ordered_json;

inline bool EqualFold(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

inline const ojson* Find(const ojson& obj, const std::string& key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  if (it != obj.end()) return &*it;
  for (auto i = obj.begin(); i != obj.end(); ++i) {
    if (EqualFold(i.key(), key)) return &i.value();
  }
  return nullptr;
}

inline ojson& Slot(ojson& obj, const std::string& key) {
  if (!obj.is_object()) obj = ojson::object();
  auto it = obj.find(key);
  if (it != obj.end()) return *it;
  for (auto i = obj.begin(); i != obj.end(); ++i) {
    if (EqualFold(i.key(), key)) return i.value();
  }
  return obj[key];
}

inline void Erase(ojson& obj, const std::string& key) {
  if (!obj.is_object()) return;
  for (auto i = obj.begin(); i != obj.end(); ++i) {
    if (EqualFold(i.key(), key)) {
      obj.erase(i.key());
      return;
    }
  }
}

}  // namespace kestrix::configuration::json_keys
