#pragma once
// Lists of records decoded as the body streams past, without building a JSON
// tree: a list of 10,000 groups costs one pass and the records themselves.
// The lenient rules of json_fields hold: a member is found by its exact name,
// else case-insensitively (the first such name in byte order, as a sorted
// object would give); a value of the wrong kind leaves the zero value; an
// element that is not an object is a zero record; a body that is not a JSON
// array, or nests deeper than kMaxDepth, is an empty list.
//
//   static const auto schema = jsonlist::Schema<Volume>()
//       .text("Name", [](Volume& v) -> auto& { return v.Name; })
//       .integer("Size", [](Volume& v) -> auto& { return v.Size; });
//   std::vector<Volume> volumes = jsonlist::decode(body, schema);
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vc::jsonlist {

inline constexpr std::size_t kMaxDepth = 512;

enum class Kind { Text, Integer, Texts, Integers, Object };

// One member of a record: where its value goes, as an address inside the record.
struct Field {
  std::string name;
  Kind kind;
  std::function<void*(void*)> at;  // record -> std::string / std::int64_t / vector / nothing for Object
  std::vector<Field> children;     // members of an Object
};

// Calls newRecord for each element of the list and fills what it returns;
// false when the body is not a JSON array (the records made so far are then
// worthless).
bool read(std::string_view body, const std::vector<Field>& fields, const std::function<void*()>& newRecord);

template <class R>
class Schema {
 public:
  Schema& text(std::string name, std::string& (*at)(R&)) { return add(std::move(name), Kind::Text, at); }
  Schema& integer(std::string name, std::int64_t& (*at)(R&)) { return add(std::move(name), Kind::Integer, at); }
  Schema& texts(std::string name, std::vector<std::string>& (*at)(R&)) { return add(std::move(name), Kind::Texts, at); }
  Schema& integers(std::string name, std::vector<std::int64_t>& (*at)(R&)) {
    return add(std::move(name), Kind::Integers, at);
  }
  // A member that is itself an object; its members fill fields of the same record.
  Schema& object(std::string name, const Schema& members) {
    fields_.push_back(Field{std::move(name), Kind::Object, nullptr, members.fields_});
    return *this;
  }
  const std::vector<Field>& fields() const { return fields_; }

 private:
  template <class T>
  Schema& add(std::string name, Kind kind, T& (*at)(R&)) {
    fields_.push_back(Field{std::move(name), kind, [at](void* r) -> void* { return &at(*static_cast<R*>(r)); }, {}});
    return *this;
  }
  std::vector<Field> fields_;
};

template <class R>
std::vector<R> decode(std::string_view body, const Schema<R>& schema) {
  std::vector<R> out;
  if (!read(body, schema.fields(), [&out]() -> void* { return &out.emplace_back(); })) out.clear();
  return out;
}

}  // namespace vc::jsonlist
