// How long decoding a list of groups takes, three or four ways, on the same
// body: the plugin's own reader (what `groups` runs), a SAX handler of the
// JSON library the project already uses, that library's document tree (what
// the plugin did before), and simdjson's on-demand reader when the build found
// it. Every way must give the same records, with the same lenient rules for
// names (exact, else case-insensitive, the first in byte order) and kinds (a
// wrong kind leaves the zero value), or the run fails.
//
//   bench-decode-lists [GROUPS [ROUNDS]]   (default 10000 groups, 15 rounds)
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#ifdef VC_BENCH_SIMDJSON
#include <simdjson.h>
#endif

#include "containers-plugin/commands/groups/group_plugin.hpp"

namespace {

using vc::GroupInfo;

// The list of N groups as the service answers it (about 590 bytes each), the
// groups shaped as bench/groups-scale seeds them.
std::string body(int n) {
  std::string out = "[";
  char buf[1024];
  for (int i = 0; i < n; ++i) {
    // Ten arguments i and one n fill the conversions, in the order of the text; with i = 10 the Id
    // starts with 0000000a and the Name is web-10. A record must stay below the 1024 bytes of buf,
    // since snprintf would cut it short and break the JSON. Only records after the first start
    // with a comma.
    std::snprintf(
        buf, sizeof buf,
        "%s{\"Id\":\"%08x-5e1c-4d2a-9b7f-%012x\",\"Name\":\"web-%d\",\"Port\":8080,"
        "\"Routes\":[\"web-%d.vc.localhost\",\"v2-web-%d.vc.localhost\"],\"Status\":\"CREATE_COMPLETE\","
        "\"Creation_time\":\"2016-10-25T14:03:12Z\",\"Updated_time\":\"2016-10-25T14:03:12Z\","
        "\"Space\":\"5a9d3e1c-0000-4000-8000-00000000space\",\"Image\":\"registry.vc.localhost/dev/web:1.%d\","
        "\"Memory\":256,\"Desired\":2,\"Min\":1,\"Max\":4,\"Autorecovery\":\"true\","
        "\"Env\":[\"A=%d\",\"MODE=production\",\"LOG_LEVEL=info\"],\"Volumes\":[],"
        "\"Instances\":[\"%08x-i1\",\"%08x-i2\"],\"Ports\":[8080],"
        "\"Description\":\"bench group %d of %d, seeded for the scale run\"}",
        i > 0 ? "," : "", i, i, i, i, i, i, i, i, i, i, n);
    out += buf;
  }
  out += "]";
  return out;
}

bool sameLetters(std::string_view a, std::string_view b) {
  // The sizes are compared first, so equal() cannot read past the end of b. The casts matter
  // because tolower() is undefined for a negative char, as a non-ASCII byte can be.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The members a group is read from, in the order of GroupInfo.
const std::vector<std::string_view> kNames = {"Creation_time", "Id",     "Name",        "Port",
                                              "Routes",        "Status", "Updated_time"};

// Which of kNames a member of this name fills, given the names met so far in
// the object: an exact name always wins; a case-insensitive one only if no
// exact one is there, and the first in byte order. -1: none.
struct Chooser {
  // The name that fills each slot so far; empty while none has, which no member of kNames can be
  // confused with.
  std::vector<std::string> chosen = std::vector<std::string>(kNames.size());
  // Set once the exact name was met; from then on no other spelling can take the slot.
  std::vector<bool> exact = std::vector<bool>(kNames.size());
  int take(std::string_view key) {
    for (std::size_t i = 0; i < kNames.size(); ++i) {
      // A repeated exact name is accepted each time, so its last value stands.
      if (key == kNames[i]) {
        exact[i] = true;
        chosen[i] = key;
        return static_cast<int>(i);
      }
      // The winner does not depend on the order of the members: "name" then "NAME" moves the slot
      // to "NAME", because 'N' sorts before 'n', and in the other order "name" is refused. A
      // caller must store the value each time it gets an index, as a later call may hand out the
      // same index for a better name.
      if (!exact[i] && sameLetters(key, kNames[i]) && (chosen[i].empty() || key < chosen[i])) {
        chosen[i] = key;
        return static_cast<int>(i);
      }
    }
    return -1;
  }
  // Lets SaxGroups keep one chooser for all groups; the vectors keep their sizes, which take()
  // relies on.
  void reset() {
    std::fill(chosen.begin(), chosen.end(), std::string());
    std::fill(exact.begin(), exact.end(), false);
  }
};

// The text member of kNames[i] (not Port or Routes).
std::string* textOf(GroupInfo& g, int i) {
  // The places follow kNames, so both must change together. Port (3) and Routes (4) are null here,
  // and callers handle these two before they dereference the result.
  std::string* const texts[] = {&g.CreationTime, &g.ID, &g.Name, nullptr, nullptr, &g.Status, &g.UpdatedTime};
  return texts[i];
}

// ---- the JSON library's SAX interface

class SaxGroups : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::vector<GroupInfo> out;
  // Cleared by parse_error(), so that viaSax() drops the groups read before the error.
  bool whole = true;

  // Null, booleans, floats and binary values are passed on as Other rather than skipped, so that a
  // wrong kind still sets its member to zero.
  bool null() override { return value(Value{}); }
  bool boolean(bool) override { return value(Value{}); }
  bool number_integer(number_integer_t v) override { return value(Value{Value::Int, v}); }
  bool number_unsigned(number_unsigned_t v) override {
    // The library reports integers without a minus sign through this call. One above INT64_MAX
    // does not fit Port and counts as a wrong kind instead of wrapping to a negative number.
    return value(v <= INT64_MAX ? Value{Value::Int, static_cast<std::int64_t>(v)} : Value{});
  }
  bool number_float(number_float_t, const string_t&) override { return value(Value{}); }
  bool string(string_t& v) override { return value(Value{Value::Text, 0, &v}); }
  bool binary(binary_t&) override { return value(Value{}); }
  bool start_object(std::size_t) override {
    // Objects and arrays share one depth: 1 is the outer list, 2 a group, 3 a list or object
    // inside a group.
    ++depth_;
    if (depth_ == 2) {
      out.emplace_back();
      chooser_.reset();
    }
    return true;
  }
  bool key(string_t& k) override {
    // Names inside nested objects are passed over, so they can't be mistaken for the group's own.
    if (depth_ == 2) field_ = chooser_.take(k);
    return true;
  }
  bool end_object() override {
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    ++depth_;
    if (depth_ == 3) {
      // The list's member is noted at its start, and its texts go to list_ first, so Routes is
      // written only once the whole list is known.
      inList_ = field_;
      list_.clear();
      listOk_ = true;
    }
    return true;
  }
  bool end_array() override {
    // All or nothing: ["a", 1] leaves Routes empty, not with "a" alone. The assignment also
    // replaces what a worse-matching name had put there.
    if (depth_ == 3 && inList_ == 4) out.back().Routes = listOk_ ? list_ : std::vector<std::string>();
    if (depth_ == 3) field_ = -1;
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    whole = false;
    // Returning false ends the parse, and sax_parse() then returns false too.
    return false;
  }

 private:
  // A scalar reduced to what the rules tell apart. The text points at the parser's own string and
  // is good only during the callback, so value() copies or moves it at once.
  struct Value {
    enum Kind { Other, Int, Text } kind = Other;
    std::int64_t integer = 0;
    std::string* text = nullptr;
  };
  // Every scalar callback ends here; the depth decides whether it is an element of a list or the
  // value of a group's member.
  bool value(const Value& v) {
    if (depth_ == 3) {
      if (inList_ == 4 && v.kind == Value::Text) list_.push_back(*v.text);
      if (v.kind != Value::Text) listOk_ = false;
      return true;
    }
    // A negative field_ means that the chooser refused the last name, or that its value was
    // already used.
    if (depth_ != 2 || field_ < 0) return true;
    GroupInfo& g = out.back();
    // Each case writes even for a wrong kind, because a better name may follow a worse one:
    // "port":80 and then "Port":"x" must end with 0, not 80.
    switch (field_) {
      case 3:
        g.Port = v.kind == Value::Int ? v.integer : 0;
        break;
      case 4:
        g.Routes.clear();  // not a list
        break;
      default:
        *textOf(g, field_) = v.kind == Value::Text ? std::move(*v.text) : std::string();
    }
    field_ = -1;
    return true;
  }

  int depth_ = 0;
  // The index in kNames that the next value at depth 2 fills; key() sets it, and -1 drops the
  // value.
  int field_ = -1;
  int inList_ = -1;
  bool listOk_ = true;
  std::vector<std::string> list_;
  Chooser chooser_;
};

std::vector<GroupInfo> viaSax(const std::string& text) {
  SaxGroups sax;
  // A body that breaks off gives no groups at all, not the ones before the break.
  if (!nlohmann::json::sax_parse(text, &sax) || !sax.whole) return {};
  return std::move(sax.out);
}

// ---- the JSON library's document tree

std::vector<GroupInfo> viaTree(const std::string& text) {
  // With exceptions off, a malformed body gives a discarded value, which is no array and so ends
  // as an empty list.
  const auto doc = nlohmann::json::parse(text, nullptr, false);
  std::vector<GroupInfo> out;
  if (!doc.is_array()) return out;
  out.reserve(doc.size());
  for (const auto& element : doc) {
    // Added before the kind is checked, so an element that is no object still counts as a group of
    // zero values.
    GroupInfo& g = out.emplace_back();
    if (!element.is_object()) continue;
    Chooser chooser;
    // Pointers into doc, which outlives them. The values are read only after all names are seen,
    // so a better name just replaces a pointer and nothing has to be undone.
    std::vector<const nlohmann::json*> values(kNames.size());
    for (const auto& [k, v] : element.items()) {
      if (int i = chooser.take(k); i >= 0) values[static_cast<std::size_t>(i)] = &v;
    }
    auto text = [&](std::size_t i, std::string& to) {
      if (values[i] && values[i]->is_string()) to = values[i]->get<std::string>();
    };
    text(0, g.CreationTime);
    text(1, g.ID);
    text(2, g.Name);
    if (values[3] && values[3]->is_number_integer()) g.Port = values[3]->get<std::int64_t>();
    if (values[4] && values[4]->is_array()) {
      bool ok = true;
      // Checked ahead of the conversion, because get() throws on an element that is not a string.
      for (const auto& r : *values[4]) ok = ok && r.is_string();
      if (ok) g.Routes = values[4]->get<std::vector<std::string>>();
    }
    text(5, g.Status);
    text(6, g.UpdatedTime);
  }
  return out;
}

// ---- simdjson, on demand

#ifdef VC_BENCH_SIMDJSON
std::vector<GroupInfo> viaSimdjson(const simdjson::padded_string& text) {
  // Kept between calls so that its buffers are reused and the rounds don't time their allocation.
  // It serves one document at a time.
  static simdjson::ondemand::parser parser;
  std::vector<GroupInfo> out;
  simdjson::ondemand::document doc;
  // get() returns an error code, so a true condition here and below means failure.
  if (parser.iterate(text).get(doc)) return {};
  simdjson::ondemand::array list;
  if (doc.get_array().get(list)) return {};
  for (auto element : list) {
    GroupInfo& g = out.emplace_back();
    simdjson::ondemand::object object;
    if (element.get_object().get(object)) continue;
    Chooser chooser;
    for (auto member : object) {
      std::string_view key;
      if (member.unescaped_key().get(key)) return {};
      // On-demand values are read as the loop passes them, so each accepted name is decoded at
      // once and a better name later overwrites the result.
      const int i = chooser.take(key);
      if (i < 0) continue;
      auto value = member.value();
      if (i == 3) {
        std::int64_t n = 0;
        g.Port = value.get_int64().get(n) ? 0 : n;
      } else if (i == 4) {
        // Emptied first, both for a value that is no list and to drop the routes of a
        // worse-matching name.
        g.Routes.clear();
        simdjson::ondemand::array routes;
        if (value.get_array().get(routes)) continue;
        bool ok = true;
        for (auto r : routes) {
          std::string_view s;
          if (r.get_string().get(s)) {
            ok = false;
            continue;
          }
          // The view points into the parser's buffer; the record needs its own copy to outlive it.
          g.Routes.emplace_back(s);
        }
        if (!ok) g.Routes.clear();
      } else {
        std::string_view s;
        *textOf(g, i) = value.get_string().get(s) ? std::string() : std::string(s);
      }
    }
  }
  return out;
}
#endif

// Order counts: the records are compared pairwise, by the seven members that are read.
bool same(const std::vector<GroupInfo>& a, const std::vector<GroupInfo>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const GroupInfo& x, const GroupInfo& y) {
           return x.CreationTime == y.CreationTime && x.ID == y.ID && x.Name == y.Name && x.Port == y.Port &&
                  x.Routes == y.Routes && x.Status == y.Status && x.UpdatedTime == y.UpdatedTime;
         });
}

// The median time of rounds calls, in milliseconds.
double median(int rounds, const std::function<std::size_t()>& decode) {
  std::vector<double> ms;
  // The sizes are summed and tested below so that the decoding has a use the compiler can't drop.
  std::size_t keep = 0;
  for (int r = 0; r < rounds; ++r) {
    const auto start = std::chrono::steady_clock::now();
    keep += decode();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  if (keep == 0) std::fprintf(stderr, "(nothing decoded)\n");
  std::sort(ms.begin(), ms.end());
  // With 15 rounds this is index 7, the eighth smallest; with an even number it is the upper of
  // the middle two. It needs at least one round, which main() ensures.
  return ms[ms.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int groups = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 15;
  // atoi() gives 0 for text that is no number, so such arguments end here as well.
  if (groups <= 0 || rounds <= 0) {
    std::fprintf(stderr, "usage: bench-decode-lists [GROUPS [ROUNDS]]\n");
    return 2;
  }
  const std::string text = body(groups);
  const auto reference = vc::decodeGroups(text);
  // Every other reader is measured against this result, so its count is checked against the number
  // of groups put in.
  if (reference.size() != static_cast<std::size_t>(groups)) {
    std::fprintf(stderr, "the plugin's reader gave %zu groups of %d\n", reference.size(), groups);
    return 1;
  }
  struct Way {
    const char* name;
    std::function<std::vector<GroupInfo>()> decode;
  };
  std::vector<Way> ways = {
      {"plugin's reader (groups)", [&] { return vc::decodeGroups(text); }},
      {"JSON library, SAX", [&] { return viaSax(text); }},
      {"JSON library, tree", [&] { return viaTree(text); }},
  };
#ifdef VC_BENCH_SIMDJSON
  // simdjson may read past the end of its input and needs padding there. The copy is made once,
  // outside the timed calls.
  const simdjson::padded_string padded(text);
  ways.push_back({"simdjson, on demand", [&] { return viaSimdjson(padded); }});
#endif
  std::printf("%d groups, %zu bytes, median of %d rounds\n\n", groups, text.size(), rounds);
  std::printf("| reader | ms | MB/s | vs plugin's reader |\n|---|---:|---:|---:|\n");
  double base = 0;
  for (const Way& way : ways) {
    // Checked once before the timing, so a reader that gives other records never gets a row.
    if (!same(way.decode(), reference)) {
      std::fprintf(stderr, "%s gave other records than the plugin's reader\n", way.name);
      return 1;
    }
    // The records are freed inside the timed call, so the figures include their destruction.
    const double ms = median(rounds, [&] { return way.decode().size(); });
    // The plugin's reader must stay first in ways, since the first time becomes the base of the
    // last column.
    if (base == 0) base = ms;
    // Bytes / 1000 / ms is MB/s: 5,900,000 bytes in 10 ms give 590.
    std::printf("| %s | %.1f | %.0f | %.2f |\n", way.name, ms, text.size() / 1e3 / ms, ms / base);
  }
  return 0;
}
