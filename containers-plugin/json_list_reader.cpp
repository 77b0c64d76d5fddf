#include "containers-plugin/json_list_reader.hpp"

#include <locale.h>
#include <stdlib.h>
#include <strings.h>

#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <utility>

namespace vc::jsonlist {

namespace {

// ------------------------------------------------------------------ lexer
//
// The body is read where it lies: a text without escapes is handed on as a
// view into it, so the bytes are copied once, into the record that keeps
// them. What the lexer accepts is exactly what the lenient tree readers
// accept (json_fields.hpp parses with nlohmann::json): strict JSON, well-formed
// UTF-8 inside texts, a leading byte order mark skipped, a NUL byte read as
// the end of the input, and a number too large for a double refused.

using Byte = unsigned char;

// Bytes that end a run of plain text inside a quoted text.
constexpr std::array<bool, 256> kStopsText = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = c < 0x20 || c == '"' || c == '\\' || c >= 0x80;
  return t;
}();

// Length of the well-formed UTF-8 sequence at p whose lead byte is 0x80 or
// above; 0 when it is malformed (overlong, a surrogate, past U+10FFFF, cut).
std::size_t utf8Length(const Byte* p, const Byte* end) {
  auto tail = [&](std::size_t i, Byte lo = 0x80, Byte hi = 0xBF) { return p + i < end && p[i] >= lo && p[i] <= hi; };
  const Byte c = p[0];
  if (c >= 0xC2 && c <= 0xDF) return tail(1) ? 2 : 0;
  if (c == 0xE0) return tail(1, 0xA0) && tail(2) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return tail(1) && tail(2) ? 3 : 0;
  if (c == 0xED) return tail(1, 0x80, 0x9F) && tail(2) ? 3 : 0;
  if (c == 0xF0) return tail(1, 0x90) && tail(2) && tail(3) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return tail(1) && tail(2) && tail(3) ? 4 : 0;
  if (c == 0xF4) return tail(1, 0x80, 0x8F) && tail(2) && tail(3) ? 4 : 0;
  return 0;
}

// Whether any of eight bytes would end a run of plain text: checked a word
// at a time, since the texts of a long list are most of its bytes.
bool anyStopsText(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  auto anyBelow = [](std::uint64_t v, std::uint64_t n) { return (v - kOnes * n) & ~v & kHighs; };
  return ((w & kHighs) | anyBelow(w, 0x20) | anyBelow(w ^ (kOnes * '"'), 1) | anyBelow(w ^ (kOnes * '\\'), 1)) != 0;
}

void appendUtf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Whether a number with a fraction, an exponent or too many digits for 64
// bits stays finite as a double; read the same way whatever the locale.
bool finiteAsDouble(const Byte* first, const Byte* last) {
  static const locale_t c = newlocale(LC_NUMERIC_MASK, "C", locale_t{});
  const std::string text(first, last);
  const double d = c != locale_t{} ? strtod_l(text.c_str(), nullptr, c) : std::strtod(text.c_str(), nullptr);
  return std::isfinite(d);
}

class Lexer {
 public:
  explicit Lexer(std::string_view body) : p_(reinterpret_cast<const Byte*>(body.data())), end_(p_ + body.size()) {}

  // A byte order mark may open the body; half of one is an error.
  bool byteOrderMark() {
    if (p_ == end_ || *p_ != 0xEF) return true;
    if (end_ - p_ < 3 || p_[1] != 0xBB || p_[2] != 0xBF) return false;
    p_ += 3;
    return true;
  }

  // The next byte after white space; 0 at the end, as for a NUL byte.
  int peek() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    return p_ < end_ ? *p_ : 0;
  }
  void skip() { ++p_; }

  // The quoted text at the current byte, unescaped. The view lasts until the
  // next call.
  bool text(std::string_view& out) {
    const Byte* start = ++p_;
    for (;;) {
      plainRun();
      if (p_ == end_) return false;
      if (*p_ == '"') {
        out = std::string_view(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p_ - start));
        ++p_;
        return true;
      }
      if (*p_ == '\\') break;
      if (*p_ < 0x80) return false;  // a control character
      const std::size_t n = utf8Length(p_, end_);
      if (n == 0) return false;
      p_ += n;
    }
    scratch_.assign(start, p_);
    for (;;) {
      const Byte* run = p_;
      plainRun();
      scratch_.append(run, p_);
      if (p_ == end_) return false;
      const Byte c = *p_;
      if (c == '"') {
        ++p_;
        out = scratch_;
        return true;
      }
      if (c == '\\') {
        if (!escape()) return false;
      } else if (c < 0x80) {
        return false;
      } else {
        const std::size_t n = utf8Length(p_, end_);
        if (n == 0) return false;
        scratch_.append(p_, p_ + n);
        p_ += n;
      }
    }
  }

  // A number: integer is set when it is a whole number that fits in 64
  // signed bits; any other valid number is read but not kept.
  bool number(std::int64_t& value, bool& integer) {
    const Byte* start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    const Byte* digits = p_;
    if (p_ == end_) return false;
    if (*p_ == '0') {
      ++p_;
    } else if (*p_ >= '1' && *p_ <= '9') {
      while (p_ < end_ && isDigit(*p_)) ++p_;
    } else {
      return false;
    }
    const Byte* digitsEnd = p_;
    bool whole = true;
    if (p_ < end_ && *p_ == '.') {
      whole = false;
      ++p_;
      if (!someDigits()) return false;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      whole = false;
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (!someDigits()) return false;
    }
    integer = false;
    if (whole) {
      std::uint64_t magnitude = 0;
      bool fits = digitsEnd - digits <= 20;
      for (const Byte* d = digits; fits && d < digitsEnd; ++d) {
        const std::uint64_t next = magnitude * 10 + (*d - '0');
        fits = magnitude <= std::numeric_limits<std::uint64_t>::max() / 10 && next >= magnitude * 10;
        magnitude = next;
      }
      constexpr std::uint64_t kMaxPositive = std::numeric_limits<std::int64_t>::max();
      if (fits && negative && magnitude <= kMaxPositive + 1) {
        value = magnitude == kMaxPositive + 1 ? std::numeric_limits<std::int64_t>::min()
                                              : -static_cast<std::int64_t>(magnitude);
        integer = true;
        return true;
      }
      if (fits && !negative) {
        // Above the signed range it is still a valid number, just not kept.
        integer = magnitude <= kMaxPositive;
        value = static_cast<std::int64_t>(magnitude);
        return true;
      }
    }
    return finiteAsDouble(start, p_);
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::string_view(reinterpret_cast<const char*>(p_), word.size()) != word) {
      return false;
    }
    p_ += word.size();
    return true;
  }

 private:
  static bool isDigit(Byte c) { return c >= '0' && c <= '9'; }

  // Past the bytes that stand for themselves in a quoted text.
  void plainRun() {
    while (end_ - p_ >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p_, sizeof word);
      if (anyStopsText(word)) break;
      p_ += 8;
    }
    while (p_ < end_ && !kStopsText[*p_]) ++p_;
  }

  bool someDigits() {
    const Byte* first = p_;
    while (p_ < end_ && isDigit(*p_)) ++p_;
    return p_ != first;
  }

  static int hexValue(Byte c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // "\u" and four hex digits, p_ on the backslash; -1 when malformed.
  int unit() {
    if (end_ - p_ < 6 || p_[0] != '\\' || p_[1] != 'u') return -1;
    int v = 0;
    for (int i = 2; i < 6; ++i) {
      const int h = hexValue(p_[i]);
      if (h < 0) return -1;
      v = v * 16 + h;
    }
    p_ += 6;
    return v;
  }

  // An escape sequence, p_ on the backslash.
  bool escape() {
    if (end_ - p_ < 2) return false;
    switch (p_[1]) {
      case '"':
      case '\\':
      case '/':
        scratch_ += static_cast<char>(p_[1]);
        break;
      case 'b':
        scratch_ += '\b';
        break;
      case 'f':
        scratch_ += '\f';
        break;
      case 'n':
        scratch_ += '\n';
        break;
      case 'r':
        scratch_ += '\r';
        break;
      case 't':
        scratch_ += '\t';
        break;
      case 'u': {
        const int high = unit();
        if (high < 0 || (high >= 0xDC00 && high <= 0xDFFF)) return false;
        if (high < 0xD800 || high > 0xDBFF) {
          appendUtf8(scratch_, static_cast<unsigned>(high));
          return true;
        }
        const int low = unit();
        if (low < 0xDC00 || low > 0xDFFF) return false;
        appendUtf8(scratch_,
                   0x10000 + ((static_cast<unsigned>(high) - 0xD800) << 10) + (static_cast<unsigned>(low) - 0xDC00));
        return true;
      }
      default:
        return false;
    }
    p_ += 2;
    return true;
  }

  const Byte* p_;
  const Byte* end_;
  std::string scratch_;
};

// Walks a JSON document and tells the handler what it meets; false as soon
// as the text is no JSON or the handler refuses. No recursion: the nesting
// the handler allows is the only bound.
template <class Handler>
bool walk(std::string_view body, Handler& h) {
  Lexer lex(body);
  if (!lex.byteOrderMark()) return false;
  std::vector<char> open;  // '{' or '[' for each container not yet closed
  std::string_view text;
  enum { Value, Key, After } state = Value;
  for (;;) {
    switch (state) {
      case Value: {
        const int c = lex.peek();
        if (c == '{' || c == '[') {
          lex.skip();
          if (!h.open(c == '{')) return false;
          open.push_back(static_cast<char>(c));
          if (lex.peek() == (c == '{' ? '}' : ']')) {
            lex.skip();
            open.pop_back();
            h.close();
            state = After;
          } else {
            state = c == '{' ? Key : Value;
          }
          break;
        }
        bool ok = false;
        if (c == '"') {
          ok = lex.text(text) && h.text(text);
        } else if (c == '-' || (c >= '0' && c <= '9')) {
          std::int64_t n = 0;
          bool integer = false;
          ok = lex.number(n, integer) && (integer ? h.integer(n) : h.other());
        } else if (c == 't') {
          ok = lex.literal("true") && h.other();
        } else if (c == 'f') {
          ok = lex.literal("false") && h.other();
        } else if (c == 'n') {
          ok = lex.literal("null") && h.other();
        }
        if (!ok) return false;
        state = After;
        break;
      }
      case Key:
        if (lex.peek() != '"' || !lex.text(text)) return false;
        h.key(text);
        if (lex.peek() != ':') return false;
        lex.skip();
        state = Value;
        break;
      case After: {
        // Whatever follows the whole document after white space must be
        // its end (or a NUL byte).
        const int c = lex.peek();
        if (open.empty()) return c == 0;
        const bool object = open.back() == '{';
        if (c == ',') {
          lex.skip();
          state = object ? Key : Value;
        } else if (c == (object ? '}' : ']')) {
          lex.skip();
          open.pop_back();
          h.close();
        } else {
          return false;
        }
        break;
      }
    }
  }
}

// ---------------------------------------------------------- record filler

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

class Filler {
 public:
  Filler(const std::vector<Field>& fields, const std::function<void*()>& newRecord)
      : fields_(fields), newRecord_(newRecord) {}

  bool text(std::string_view v) { return scalar(nullptr, &v); }
  bool integer(std::int64_t n) { return scalar(&n, nullptr); }
  bool other() { return scalar(nullptr, nullptr); }

  void key(std::string_view k) {
    if (skip_ > 0) return;
    Frame& f = frames_[depth_ - 1];
    pending_ = nullptr;
    const auto& byLength = f.names->byLength;
    if (k.size() >= byLength.size()) return;
    const std::vector<Field>& fields = *f.names->fields;
    // Exact names first, then the first case-insensitive name in byte order.
    for (std::size_t i : byLength[k.size()]) {
      if (k != fields[i].name) continue;
      f.match[i].rank = 2;
      choose(fields[i], f.record);
      return;
    }
    for (std::size_t i : byLength[k.size()]) {
      Match& m = f.match[i];
      if (m.rank == 2 || !sameIgnoringCase(k, fields[i].name)) continue;
      if (m.rank == 1 && k > m.name) continue;
      m.rank = 1;
      m.name.assign(k);
      choose(fields[i], f.record);
      return;
    }
  }

  bool open(bool object) {
    if (skip_ > 0) return depth_ + ++skip_ <= kMaxDepth;
    if (depth_ == 0) {
      if (object) return false;  // the body is an object, not a list
      sawList_ = true;
      push(Frame::List, nullptr, nullptr, nullptr);
      return true;
    }
    if (depth_ + 1 > kMaxDepth) return false;
    Frame& f = frames_[depth_ - 1];
    switch (f.type) {
      case Frame::List: {
        void* record = newRecord_();
        if (object) {
          push(Frame::Record, &fields_, nullptr, record);
          return true;
        }
        break;
      }
      case Frame::Record: {
        const Field* target = std::exchange(pending_, nullptr);
        if (target && object && target->kind == Kind::Object) {
          push(Frame::Record, &target->children, nullptr, f.record);
          return true;
        }
        if (target && !object && (target->kind == Kind::Texts || target->kind == Kind::Integers)) {
          push(Frame::Array, nullptr, target, f.record);
          return true;
        }
        break;
      }
      case Frame::Array:
        // A container inside a list of texts or integers counts as the zero value.
        scalar(nullptr, nullptr);
        break;
    }
    skip_ = 1;
    return depth_ + 1 <= kMaxDepth;
  }

  void close() {
    if (skip_ > 0) {
      --skip_;
      return;
    }
    pending_ = nullptr;
    --depth_;
  }

  bool sawList() const { return sawList_; }

 private:
  struct Match {
    int rank = 0;      // 0 none, 1 case-insensitive, 2 exact
    std::string name;  // the case-insensitive name chosen so far
  };
  // A member name can only match a field whose name is as long, exactly or
  // but for case: the positions of a record's fields by name length.
  struct Names {
    const std::vector<Field>* fields = nullptr;
    std::vector<std::vector<std::size_t>> byLength;
  };
  struct Frame {
    enum Type { List, Record, Array } type = List;
    const Names* names = nullptr;  // Record
    std::vector<Match> match;      // Record
    const Field* array = nullptr;  // Array
    void* record = nullptr;
  };

  const Names* namesOf(const std::vector<Field>* fields) {
    for (const Names& n : names_) {
      if (n.fields == fields) return &n;
    }
    Names& n = names_.emplace_back();
    n.fields = fields;
    for (std::size_t i = 0; i < fields->size(); ++i) {
      const std::size_t length = (*fields)[i].name.size();
      if (length >= n.byLength.size()) n.byLength.resize(length + 1);
      n.byLength[length].push_back(i);
    }
    return &n;
  }

  // Frames are kept when closed, so that the next record reuses their room.
  void push(Frame::Type type, const std::vector<Field>* fields, const Field* array, void* record) {
    if (depth_ == frames_.size()) frames_.emplace_back();
    Frame& f = frames_[depth_++];
    f.type = type;
    f.names = fields ? namesOf(fields) : nullptr;
    f.array = array;
    f.record = record;
    f.match.resize(fields ? fields->size() : 0);
    for (Match& m : f.match) m.rank = 0;
  }

  void choose(const Field& field, void* record) {
    reset(field, record);
    pending_ = &field;
  }

  // A value that is not a container: n for an integer, s for a text, else neither.
  bool scalar(const std::int64_t* n, const std::string_view* s) {
    if (skip_ > 0) return true;
    if (depth_ == 0) return false;  // the body is not a list
    Frame& f = frames_[depth_ - 1];
    switch (f.type) {
      case Frame::List:
        newRecord_();
        break;
      case Frame::Record: {
        const Field* target = std::exchange(pending_, nullptr);
        if (target == nullptr) break;
        if (target->kind == Kind::Text && s) static_cast<std::string*>(target->at(f.record))->assign(*s);
        if (target->kind == Kind::Integer && n) *static_cast<std::int64_t*>(target->at(f.record)) = *n;
        break;
      }
      case Frame::Array:
        if (f.array->kind == Kind::Texts) {
          auto& texts = *static_cast<std::vector<std::string>*>(f.array->at(f.record));
          s ? texts.emplace_back(*s) : texts.emplace_back();
        } else {
          static_cast<std::vector<std::int64_t>*>(f.array->at(f.record))->push_back(n ? *n : 0);
        }
        break;
    }
    return true;
  }

  const std::vector<Field>& fields_;
  const std::function<void*()>& newRecord_;
  std::deque<Names> names_;  // one per record shape met; a deque keeps them in place
  std::vector<Frame> frames_;
  std::size_t depth_ = 0;
  const Field* pending_ = nullptr;
  std::size_t skip_ = 0;
  bool sawList_ = false;
};

}  // namespace

bool read(std::string_view body, const std::vector<Field>& fields, const std::function<void*()>& newRecord) {
  Filler filler(fields, newRecord);
  return walk(body, filler) && filler.sawList();
}

}  // namespace vc::jsonlist
