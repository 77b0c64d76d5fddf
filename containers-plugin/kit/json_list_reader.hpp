#pragma once
// Lists of records decoded as the body streams past, without building a JSON
// tree: a list of 10,000 groups costs one pass, and read piece by piece as it
// arrives (RecordStream) it is never held whole, neither as text nor as records.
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
//   bool whole = jsonlist::each(body, schema, [&](const Volume& v) { ... });
//
//   jsonlist::RecordStream<Volume> stream(schema, [&](const Volume& v) { ... });
//   stream.feed(piece); ...; bool whole = stream.finish();
#include <cstdint>
#include <functional>
#include <memory>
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

// read for a body that arrives in pieces: the same records and the same
// verdict as read on the whole body, whatever the cuts, while holding only
// the piece at hand and a token cut at its end. A token longer than a piece
// is looked at again only once it has doubled, so the work stays linear.
class ListStream {
 public:
  ListStream(const std::vector<Field>& fields, std::function<void*()> newRecord);
  ~ListStream();
  ListStream(const ListStream&) = delete;
  ListStream& operator=(const ListStream&) = delete;
  void feed(std::string_view piece);
  // The end of the body: true when everything fed was a JSON array.
  bool finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Every field of fields in record back to its zero value; texts keep their room.
void clear(const std::vector<Field>& fields, void* record);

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

// The records of a list whose body arrives in pieces: done(record) is called
// for each element as soon as it has been read, with one record reused for
// all of them, so that a long list is never held as records either. finish
// tells whether the body was a JSON array; if not, what done was given is
// worthless.
template <class R>
class RecordStream {
 public:
  RecordStream(const Schema<R>& schema, std::function<void(const R&)> done)
      : fields_(schema.fields()), done_(std::move(done)), stream_(fields_, [this]() -> void* { return next(); }) {}
  RecordStream(const RecordStream&) = delete;
  RecordStream& operator=(const RecordStream&) = delete;

  void feed(std::string_view piece) { stream_.feed(piece); }
  bool finish() {
    const bool whole = stream_.finish();
    if (whole && filled_) done_(record_);
    filled_ = false;
    return whole;
  }

 private:
  // A new element begins: the one before it is complete. Fields outside the
  // schema are never written, so clearing the schema's gives a zero record.
  void* next() {
    if (filled_) done_(record_);
    clear(fields_, &record_);
    filled_ = true;
    return &record_;
  }

  const std::vector<Field>& fields_;
  std::function<void(const R&)> done_;
  R record_{};
  bool filled_ = false;
  ListStream stream_;
};

// RecordStream for a body at hand.
template <class R, class Done>
bool each(std::string_view body, const Schema<R>& schema, Done&& done) {
  RecordStream<R> records(schema, std::forward<Done>(done));
  records.feed(body);
  return records.finish();
}

}  // namespace vc::jsonlist
