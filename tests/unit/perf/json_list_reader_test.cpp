/*
 * Checks the streaming JSON list decoder against hand-written records and against a second decoder
 * that walks a fully parsed document. The same body goes through jsonlist::decode, through
 * throughTree and, cut up, through inPieces, and the tests ask for equal results. Both streaming
 * paths share the one schema, while throughTree spells out the same members by hand, so a field
 * added to the record has to be added in both places. Fixed bodies pin the rules down first;
 * randomly damaged ones then look for disagreements that nobody listed.
 */
#include "containers-plugin/kit/json_list_reader.hpp"

#include <gtest/gtest.h>

#include <random>

#include "containers-plugin/kit/json_fields.hpp"

namespace {

using namespace vc;
using namespace std::string_literals;

// Holds one field for each kind of member the schema can describe: text, integer, list of texts,
// list of integers, and a nested object flattened into groupId and groupName. Equality covers all
// six, so a value left over from an earlier record makes a comparison fail.
struct Rec {
  std::string name;
  std::int64_t port = 0;
  std::vector<std::string> routes;
  std::vector<std::int64_t> ports;
  std::string groupId;
  std::string groupName;
  bool operator==(const Rec&) const = default;
};

// The defaults equal the zero values of Rec, so rec("") is the expected result wherever nothing
// could be decoded.
Rec rec(std::string name, std::int64_t port = 0, std::vector<std::string> routes = {},
        std::vector<std::int64_t> ports = {}, std::string groupId = "", std::string groupName = "") {
  return {std::move(name), port, std::move(routes), std::move(ports), std::move(groupId), std::move(groupName)};
}

// GoogleTest finds this through the namespace of Rec and prints records readably on a failure;
// otherwise it would dump their raw bytes.
std::ostream& operator<<(std::ostream& os, const Rec& r) {
  os << "{" << r.name << "," << r.port << ",[";
  for (const auto& s : r.routes) os << s << ";";
  os << "],[";
  for (auto p : r.ports) os << p << ";";
  return os << "]," << r.groupId << "," << r.groupName << "}";
}

// Built on the first call and kept until the program ends, so a reader may hold the returned
// reference. The schema under Group is also one over Rec: its Name fills groupName and leaves the
// outer name alone.
const jsonlist::Schema<Rec>& schema() {
  static const auto s = jsonlist::Schema<Rec>()
                            .text(
                                "Name", [](Rec & r) -> auto& { return r.name; })
                            .integer(
                                "Port", [](Rec & r) -> auto& { return r.port; })
                            .texts(
                                "Routes", [](Rec & r) -> auto& { return r.routes; })
                            .integers(
                                "Ports", [](Rec & r) -> auto& { return r.ports; })
                            .object("Group", jsonlist::Schema<Rec>()
                                                 .text(
                                                     "Id", [](Rec & r) -> auto& { return r.groupId; })
                                                 .text(
                                                     "Name", [](Rec & r) -> auto& { return r.groupName; }));
  return s;
}

// The same record read through a whole document and the lenient field readers.
std::vector<Rec> throughTree(const std::string& body) {
  std::vector<Rec> out;
  for (const auto& e : fields::parseList(body)) {
    // A new record for each element, including those that are not objects, so a member that is
    // missing or of the wrong kind keeps its zero value.
    Rec r;
    fields::text(e, "Name", r.name);
    fields::integer(e, "Port", r.port);
    fields::texts(e, "Routes", r.routes);
    fields::integers(e, "Ports", r.ports);
    if (const auto* g = fields::member(e, "Group")) {
      fields::text(*g, "Id", r.groupId);
      fields::text(*g, "Name", r.groupName);
    }
    out.push_back(std::move(r));
  }
  return out;
}

// The same body read as it would arrive: in pieces of step bytes (0: of
// random sizes from 0 to 40), through one reused record.
std::vector<Rec> inPieces(std::string_view body, std::size_t step, unsigned seed = 1) {
  std::mt19937 random(seed);
  std::vector<Rec> out;
  // The stream reuses its record, so the callback has to copy it; a kept reference would show
  // later contents.
  jsonlist::RecordStream<Rec> stream(schema(), [&](const Rec& r) { out.push_back(r); });
  while (!body.empty()) {
    // With step 7 a body of 10 bytes arrives as 7 and then 3. With step 0 a draw can be 0, which
    // feeds an empty piece on purpose and must change nothing.
    const std::size_t n = std::min(body.size(), step > 0 ? step : random() % 41);
    stream.feed(body.substr(0, n));
    body.remove_prefix(n);
  }
  // Records may be handed out before the end of the list is seen. When finish reports a broken
  // list they are dropped, which gives the same empty result as decode.
  if (!stream.finish()) out.clear();
  return out;
}

struct Case {
  const char* what;
  std::string body;
  std::vector<Rec> want;
};

TEST(JsonListReader, DecodesAsTheTreeReadersDo) {
  // The member is chosen by name before its kind is looked at: {"name":"ci","Name":7} picks the
  // exact Name, finds a number and leaves the text empty. Without an exact match the lowest name
  // in byte order wins, so NAME comes before name. Inside lists an element of the wrong kind keeps
  // its place as a zero value, and an integer outside 64 bits or written with a fraction or
  // exponent leaves 0.
  const Case cases[] = {
      {"plain records",
       R"([{"Name":"web","Port":80,"Routes":["a","b"],"Ports":[1,2],"Group":{"Id":"g","Name":"G"}},{}])",
       {rec("web", 80, {"a", "b"}, {1, 2}, "g", "G"), rec("")}},
      {"empty list", " [ ] ", {}},
      {"exact name beats a case-insensitive one, before it", R"([{"Name":"exact","name":"other"}])", {rec("exact")}},
      {"exact name beats a case-insensitive one, after it", R"([{"name":"other","Name":"exact"}])", {rec("exact")}},
      {"first case-insensitive name in byte order", R"([{"name":"lower","NAME":"upper"}])", {rec("upper")}},
      {"first case-insensitive name in byte order, reversed", R"([{"NAME":"upper","name":"lower"}])", {rec("upper")}},
      {"a repeated name: the last one counts", R"([{"Name":"a","Name":"b","Port":1,"Port":"x"}])", {rec("b")}},
      {"the chosen member has the wrong kind", R"([{"name":"ci","Name":7}])", {rec("")}},
      {"wrong kinds leave zero values",
       R"([{"Name":5,"Port":"80","Routes":"r","Ports":{"a":1},"Group":[1]}])",
       {rec("")}},
      {"elements of the wrong kind inside lists",
       R"([{"Routes":["a",1,null,["x"],{"y":1},"b"],"Ports":[1,"a",2.5,{},[3],-4]}])",
       {rec("", 0, {"a", "", "", "", "", "b"}, {1, 0, 0, 0, 0, -4})}},
      {"integers: range and form",
       R"([{"Port":9223372036854775807},{"Port":9223372036854775808},{"Port":-9223372036854775808},{"Port":1.0},{"Port":1e2}])",
       {rec("", INT64_MAX), rec(""), rec("", INT64_MIN), rec(""), rec("")}},
      {"nested member chosen case-insensitively, then exactly",
       R"([{"group":{"Id":"ci"},"Group":{"name":"n"}},{"GROUP":{"Id":"x"},"Group":5}])",
       {rec("", 0, {}, {}, "", "n"), rec("")}},
      {"unknown members of every kind are skipped",
       R"([{"x":{"Name":"no","y":[{"Name":"no"}]},"Name":"yes","z":[[["Name"]]],"w":null}])",
       {rec("yes")}},
      {"elements that are not objects are zero records",
       R"([1,"a",null,[{"Name":"no"}],true,{"Name":"n"}])",
       {rec(""), rec(""), rec(""), rec(""), rec(""), rec("n")}},
      {"escapes and text as sent", R"([{"Name":"a\"b\u00e9\n%s"}])", {rec("a\"b\xc3\xa9\n%s")}},
      {"every short escape and a surrogate pair",
       R"([{"Name":"\ud83d\ude00\/\b\f\r\t\\\u0000x"}])",
       {rec("\xf0\x9f\x98\x80/\b\f\r\t\\\0x"s)}},
      {"UTF-8 of every length kept as sent",
       "[{\"Name\":\"\x7f\xc3\xa9\xe2\x82\xac\xed\x9f\xbf\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf\"}]",
       {rec("\x7f\xc3\xa9\xe2\x82\xac\xed\x9f\xbf\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf")}},
      {"a byte order mark before the list", "\xef\xbb\xbf [{\"Name\":\"x\"}]", {rec("x")}},
      {"a NUL byte after the list ends the input", "[{\"Name\":\"x\"}] \0 trailing"s, {rec("x")}},
      {"valid numbers that are not kept",
       R"([{"Port":18446744073709551615},{"Port":-9223372036854775809},{"Port":123456789012345678901234567890},)"
       R"({"Port":-0},{"Port":1E+2},{"Port":0.5e-3},{"Port":1e-400}])",
       {rec(""), rec(""), rec(""), rec(""), rec(""), rec(""), rec("")}},
      {"white space everywhere",
       " \t\r\n[ { \"Name\" : \"n\" , \"Ports\" : [ 1 , 2 ] } ] \n",
       {rec("n", 0, {}, {1, 2})}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(jsonlist::decode(c.body, schema()), c.want) << c.what;
    EXPECT_EQ(throughTree(c.body), c.want) << c.what << " (tree)";
    // Step 1 puts a cut between every two bytes, so each escape, number and multi-byte character
    // gets split.
    for (std::size_t step : {1, 2, 7, 0})
      EXPECT_EQ(inPieces(c.body, step), c.want) << c.what << " in pieces of " << step;
  }
}

TEST(JsonListReader, AnythingButAWholeListIsAnEmptyList) {
  const char* bodies[] = {"",
                          "null",
                          "{}",
                          R"({"Name":"x"})",
                          "\"[]\"",
                          "[{\"Name\":\"x\"}",
                          "[{\"Name\":\"x\"}] trailing",
                          "[{\"Name\":}]",
                          "[1,]",
                          "[{\"Name\":\"x\"}][]",
                          "\xef\xbb\xbf[{\"Name\":\"x\"}x]"};
  // Several of these hold a good first record before the flaw, which must not leak into the
  // result.
  for (const char* b : bodies) {
    EXPECT_TRUE(jsonlist::decode(b, schema()).empty()) << b;
    EXPECT_TRUE(throughTree(b).empty()) << b;
    EXPECT_TRUE(inPieces(b, 1).empty()) << b;
  }
  // Each is one flaw in an otherwise good list, even inside members nobody reads.
  const std::string flawed[] = {
      "\xef\xbb[]",
      "\0[]"s,
      "[\0]"s,
      "[{\"Name\":\"x\"\0}]"s,
      R"([{"Port":1e999}])",
      R"([{"x":-1e400}])",
      "[{\"x\":" + std::string(400, '9') + "}]",
      R"([01])",
      R"([-01])",
      R"([1.])",
      R"([.5])",
      R"([-])",
      R"([1e])",
      R"([1e+])",
      R"([+1])",
      R"([tru])",
      R"([nul])",
      R"([True])",
      R"(["a])",
      "[\"a\x01\"]",
      "[{\"x\":\"\xff\"}]",
      "[\"\xc0\xaf\"]",
      "[\"\xc3\"]",
      "[\"\xe0\x80\xaf\"]",
      "[\"\xed\xa0\x80\"]",
      "[\"\xf4\x90\x80\x80\"]",
      "[\"\xf0\x9f\x98\"]",
      R"(["\ud800"])",
      R"(["\ud800\u0041"])",
      R"(["\udc00"])",
      R"(["\x"])",
      R"(["\u12G4"])",
      R"(["\u12"])",
      R"([{"Name" "x"}])",
      R"([{"Name":"x",}])",
      R"([{1:"x"}])",
      R"([{"Name":"x"]])",
  };
  // Numbers too large for a double are refused even under a name the schema does not know: 1e999
  // and 400 nines fail here, while 1e-400, which only shrinks towards zero, is accepted in the
  // test above.
  for (const std::string& b : flawed) {
    EXPECT_TRUE(jsonlist::decode(b, schema()).empty()) << b;
    EXPECT_TRUE(throughTree(b).empty()) << b;
    for (std::size_t step : {1, 3}) EXPECT_TRUE(inPieces(b, step).empty()) << b << " in pieces of " << step;
  }
}

TEST(JsonListReader, NestingIsBounded) {
  // The list and its object add two levels to depth. So kMaxDepth - 3 nests one level below the
  // bound, and kMaxDepth two levels above it.
  auto nested = [](std::size_t depth) {
    return "[{\"Name\":\"n\",\"x\":" + std::string(depth, '[') + std::string(depth, ']') + "}]";
  };
  // Deep but within the bound: the record is read, the deep member ignored.
  auto within = jsonlist::decode(nested(jsonlist::kMaxDepth - 3), schema());
  ASSERT_EQ(within.size(), 1u);
  EXPECT_EQ(within[0].name, "n");
  EXPECT_EQ(inPieces(nested(jsonlist::kMaxDepth - 3), 1), within);
  // Past the bound the body is refused as a whole rather than walked.
  EXPECT_TRUE(jsonlist::decode(nested(jsonlist::kMaxDepth), schema()).empty());
  // A reader that recursed once per bracket without a limit could exhaust the stack here.
  EXPECT_TRUE(jsonlist::decode(nested(100000), schema()).empty());
  EXPECT_TRUE(inPieces(nested(100000), 1).empty());
}

TEST(JsonListReader, TokensLongerThanAPieceAreReadWhole) {
  // Far longer than the largest piece below: at 4096 bytes the name alone spans more than 70
  // pieces.
  const std::string name(300000, 'n');
  std::string escaped, unescaped;  // escapes and UTF-8 cut anywhere
  for (int i = 0; i < 20000; ++i) {
    // Ten bytes a round that decode to five: a six-byte escape, a two-byte escape and a raw
    // two-byte character.
    escaped += "\\u00e9\\n\xc3\xa9";
    unescaped += "\xc3\xa9\n\xc3\xa9";
  }
  // Valid numbers, too long to keep: 7.7e299, and a fraction of 5000 digits.
  const std::string digits(300, '7'), fraction(5000, '3');
  // Both Port values are well formed yet leave 0: the first exceeds 64 bits, the second has a
  // fraction and an exponent. That exponent has 300 digits itself, so it would overflow a reader
  // that gathers it in a plain integer.
  const std::string body = R"([{"Name":")" + name + R"(","Port":)" + digits + R"(},{"Name":")" + escaped +
                           R"(","Port":-)" + digits + "." + fraction + "e-" + digits + "}]";
  const std::vector<Rec> want = {rec(name), rec(unescaped)};
  ASSERT_EQ(throughTree(body), want);
  ASSERT_EQ(jsonlist::decode(body, schema()), want);
  for (std::size_t step : {1, 5, 4096}) EXPECT_EQ(inPieces(body, step), want) << "pieces of " << step;
}

TEST(JsonListReader, ANulByteEndsTheInputWhateverPiecesFollow) {
  auto read = [](std::initializer_list<std::string> pieces, std::vector<Rec>& got) {
    jsonlist::RecordStream<Rec> stream(schema(), [&](const Rec& r) { got.push_back(r); });
    for (const std::string& piece : pieces) stream.feed(piece);
    return stream.finish();
  };
  std::vector<Rec> got;
  // The s suffix matters: a plain "\0" would become an empty string and no NUL would be fed. What
  // follows it, even a second good list, adds no record.
  EXPECT_TRUE(read({R"([{"Name":"a"})", "]  ", "\0"s, "garbage", R"([{"Name":"b"}])"}, got));
  EXPECT_EQ(got, std::vector<Rec>{rec("a")});
  // The callback appends, so the earlier record has to go first.
  got.clear();
  // The same start without the NUL: now the garbage counts and finish fails. The records are not
  // compared, since some may have been delivered before the flaw.
  EXPECT_FALSE(read({R"([{"Name":"a"})", "]  ", "garbage"}, got));
}

// Bodies damaged at random, byte by byte, read whole and in random pieces:
// the streaming reader must accept, refuse and fill exactly as the tree
// readers do.
TEST(JsonListReader, DamagedBodiesDecodeAsTheTreeReadersDo) {
  const std::string good =
      "\xef\xbb\xbf[{\"Name\":\"w\\u00e9b\",\"Port\":-80,\"Routes\":[\"a\",\"\xc3\xa9\"],\"Ports\":[1,2.5e3,-0],"
      "\"Group\":{\"Id\":\"g\",\"name\":\"G\"}},{\"NAME\":\"x\",\"x\":[true,false,null,{\"a\":[]}]},"
      "7,\"s\\ud83d\\ude00\"]";
  // If the undamaged body were refused, most rounds would only compare one empty list with
  // another.
  ASSERT_EQ(jsonlist::decode(good, schema()).size(), 4u);
  // Structural characters, pieces of numbers and literals, and bytes that break UTF-8. The s
  // suffix keeps the final NUL in the string.
  const std::string alphabet = "[]{}:,\"\\ -0123456789.eE+tfnulr\xc3\xa9\xed\xff\x01\0"s;
  std::mt19937 random(20161025);
  // Both bounds are inclusive, hence n - 1. n must not be 0, or the subtraction wraps round to a
  // huge range; the edit loop therefore stops once the body is empty.
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  int accepted = 0;
  for (int round = 0; round < 4000; ++round) {
    std::string body = good;
    // One to three edits, each at a position drawn from the current length, because erasing and
    // inserting change it.
    for (std::size_t edits = 1 + pick(3); edits > 0 && !body.empty(); --edits) {
      const std::size_t at = pick(body.size());
      switch (pick(3)) {
        case 0:
          body[at] = alphabet[pick(alphabet.size())];
          break;
        case 1:
          body.erase(at, 1);
          break;
        default:
          body.insert(at, 1, alphabet[pick(alphabet.size())]);
          break;
      }
    }
    const auto streamed = jsonlist::decode(body, schema());
    // PrintToString escapes control bytes and NUL, so a failing body can be copied from the log.
    ASSERT_EQ(streamed, throughTree(body)) << "body: " << ::testing::PrintToString(body);
    // The round number is the seed, so the cuts differ between rounds and a failing round can be
    // repeated.
    ASSERT_EQ(inPieces(body, 0, static_cast<unsigned>(round)), streamed)
        << "in random pieces: " << ::testing::PrintToString(body);
    // A damaged body that is still a valid empty list counts as refused, as its result looks the
    // same.
    accepted += streamed.empty() ? 0 : 1;
  }
  // Both outcomes must have been tried many times for the comparison to mean anything.
  EXPECT_GT(accepted, 200);
  EXPECT_LT(accepted, 3800);
}

TEST(JsonListReader, ManyRecordsKeepTheirOrder) {
  std::string body = "[";
  for (int i = 0; i < 2000; ++i) {
    if (i) body += ",";
    body += R"({"Name":"g-)" + std::to_string(i) + R"(","Port":)" + std::to_string(i) + "}";
  }
  body += "]";
  auto got = jsonlist::decode(body, schema());
  // Must stop the test on a wrong size, since the loop below indexes up to 1996.
  ASSERT_EQ(got.size(), 2000u);
  // Samples 0, 499, 998, 1497 and 1996, enough to show a lost or swapped stretch without 2000
  // checks.
  for (int i = 0; i < 2000; i += 499) {
    EXPECT_EQ(got[i].name, "g-" + std::to_string(i));
    EXPECT_EQ(got[i].port, i);
  }
}

}  // namespace
