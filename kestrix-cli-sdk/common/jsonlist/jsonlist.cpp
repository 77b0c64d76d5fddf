#include "kestrix-cli-sdk/common/jsonlist/jsonlist.hpp"

#include <locale.h>
#include <stdlib.h>
#include <strings.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <utility>

#include "kestrix-cli-sdk/common/json_bounded/json_bounded.hpp"
#include "kestrix-cli-sdk/common/utf8/utf8.hpp"

namespace kestrix::jsonlist {

// A body one reader refuses as too deep, every reader refuses.
static_assert(kMaxDepth == json_bounded::kMaxDepth);

namespace {

// ------------------------------------------------------------------ lexer
//
// The body is read where it lies: a text without escapes is handed on as a
// view into it, so the bytes are copied once, into the record that keeps
// them. What the lexer accepts is exactly what the lenient tree readers
// accept (json_bounded parses with nlohmann::json): strict JSON, well-formed
// UTF-8 inside texts, a leading byte order mark skipped, a NUL byte read as
// the end of the input, and a number too large for a double refused.

using Byte = unsigned char;

// Bytes that end a run of plain text inside a quoted text.
constexpr std::array<bool, 256> kStopsText = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = c < 0x20 || c == '"' || c == '\\' || c >= 0x80;
  return t;
}();

// The bytes of an eight-byte word that would end a run of plain text, as
// their high bits: checked a word at a time, since the texts of a long list
// are most of its bytes. A flag may be set wrongly only above a right one
// (a borrow carries upwards), so the lowest flag is always the first stop.
std::uint64_t textStops(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  auto below = [](std::uint64_t v, std::uint64_t n) { return (v - kOnes * n) & ~v & kHighs; };
  return (w & kHighs) | below(w, 0x20) | below(w ^ (kOnes * '"'), 1) | below(w ^ (kOnes * '\\'), 1);
}

// What a token reader found: a whole token, no JSON, or the end of the bytes
// at hand inside a token whose rest is still to come.
enum class Got { Whole, Bad, More };

// Whether a number with a fraction, an exponent or too many digits for 64
// bits stays finite as a double; read the same way whatever the locale.
double asDouble(std::string_view number) {
  static const locale_t c = newlocale(LC_NUMERIC_MASK, "C", locale_t{});
  const std::string text(number);
  return c != locale_t{} ? strtod_l(text.c_str(), nullptr, c) : std::strtod(text.c_str(), nullptr);
}

bool finiteAsDouble(const Byte* first, const Byte* last) {
  return std::isfinite(asDouble(std::string_view(reinterpret_cast<const char*>(first), last - first)));
}

// The tokens of the bytes at hand. When those are not the end of the input
// (last is false), a token that runs into their end is More: nothing of it
// is taken, and it is read again from its start once more bytes have come.
// Every verdict before the end of the bytes is the one the whole input gives.
class Lexer {
 public:
  Lexer(std::string_view bytes, bool last, std::string& scratch)
      : begin_(reinterpret_cast<const Byte*>(bytes.data())),
        p_(begin_),
        end_(begin_ + bytes.size()),
        last_(last),
        scratch_(scratch) {}

  std::size_t used() const { return static_cast<std::size_t>(p_ - begin_); }
  // The bytes taken since used() was from.
  std::string_view since(std::size_t from) const {
    return std::string_view(reinterpret_cast<const char*>(begin_) + from, used() - from);
  }
  void rewind(std::size_t to) { p_ = begin_ + to; }
  bool last() const { return last_; }

  // A byte order mark may open the body; half of one is an error.
  Got byteOrderMark() {
    if (p_ == end_) return last_ ? Got::Whole : Got::More;
    if (*p_ != 0xEF) return Got::Whole;
    return literal("\xEF\xBB\xBF");
  }

  // The next byte after white space; kEnd at the end of the bytes at hand.
  static constexpr int kEnd = -1;
  int peek() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    return p_ < end_ ? *p_ : kEnd;
  }
  void skip() { ++p_; }

  // The quoted text at the current byte, unescaped. The view lasts until the
  // next call.
  Got text(std::string_view& out) {
    const Byte* start = ++p_;
    for (;;) {
      plainRun();
      if (p_ == end_) return cut();
      if (*p_ == '"') {
        out = std::string_view(reinterpret_cast<const char*>(start), static_cast<std::size_t>(p_ - start));
        ++p_;
        return Got::Whole;
      }
      if (*p_ == '\\') break;
      if (*p_ < 0x80) return Got::Bad;  // a control character
      if (const Got g = utf8(); g != Got::Whole) return g;
    }
    scratch_.assign(start, p_);
    for (;;) {
      const Byte* run = p_;
      plainRun();
      scratch_.append(run, p_);
      if (p_ == end_) return cut();
      const Byte c = *p_;
      if (c == '"') {
        ++p_;
        out = scratch_;
        return Got::Whole;
      }
      if (c == '\\') {
        if (const Got g = escape(); g != Got::Whole) return g;
      } else if (c < 0x80) {
        return Got::Bad;
      } else {
        const Byte* first = p_;
        if (const Got g = utf8(); g != Got::Whole) return g;
        scratch_.append(first, p_);
      }
    }
  }

  // A number: integer is set when it is a whole number that fits in 64
  // signed bits; any other valid number is read but not kept. It ends at the
  // first byte that cannot belong to it, so one that reaches the end of the
  // bytes at hand may go on.
  Got number(std::int64_t& value, bool& integer) {
    const Byte* start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    const Byte* digits = p_;
    if (p_ == end_) return cut();
    if (*p_ == '0') {
      ++p_;
    } else if (*p_ >= '1' && *p_ <= '9') {
      while (p_ < end_ && isDigit(*p_)) ++p_;
    } else {
      return Got::Bad;
    }
    const Byte* digitsEnd = p_;
    bool whole = true;
    if (p_ == end_ && !last_) return Got::More;
    if (p_ < end_ && *p_ == '.') {
      whole = false;
      ++p_;
      if (const Got g = someDigits(); g != Got::Whole) return g;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      whole = false;
      ++p_;
      if (p_ == end_) return cut();
      if (*p_ == '+' || *p_ == '-') ++p_;
      if (const Got g = someDigits(); g != Got::Whole) return g;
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
        return Got::Whole;
      }
      if (fits && !negative) {
        // Above the signed range it is still a valid number, just not kept.
        integer = magnitude <= kMaxPositive;
        value = static_cast<std::int64_t>(magnitude);
        return Got::Whole;
      }
    }
    return finiteAsDouble(start, p_) ? Got::Whole : Got::Bad;
  }

  Got literal(std::string_view word) {
    for (std::size_t i = 0; i < word.size(); ++i) {
      if (p_ + i == end_) return cut();
      if (p_[i] != static_cast<Byte>(word[i])) return Got::Bad;
    }
    p_ += word.size();
    return Got::Whole;
  }

 private:
  static bool isDigit(Byte c) { return c >= '0' && c <= '9'; }

  // The end of the bytes at hand inside a token.
  Got cut() const { return last_ ? Got::Bad : Got::More; }

  // Past the bytes that stand for themselves in a quoted text.
  void plainRun() {
    while (end_ - p_ >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p_, sizeof word);
      if (const std::uint64_t stops = textStops(word)) {
        if constexpr (std::endian::native == std::endian::little) {
          p_ += std::countr_zero(stops) / 8;  // the first byte in memory is the lowest
          return;
        }
        break;
      }
      p_ += 8;
    }
    while (p_ < end_ && !kStopsText[*p_]) ++p_;
  }

  // Digits of a fraction or an exponent: at least one, and more may follow
  // the bytes at hand.
  Got someDigits() {
    const Byte* first = p_;
    while (p_ < end_ && isDigit(*p_)) ++p_;
    if (p_ == end_ && !last_) return Got::More;
    return p_ != first ? Got::Whole : Got::Bad;
  }

  // The well-formed UTF-8 sequence whose lead byte (0x80 or above) is at p_:
  // no overlong form, no surrogate, nothing past U+10FFFF. The sdk's utf8
  // reads whole texts; this one also tells a sequence cut by the end of the
  // bytes at hand (More) from a broken one, as a body arrives in pieces.
  Got utf8() {
    const Byte c = *p_;
    std::size_t n = 0;
    Byte lo = 0x80, hi = 0xBF;  // the range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      n = 2;
    } else if (c == 0xE0) {
      n = 3;
      lo = 0xA0;
    } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
      n = 3;
    } else if (c == 0xED) {
      n = 3;
      hi = 0x9F;
    } else if (c == 0xF0) {
      n = 4;
      lo = 0x90;
    } else if (c >= 0xF1 && c <= 0xF3) {
      n = 4;
    } else if (c == 0xF4) {
      n = 4;
      hi = 0x8F;
    } else {
      return Got::Bad;
    }
    for (std::size_t i = 1; i < n; ++i) {
      if (p_ + i == end_) return cut();
      if (p_[i] < (i == 1 ? lo : 0x80) || p_[i] > (i == 1 ? hi : 0xBF)) return Got::Bad;
    }
    p_ += n;
    return Got::Whole;
  }

  static int hexValue(Byte c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // "\u" and four hex digits, p_ on the backslash.
  Got unit(int& v) {
    if (end_ - p_ < 6) return cut();
    if (p_[0] != '\\' || p_[1] != 'u') return Got::Bad;
    v = 0;
    for (int i = 2; i < 6; ++i) {
      const int h = hexValue(p_[i]);
      if (h < 0) return Got::Bad;
      v = v * 16 + h;
    }
    p_ += 6;
    return Got::Whole;
  }

  // An escape sequence, p_ on the backslash.
  Got escape() {
    if (end_ - p_ < 2) return cut();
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
        int high = 0;
        if (const Got g = unit(high); g != Got::Whole) return g;
        if (high >= 0xDC00 && high <= 0xDFFF) return Got::Bad;
        if (high < 0xD800 || high > 0xDBFF) {
          kestrix::utf8::Append(scratch_, static_cast<unsigned>(high));
          return Got::Whole;
        }
        int low = 0;
        if (const Got g = unit(low); g != Got::Whole) return g;
        if (low < 0xDC00 || low > 0xDFFF) return Got::Bad;
        kestrix::utf8::Append(
            scratch_, 0x10000 + ((static_cast<unsigned>(high) - 0xD800) << 10) + (static_cast<unsigned>(low) - 0xDC00));
        return Got::Whole;
      }
      default:
        return Got::Bad;
    }
    p_ += 2;
    return Got::Whole;
  }

  const Byte* begin_;
  const Byte* p_;
  const Byte* end_;
  bool last_;
  std::string& scratch_;
};

// Walks a JSON document and tells the handler what it meets, as far as the
// bytes at hand go; the walk goes on where it stopped when more come. No
// recursion: the nesting the handler allows is the only bound.
class Walker {
 public:
  enum class Verdict { Going, Json, NoJson };

  // Walks the lexer's bytes; at their end (the input's end when the lexer
  // has the last bytes) the verdict, else Going and lex.used() tells how
  // many bytes were taken.
  template <class Handler>
  Verdict walk(Lexer& lex, Handler& h) {
    if (verdict_ != Verdict::Going) return verdict_;
    verdict_ = steps(lex, h);
    return verdict_;
  }
  // Whether the verdict is in: nothing after this point counts.
  bool decided() const { return verdict_ != Verdict::Going; }

 private:
  enum class State { Start, Value, FirstMember, FirstElement, Key, Colon, After, End };

  template <class Handler>
  Verdict steps(Lexer& lex, Handler& h) {
    std::string_view text;
    for (;;) {
      if (state_ == State::Start) {
        const Got g = lex.byteOrderMark();
        if (g != Got::Whole) return g == Got::More ? Verdict::Going : Verdict::NoJson;
        state_ = State::Value;
      }
      int c = lex.peek();
      if (c == Lexer::kEnd) {
        if (!lex.last()) return Verdict::Going;
        c = 0;  // the end of the input reads as a NUL byte
      }
      const std::size_t mark = lex.used();
      Got g = Got::Whole;
      switch (state_) {
        case State::Start:
        case State::End:
          // Whatever follows the whole document after white space must be
          // its end (or a NUL byte, after which nothing counts).
          return c == 0 ? Verdict::Json : Verdict::NoJson;
        case State::Colon:
          if (c != ':') return Verdict::NoJson;
          lex.skip();
          state_ = State::Value;
          continue;
        case State::FirstMember:
          if (c == '}') {
            lex.skip();
            close(h);
            continue;
          }
          [[fallthrough]];
        case State::Key:
          if (c != '"') return Verdict::NoJson;
          g = lex.text(text);
          if (g == Got::Whole) {
            h.key(text);
            state_ = State::Colon;
          }
          break;
        case State::FirstElement:
          if (c == ']') {
            lex.skip();
            close(h);
            continue;
          }
          [[fallthrough]];
        case State::Value:
          if (c == '{' || c == '[') {
            lex.skip();
            if (!h.open(c == '{')) return Verdict::NoJson;
            open_.push_back(static_cast<char>(c));
            state_ = c == '{' ? State::FirstMember : State::FirstElement;
            continue;
          }
          g = value(lex, c, h);
          if (g == Got::Whole) state_ = open_.empty() ? State::End : State::After;
          break;
        case State::After: {
          const bool object = open_.back() == '{';
          if (c == ',') {
            lex.skip();
            state_ = object ? State::Key : State::Value;
          } else if (c == (object ? '}' : ']')) {
            lex.skip();
            close(h);
          } else {
            return Verdict::NoJson;
          }
          continue;
        }
      }
      if (g == Got::Bad) return Verdict::NoJson;
      if (g == Got::More) {
        lex.rewind(mark);  // the token is read again, whole, once the rest has come
        return Verdict::Going;
      }
    }
  }

  // A value that is not a container; Bad also when the handler refuses it.
  template <class Handler>
  static Got value(Lexer& lex, int c, Handler& h) {
    Got g = Got::Bad;
    bool kept = true;
    if (c == '"') {
      std::string_view text;
      g = lex.text(text);
      if (g == Got::Whole) kept = h.text(text);
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      std::int64_t n = 0;
      bool integer = false;
      const std::size_t from = lex.used();
      g = lex.number(n, integer);
      if (g == Got::Whole) kept = integer ? h.integer(n) : h.number(lex.since(from));
    } else if (c == 't' || c == 'f' || c == 'n') {
      g = lex.literal(c == 't' ? "true" : c == 'f' ? "false" : "null");
      if (g == Got::Whole) kept = h.other();
    }
    return kept ? g : Got::Bad;
  }

  template <class Handler>
  void close(Handler& h) {
    open_.pop_back();
    h.close();
    state_ = open_.empty() ? State::End : State::After;
  }

  State state_ = State::Start;
  std::vector<char> open_;  // '{' or '[' for each container not yet closed
  Verdict verdict_ = Verdict::Going;
};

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
    case Kind::Number:
      *static_cast<double*>(f.at(record)) = 0;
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
  // A number that is no 64-bit whole number, as its text.
  bool number(std::string_view v) { return scalar(nullptr, nullptr, &v); }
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

  // A value that is not a container: n for an integer, s for a text, number
  // for any other number, else none of them.
  bool scalar(const std::int64_t* n, const std::string_view* s, const std::string_view* number = nullptr) {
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
        if (target->kind == Kind::Number && (n || number)) {
          // A whole number converts as the tree readers convert it ("-0" is 0).
          *static_cast<double*>(target->at(f.record)) = n ? static_cast<double>(*n) : asDouble(*number);
        }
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
  Walker walker;
  std::string scratch;
  Lexer lex(body, true, scratch);
  return walker.walk(lex, filler) == Walker::Verdict::Json && filler.sawList();
}

struct ListStream::Impl {
  Impl(const std::vector<Field>& fields, std::function<void*()> makeRecord)
      : newRecord(std::move(makeRecord)), filler(fields, newRecord) {}

  // Walks bytes and returns how many of them were taken.
  std::size_t walk(std::string_view bytes, bool last) {
    Lexer lex(bytes, last, scratch);
    walker.walk(lex, filler);
    return lex.used();
  }

  std::function<void*()> newRecord;
  Filler filler;
  Walker walker;
  std::string scratch;
  // The bytes after the last whole token of what came so far, and the size
  // they must reach before they are walked again: twice what they were at
  // the last try, so that a long token is not read from its start for every
  // piece of it.
  std::string rest;
  std::size_t retryAt = 0;
};

ListStream::ListStream(const std::vector<Field>& fields, std::function<void*()> newRecord)
    : impl_(std::make_unique<Impl>(fields, std::move(newRecord))) {}

ListStream::~ListStream() = default;

void ListStream::feed(std::string_view piece) {
  Impl& m = *impl_;
  if (m.walker.decided()) return;
  if (m.rest.empty()) {
    m.rest.assign(piece.substr(m.walk(piece, false)));
  } else {
    m.rest.append(piece);
    if (m.rest.size() < m.retryAt) return;
    m.rest.erase(0, m.walk(m.rest, false));
  }
  if (m.walker.decided()) m.rest.clear();
  m.retryAt = 2 * m.rest.size();
}

bool ListStream::finish() {
  Impl& m = *impl_;
  Lexer lex(m.rest, true, m.scratch);
  const bool json = m.walker.walk(lex, m.filler) == Walker::Verdict::Json;
  m.rest.clear();
  return json && m.filler.sawList();
}

void clear(const std::vector<Field>& fields, void* record) {
  for (const Field& f : fields) reset(f, record);
}

}  // namespace kestrix::jsonlist
