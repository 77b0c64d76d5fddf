#include "containers-plugin/json_list_reader.hpp"

#include <strings.h>

#include <limits>
#include <nlohmann/json.hpp>

namespace vc::jsonlist {

namespace {

bool sameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

void reset(const Field& f, void* record) {
  switch (f.kind) {
    case Kind::Text:
      static_cast<std::string*>(f.at(record))->clear();
      break;
    case Kind::Integer:
      *static_cast<std::int64_t*>(f.at(record)) = 0;
      break;
    case Kind::Texts:
      static_cast<std::vector<std::string>*>(f.at(record))->clear();
      break;
    case Kind::Integers:
      static_cast<std::vector<std::int64_t>*>(f.at(record))->clear();
      break;
    case Kind::Object:
      for (const Field& c : f.children) reset(c, record);
      break;
  }
}

using Json = nlohmann::json;

class Reader : public nlohmann::json_sax<Json> {
 public:
  Reader(const std::vector<Field>& fields, const std::function<void*()>& newRecord)
      : fields_(fields), newRecord_(newRecord) {}

  bool null() override { return scalar(nullptr, nullptr, nullptr); }
  bool boolean(bool) override { return scalar(nullptr, nullptr, nullptr); }
  bool number_integer(number_integer_t v) override {
    std::int64_t n = v;
    return scalar(&n, nullptr, nullptr);
  }
  bool number_unsigned(number_unsigned_t v) override {
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return scalar(nullptr, nullptr, nullptr);
    }
    std::int64_t n = static_cast<std::int64_t>(v);
    return scalar(&n, nullptr, nullptr);
  }
  bool number_float(number_float_t, const string_t&) override { return scalar(nullptr, nullptr, nullptr); }
  bool string(string_t& v) override { return scalar(nullptr, &v, nullptr); }
  bool binary(binary_t&) override { return scalar(nullptr, nullptr, nullptr); }

  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    if (skip_ > 0) return true;
    Frame& f = frames_.back();
    pending_ = nullptr;
    // Exact names first, then the first case-insensitive name in byte order.
    for (std::size_t i = 0; i < f.fields->size(); ++i) {
      const Field& field = (*f.fields)[i];
      if (k != field.name) continue;
      f.match[i] = {2, {}};
      return choose(field, f.record);
    }
    for (std::size_t i = 0; i < f.fields->size(); ++i) {
      const Field& field = (*f.fields)[i];
      Match& m = f.match[i];
      if (m.rank == 2 || !sameIgnoringCase(k, field.name)) continue;
      if (m.rank == 1 && k > m.name) continue;
      m = {1, k};
      return choose(field, f.record);
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  bool sawList() const { return sawList_; }

 private:
  struct Match {
    int rank = 0;  // 0 none, 1 case-insensitive, 2 exact
    std::string name;
  };
  struct Frame {
    enum { List, Record, Array } type;
    const std::vector<Field>* fields = nullptr;  // Record
    std::vector<Match> match;                    // Record
    const Field* array = nullptr;                // Array
    void* record = nullptr;
  };

  bool choose(const Field& field, void* record) {
    reset(field, record);
    pending_ = &field;
    return true;
  }

  // A value that is not a container: n for an integer, s for a string, else neither.
  bool scalar(const std::int64_t* n, string_t* s, void*) {
    if (skip_ > 0) return true;
    if (frames_.empty()) return false;  // the body is not a list
    Frame& f = frames_.back();
    switch (f.type) {
      case Frame::List:
        newRecord_();
        break;
      case Frame::Record: {
        const Field* target = std::exchange(pending_, nullptr);
        if (target == nullptr) break;
        if (target->kind == Kind::Text && s) *static_cast<std::string*>(target->at(f.record)) = std::move(*s);
        if (target->kind == Kind::Integer && n) *static_cast<std::int64_t*>(target->at(f.record)) = *n;
        break;
      }
      case Frame::Array:
        if (f.array->kind == Kind::Texts) {
          static_cast<std::vector<std::string>*>(f.array->at(f.record))->push_back(s ? std::move(*s) : std::string());
        } else {
          static_cast<std::vector<std::int64_t>*>(f.array->at(f.record))->push_back(n ? *n : 0);
        }
        break;
    }
    return true;
  }

  bool open(bool object) {
    if (skip_ > 0) return frames_.size() + ++skip_ <= kMaxDepth;
    if (frames_.empty()) {
      if (object) return false;  // the body is an object, not a list
      sawList_ = true;
      frames_.push_back({Frame::List, nullptr, {}, nullptr, nullptr});
      return true;
    }
    if (frames_.size() + 1 > kMaxDepth) return false;
    Frame& f = frames_.back();
    switch (f.type) {
      case Frame::List: {
        void* record = newRecord_();
        if (object) {
          frames_.push_back({Frame::Record, &fields_, std::vector<Match>(fields_.size()), nullptr, record});
          return true;
        }
        break;
      }
      case Frame::Record: {
        const Field* target = std::exchange(pending_, nullptr);
        if (target && object && target->kind == Kind::Object) {
          frames_.push_back(
              {Frame::Record, &target->children, std::vector<Match>(target->children.size()), nullptr, f.record});
          return true;
        }
        if (target && !object && (target->kind == Kind::Texts || target->kind == Kind::Integers)) {
          frames_.push_back({Frame::Array, nullptr, {}, target, f.record});
          return true;
        }
        break;
      }
      case Frame::Array:
        // A container inside a list of texts or integers counts as the zero value.
        scalar(nullptr, nullptr, nullptr);
        break;
    }
    skip_ = 1;
    return frames_.size() + 1 <= kMaxDepth;
  }

  bool close() {
    if (skip_ > 0) {
      --skip_;
      return true;
    }
    pending_ = nullptr;
    frames_.pop_back();
    return true;
  }

  const std::vector<Field>& fields_;
  const std::function<void*()>& newRecord_;
  std::vector<Frame> frames_;
  const Field* pending_ = nullptr;
  std::size_t skip_ = 0;
  bool sawList_ = false;
};

}  // namespace

bool read(std::string_view body, const std::vector<Field>& fields, const std::function<void*()>& newRecord) {
  Reader reader(fields, newRecord);
  return Json::sax_parse(body.begin(), body.end(), &reader) && reader.sawList();
}

}  // namespace vc::jsonlist
