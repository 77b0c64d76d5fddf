// A catalogue in memory and the filling of its placeholders.
#include <nlohmann/json.hpp>

#include "containers-plugin/i18n/catalogue.hpp"

namespace vc::i18n {
namespace {

bool isNameChar(char c, bool first) {
  if (c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  return !first && c >= '0' && c <= '9';
}

// The inside of one action, blanks around it allowed: ".Name" gives Name.
bool fieldName(std::string_view action, std::string_view& name) {
  while (!action.empty() && action.front() == ' ') action.remove_prefix(1);
  while (!action.empty() && action.back() == ' ') action.remove_suffix(1);
  if (action.size() < 2 || action.front() != '.') return false;
  action.remove_prefix(1);
  for (std::size_t i = 0; i < action.size(); ++i) {
    if (!isNameChar(action[i], i == 0)) return false;
  }
  name = action;
  return true;
}

}  // namespace

kestrix::Result<Catalogue> Catalogue::Parse(const std::string& json) {
  Catalogue catalogue;
  nlohmann::json doc = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return {{}, kestrix::Error("the catalogue is not valid JSON")};
  if (!doc.is_array()) return {{}, kestrix::Error("the catalogue is not a JSON array")};
  catalogue.entries_.reserve(doc.size());
  for (auto& entry : doc) {
    auto id = entry.is_object() ? entry.find("id") : entry.end();
    auto translation = entry.is_object() ? entry.find("translation") : entry.end();
    if (!entry.is_object() || id == entry.end() || translation == entry.end() || !id->is_string() ||
        !translation->is_string()) {
      return {{}, kestrix::Error("a catalogue entry lacks a text \"id\" or \"translation\"")};
    }
    // An id listed twice keeps its first translation.
    catalogue.entries_.emplace(std::move(id->get_ref<std::string&>()),
                               std::move(translation->get_ref<std::string&>()));
  }
  return {std::move(catalogue), {}};
}

const std::string* Catalogue::Find(const std::string& id) const {
  auto it = entries_.find(id);
  return it == entries_.end() ? nullptr : &it->second;
}

kestrix::Result<std::string> Fill(const std::string& translation, const Values& values) {
  std::string out;
  out.reserve(translation.size() + 32);
  std::size_t pos = 0;
  for (;;) {
    std::size_t open = translation.find("{{", pos);
    if (open == std::string::npos) break;
    out.append(translation, pos, open - pos);
    std::size_t close = translation.find("}}", open + 2);
    if (close == std::string::npos) {
      return {{}, kestrix::Error("template: unclosed action in \"" + translation + "\"")};
    }
    std::string_view action(translation.data() + open + 2, close - open - 2);
    std::string_view name;
    if (!fieldName(action, name)) {
      return {{}, kestrix::Error("template: unsupported action \"{{" + std::string(action) + "}}\" in \"" +
                                 translation + "\"")};
    }
    auto value = values.find(std::string(name));
    out += value == values.end() ? "<no value>" : value->second;
    pos = close + 2;
  }
  out.append(translation, pos, std::string::npos);
  return {std::move(out), {}};
}

}  // namespace vc::i18n
