/*
 * Lays out JSON as text indented by two spaces a level and sends it to a stream. One recursive
 * writer produces the layout; the two piecewise printers imitate its brackets, commas and indents
 * by hand so that long lists need no tree, which means a change to the layout must be made in all
 * three places. Text leaves through a single function that flushes and ends the command when the
 * stream fails.
 */
#include "containers-plugin/kit/json_output.hpp"

#include <cstdio>
#include <ctime>
#include <ostream>

#include "kestrix-cli-sdk/common/abort/abort.hpp"
#include "kestrix-cli-sdk/common/json_text/json_text.hpp"
#include "kestrix-cli-sdk/kestrix/terminal/ui.hpp"

namespace vc {

namespace {

// Member names pass through here as well as string values, so both get the same escaping.
void writeString(std::string& out, std::string_view text) {
  kestrix::json_text::AppendString(out, text, kestrix::json_text::Style::TerminalSafe);
}

void indent(std::string& out, int depth) {
  out += '\n';
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

// The caller has already placed the cursor: depth is the level of the line the value starts on, so
// members go to depth + 1 and the closing bracket returns to depth. Empty containers stay on one
// line.
void write(std::string& out, const nlohmann::ordered_json& value, int depth) {
  switch (value.type()) {
    case nlohmann::ordered_json::value_t::object: {
      if (value.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (const auto& item : value.items()) {
        if (!first) out += ',';
        first = false;
        indent(out, depth + 1);
        writeString(out, item.key());
        out += ": ";
        write(out, item.value(), depth + 1);
      }
      indent(out, depth);
      out += '}';
      return;
    }
    case nlohmann::ordered_json::value_t::array: {
      if (value.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ',';
        first = false;
        indent(out, depth + 1);
        write(out, element, depth + 1);
      }
      indent(out, depth);
      out += ']';
      return;
    }
    case nlohmann::ordered_json::value_t::string:
      writeString(out, value.get_ref<const std::string&>());
      return;
    default:
      // Numbers, booleans and null: the library's shortest form, and null
      // for a number that JSON cannot hold.
      out += value.dump();
      return;
  }
}

}  // namespace

std::string jsonDocument(const nlohmann::ordered_json& value) {
  std::string out;
  write(out, value, 0);
  out += '\n';
  return out;
}

void printJson(const CommandEnv& env, const nlohmann::ordered_json& value) {
  writeOut(env.output(), jsonDocument(value));
}

void printJsonWithList(const CommandEnv& env, const nlohmann::ordered_json& members, const std::string& name,
                       std::size_t count, const std::function<nlohmann::ordered_json(std::size_t)>& record) {
  std::ostream& out = env.output();
  // The layout of write() for an object whose last member is an array.
  std::string pending = "{";
  for (const auto& item : members.items()) {
    indent(pending, 1);
    writeString(pending, item.key());
    pending += ": ";
    write(pending, item.value(), 1);
    pending += ',';
  }
  indent(pending, 1);
  writeString(pending, name);
  pending += ": ";
  // An empty list is complete here; the loop and the closing bracket below are then both skipped,
  // giving "name": [] as write() would.
  if (count == 0) pending += "[]";
  for (std::size_t i = 0; i < count; ++i) {
    pending += i == 0 ? "[" : ",";
    indent(pending, 2);
    write(pending, record(i), 2);
    if (pending.size() >= kOutputPieceBytes) {
      writeOut(out, pending);
      pending.clear();
    }
  }
  if (count > 0) {
    indent(pending, 1);
    pending += ']';
  }
  indent(pending, 0);
  pending += "}\n";
  writeOut(out, pending);
}

void writeOut(std::ostream& out, std::string_view text) {
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Flushing comes before the test because a buffered stream may report a failed write only once
  // its buffer is pushed out.
  out.flush();
  if (!out) throw kestrix::Abort::Quiet();
}

void JsonListWriter::add(const nlohmann::ordered_json& record) {
  // The layout of write() for an array, one element at a time.
  pending_ += records_ == 0 ? "[" : ",";
  indent(pending_, 1);
  write(pending_, record, 1);
  ++records_;
  if (pending_.size() >= kOutputPieceBytes) flush();
}

void JsonListWriter::flush() {
  if (pending_.empty()) return;
  writeOut(out_, pending_);
  pending_.clear();
}

void JsonListWriter::finish() {
  // The record count decides, not the buffer, which may be empty because earlier records were
  // already written. Call this once, after the last add.
  if (records_ == 0) {
    pending_ += "[]\n";
  } else {
    indent(pending_, 0);
    pending_ += "]\n";
  }
  flush();
}

nlohmann::ordered_json isoTime(std::int64_t secondsSinceEpoch) {
  const auto t = static_cast<std::time_t>(secondsSinceEpoch);
  std::tm tm{};
  // The cast back catches a time_t too narrow for the value, which would otherwise give a wrong
  // date.
  if (static_cast<std::int64_t>(t) != secondsSinceEpoch || gmtime_r(&t, &tm) == nullptr) return nullptr;
  const long long year = static_cast<long long>(tm.tm_year) + 1900;
  // Four digits hold the years 0 to 9999: 253402300799 gives 9999-12-31T23:59:59Z, and one second
  // more gives null.
  if (year < 0 || year > 9999) return nullptr;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02d:%02d:%02dZ", year, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                tm.tm_min, tm.tm_sec);
  return buf;
}

}  // namespace vc
