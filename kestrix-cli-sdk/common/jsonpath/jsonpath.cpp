/*
 * Reads and writes values inside a JSON document by a textual path. Parse turns the path into
 * tokens, and Get and Set then walk the document recursively, one token at a time, through getAt
 * and setAt. Both walkers pick a branch from the pair of token kind and JSON type, and a pair
 * without a branch ends as a type mismatch. Get returns a copy of what it finds, while Set changes
 * the caller's document in place.
 */
#include "kestrix-cli-sdk/common/jsonpath/jsonpath.hpp"

namespace kestrix::jsonpath {
namespace {

using json = nlohmann::json;

Error invalidPath() { return Error(kInvalidPath); }
Error typeNotMatched() { return Error(kTypeNotMatched); }
// Unlike the two errors above, this one carries a code, so a missing key or index can be told from
// a bad path without comparing text.
Error notFound() { return Error(kNotFound, Error::Code::PathNotFound); }

// Decimal digits with an optional sign, within the range of a 64-bit integer.
bool parseInteger(const std::string& s, long long& out) {
  std::size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  if (i == s.size()) return false;
  unsigned long long v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    unsigned d = static_cast<unsigned>(s[i] - '0');
    // Tested before multiplying, so v never passes 2^63. With v = 922337203685477580 a digit 8 is
    // accepted and a 9 is refused.
    if (v > (9223372036854775808ULL - d) / 10) return false;
    v = v * 10 + d;
  }
  // The magnitude 2^63 is allowed only with a minus sign.
  if (!neg && v > 9223372036854775807ULL) return false;
  // Negating while unsigned keeps the smallest value, -2^63, free of signed overflow.
  out = neg ? static_cast<long long>(0 - v) : static_cast<long long>(v);
  return true;
}

// White space as regular expressions' \s sees it.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// A segment other than a number or "*": an optional name that does not begin
// with a digit, a blank or "[" and holds no blank or "[", then an optional
// bracket part "[...]" with at least one character inside.
Error parseSegment(const std::string& seg, std::vector<Token>& tokens) {
  std::size_t open = seg.find('[');
  std::string name = seg.substr(0, open);
  // Whole numbers were taken by Parse already, so this refuses names such as "2a" and digit
  // strings too large for an index.
  if (!name.empty() && name[0] >= '0' && name[0] <= '9') return invalidPath();
  for (char c : name) {
    if (isSpace(c)) return invalidPath();
  }
  // Pushed before the bracket is checked, so a failure below leaves this token behind; Parse
  // clears the list. "a[2]" gives the key "a", then the index 2.
  if (!name.empty()) tokens.push_back(Token{Token::Kind::Key, name, 0});
  if (open == std::string::npos) return {};
  std::string bracket = seg.substr(open);
  if (bracket.size() < 3 || bracket.back() != ']') return invalidPath();
  std::string inner = bracket.substr(1, bracket.size() - 2);
  if (inner.find('\n') != std::string::npos) return invalidPath();
  long long index = 0;
  if (parseInteger(inner, index)) {
    tokens.push_back(Token{Token::Kind::Index, "", index});
  } else if (inner == "*") {
    tokens.push_back(Token{Token::Kind::SelectAll, "", 0});
  } else {
    return invalidPath();
  }
  return {};
}

// Negative indexes parse but are out of range here; they do not count from the end.
bool inRange(const json& list, long long index) {
  return index >= 0 && static_cast<unsigned long long>(index) < list.size();
}

Result<json> getAt(const json& value, const std::vector<Token>& tokens, std::size_t pos) {
  Result<json> result;
  if (pos == tokens.size()) {
    if (value.is_object() || value.is_array() || value.is_string() || value.is_number() || value.is_boolean() ||
        value.is_null()) {
      result.value = value;
    } else {
      result.err = typeNotMatched();
    }
    return result;
  }
  const Token& token = tokens[pos];
  if (token.kind == Token::Kind::Key && value.is_object()) {
    auto it = value.find(token.key);
    if (it == value.end()) {
      result.err = notFound();
      return result;
    }
    return getAt(*it, tokens, pos + 1);
  }
  if (token.kind == Token::Kind::Key && value.is_array()) {
    json collected = json::array();
    for (const auto& element : value) {
      // pos stays the same, so each element gets the same key and nested lists are descended too.
      // For key "a", [{"a":1},{"a":null}] gives [1], while an element without "a" fails the whole
      // lookup.
      auto sub = getAt(element, tokens, pos);
      if (sub.err) return sub;
      if (!sub.value.is_null()) collected.push_back(std::move(sub.value));
    }
    result.value = std::move(collected);
    return result;
  }
  if (token.kind == Token::Kind::Index && value.is_array()) {
    if (!inRange(value, token.index)) {
      result.err = notFound();
      return result;
    }
    return getAt(value[static_cast<std::size_t>(token.index)], tokens, pos + 1);
  }
  // The list passes on unchanged; a key that follows is spread over the elements by the branch
  // above.
  if (token.kind == Token::Kind::SelectAll && value.is_array()) return getAt(value, tokens, pos + 1);
  result.err = typeNotMatched();
  return result;
}

Error setAt(json& value, const std::vector<Token>& tokens, std::size_t pos, const json& newValue) {
  // A path without tokens, such as "" or "*", cannot be set, so the root is never replaced.
  if (pos == tokens.size()) return invalidPath();
  const Token& token = tokens[pos];
  if (pos + 1 == tokens.size()) {
    if (token.kind == Token::Kind::Key && value.is_object()) {
      // Adds the key if it is absent; the index case below replaces existing elements only and
      // never appends.
      value[token.key] = newValue;
      return {};
    }
    if (token.kind == Token::Kind::Index && value.is_array()) {
      if (!inRange(value, token.index)) return notFound();
      value[static_cast<std::size_t>(token.index)] = newValue;
      return {};
    }
    return typeNotMatched();
  }
  if (token.kind == Token::Kind::Key && value.is_object()) {
    auto it = value.find(token.key);
    // Looked up with find because operator[] would insert the missing key.
    if (it == value.end()) return notFound();
    return setAt(*it, tokens, pos + 1, newValue);
  }
  if (token.kind == Token::Kind::Key && value.is_array()) {
    for (auto& element : value) {
      // The first error ends the loop, and elements already written keep the new value.
      if (Error err = setAt(element, tokens, pos, newValue)) return err;
    }
    return {};
  }
  if (token.kind == Token::Kind::Index && value.is_array()) {
    if (!inRange(value, token.index)) return notFound();
    return setAt(value[static_cast<std::size_t>(token.index)], tokens, pos + 1, newValue);
  }
  if (token.kind == Token::Kind::SelectAll && value.is_array()) {
    for (auto& element : value) {
      if (Error err = setAt(element, tokens, pos + 1, newValue)) return err;
    }
    return {};
  }
  return typeNotMatched();
}

}  // namespace

Result<std::vector<Token>> Parse(const std::string& path) {
  Result<std::vector<Token>> result;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = path.find('.', start);
    std::string seg = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    long long index = 0;
    // Tried first, so an all-digit segment is an index even where the document holds an object.
    if (parseInteger(seg, index)) {
      result.value.push_back(Token{Token::Kind::Index, "", index});
    } else if (seg != "*") {
      // An empty segment adds no token, so "a..b" reads as "a.b".
      if (Error err = parseSegment(seg, result.value)) {
        result.value.clear();
        result.err = err;
        return result;
      }
    }
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return result;
}

Result<nlohmann::json> Get(const nlohmann::json& doc, const std::string& path) {
  auto tokens = Parse(path);
  if (tokens.err) return Result<json>{json(), tokens.err};
  return getAt(doc, tokens.value, 0);
}

Error Set(nlohmann::json& doc, const std::string& path, const nlohmann::json& value) {
  auto tokens = Parse(path);
  if (tokens.err) return tokens.err;
  return setAt(doc, tokens.value, 0, value);
}

}  // namespace kestrix::jsonpath
