// A catalogue in memory and the filling of its placeholders.
#include <nlohmann/json.hpp>

#include <optional>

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

// Reads the array straight into the map: the catalogue is parsed on every
// start, and building a document tree first would double that cost.
class CatalogueReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit CatalogueReader(std::unordered_map<std::string, std::string>& entries) : entries_(entries) {}

  bool null() override { return fail(); }
  bool boolean(bool) override { return fail(); }
  bool number_integer(number_integer_t) override { return fail(); }
  bool number_unsigned(number_unsigned_t) override { return fail(); }
  bool number_float(number_float_t, const string_t&) override { return fail(); }
  bool binary(binary_t&) override { return fail(); }

  bool string(string_t& value) override {
    if (depth_ != 2 || member_ == nullptr) return fail();
    *member_ = std::move(value);
    member_ = nullptr;
    return true;
  }
  bool start_array(std::size_t) override {
    if (depth_ != 0) return fail();
    depth_ = 1;
    return true;
  }
  bool end_array() override {
    depth_ = 0;
    done_ = true;
    return true;
  }
  bool start_object(std::size_t) override {
    if (depth_ != 1) return fail();
    depth_ = 2;
    id_.reset();
    translation_.reset();
    return true;
  }
  bool key(string_t& name) override {
    if (name == "id") {
      member_ = &id_.emplace();
    } else if (name == "translation") {
      member_ = &translation_.emplace();
    } else {
      return fail();
    }
    return true;
  }
  bool end_object() override {
    if (!id_ || !translation_) {
      error = "a catalogue entry lacks a text \"id\" or \"translation\"";
      return false;
    }
    // An id listed twice keeps its first translation.
    entries_.emplace(std::move(*id_), std::move(*translation_));
    depth_ = 1;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error = std::string("the catalogue is not valid JSON: ") + e.what();
    return false;
  }

  bool done() const { return done_; }
  std::string error;

 private:
  bool fail() {
    error = "the catalogue is not an array of {\"id\": text, \"translation\": text} objects";
    return false;
  }

  std::unordered_map<std::string, std::string>& entries_;
  int depth_ = 0;
  bool done_ = false;
  std::optional<std::string> id_, translation_;
  std::string* member_ = nullptr;
};

}  // namespace

kestrix::Result<Catalogue> Catalogue::Parse(const std::string& json) {
  Catalogue catalogue;
  catalogue.entries_.reserve(512);
  CatalogueReader reader(catalogue.entries_);
  bool ok = nlohmann::json::sax_parse(json, &reader, nlohmann::json::input_format_t::json, /*strict=*/true);
  if (!ok || !reader.done()) {
    return {{}, kestrix::Error(reader.error.empty() ? "the catalogue is not a JSON array" : reader.error)};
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
