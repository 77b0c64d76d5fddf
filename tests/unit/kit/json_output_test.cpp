// The --json writer and the records it writes: escapes, UTF-8 repair, and
// records that carry exactly the members the manual lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "containers-plugin/commands/account/account_plugin.hpp"
#include "containers-plugin/commands/groups/group_plugin.hpp"
#include "containers-plugin/commands/ips/ip_plugin.hpp"
#include "containers-plugin/commands/volumes/volume_plugin.hpp"
#include "containers-plugin/core/command_table.hpp"
#include "containers-plugin/kit/json_output.hpp"
#include "kestrix-cli-sdk/common/abort/abort.hpp"

namespace {

using nlohmann::ordered_json;

// What an independent reader makes of the text: the library's parser, which
// refuses invalid UTF-8 and raw control characters in strings.
std::string parsedText(const std::string& document) { return nlohmann::json::parse(document).get<std::string>(); }

TEST(JsonDocument, StringsAreEscapedAndRepaired) {
  struct Case {
    std::string in;
    std::string written;  // between the quotes
    std::string read;     // what a parser gives back
  };
  const Case cases[] = {
      {"plain", "plain", "plain"},
      {"q\"b\\", "q\\\"b\\\\", "q\"b\\"},
      {"a\nb\tc\rd", "a\\nb\\tc\\rd", "a\nb\tc\rd"},
      {std::string("nul\0x", 5), "nul\\u0000x", std::string("nul\0x", 5)},
      {"\x1b[31mred\x07", "\\u001b[31mred\\u0007", "\x1b[31mred\x07"},
      {"del\x7f", "del\\u007f", "del\x7f"},
      // C1 controls, CSI among them, written as escapes though UTF-8 allows them raw.
      {"csi\xc2\x9b"
       "2J",
       "csi\\u009b2J",
       "csi\xc2\x9b"
       "2J"},
      {"nbsp\xc2\xa0", "nbsp\xc2\xa0", "nbsp\xc2\xa0"},
      {"\xe7\xbe\xa4\xf0\x9f\x90\xb3", "\xe7\xbe\xa4\xf0\x9f\x90\xb3", "\xe7\xbe\xa4\xf0\x9f\x90\xb3"},
      // Bytes that start no character: each becomes U+FFFD, the rest stays.
      {"a\xff"
       "b",
       "a\\ufffdb",
       "a\xef\xbf\xbd"
       "b"},
      {"\x80", "\\ufffd", "\xef\xbf\xbd"},
      {"cut\xe7\xbe", "cut\\ufffd\\ufffd", "cut\xef\xbf\xbd\xef\xbf\xbd"},
      {"over\xc0\xaf", "over\\ufffd\\ufffd", "over\xef\xbf\xbd\xef\xbf\xbd"},
      {"half\xed\xa0\x80", "half\\ufffd\\ufffd\\ufffd", "half\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    const std::string document = vc::jsonDocument(c.in);
    EXPECT_EQ(document, "\"" + c.written + "\"\n") << c.in;
    for (char ch : document) {
      const auto b = static_cast<unsigned char>(ch);
      EXPECT_TRUE((b >= 0x20 && b != 0x7f) || ch == '\n') << "raw control byte in " << document;
    }
    EXPECT_EQ(parsedText(document), c.read) << c.in;
  }
}

TEST(JsonDocument, KeysAreEscapedToo) {
  ordered_json v = ordered_json::object();
  v["k\x1b\xff"] = 1;
  const std::string document = vc::jsonDocument(v);
  EXPECT_EQ(document, "{\n  \"k\\u001b\\ufffd\": 1\n}\n");
  EXPECT_EQ(nlohmann::json::parse(document).begin().key(), "k\x1b\xef\xbf\xbd");
}

TEST(JsonDocument, LayoutAndScalars) {
  ordered_json v = {{"b", 2},
                    {"a", -3.25},
                    {"list", {1, "x", nullptr, true}},
                    {"none", ordered_json::array()},
                    {"empty", ordered_json::object()},
                    {"big", 9007199254740993LL}};
  const std::string document = vc::jsonDocument(v);
  EXPECT_EQ(document,
            "{\n"
            "  \"b\": 2,\n"
            "  \"a\": -3.25,\n"
            "  \"list\": [\n"
            "    1,\n"
            "    \"x\",\n"
            "    null,\n"
            "    true\n"
            "  ],\n"
            "  \"none\": [],\n"
            "  \"empty\": {},\n"
            "  \"big\": 9007199254740993\n"
            "}\n");
  const auto back = nlohmann::ordered_json::parse(document);
  EXPECT_EQ(back, v);
  EXPECT_EQ(vc::jsonDocument(ordered_json::array()), "[]\n");
}

// Records written one at a time give the bytes of the whole document; the
// first waits in the buffer, and a long list is out before its end.
TEST(JsonListWriter, WritesTheWholeDocumentsBytesAsRecordsCome) {
  const ordered_json record = {
      {"name", "web\x1b"}, {"routes", {"a", "b"}}, {"port", 8080}, {"none", ordered_json::array()}};
  for (std::size_t count : {0u, 1u, 3u, 2000u}) {
    ordered_json whole = ordered_json::array();
    std::ostringstream out;
    vc::JsonListWriter writer(out);
    for (std::size_t i = 0; i < count; ++i) {
      ordered_json r = record;
      r["n"] = i;
      whole.push_back(r);
      writer.add(r);
      if (i == 0) {
        EXPECT_EQ(out.str(), "");
      }
    }
    EXPECT_EQ(writer.records(), count);
    // 2000 records are some 200 KB, past what waits in the buffer.
    if (count == 2000) {
      EXPECT_GT(out.str().size(), vc::kOutputPieceBytes);
    }
    writer.finish();
    EXPECT_EQ(out.str(), vc::jsonDocument(whole)) << count;
  }
}

// A list cut short: what was added goes out, and the document stays open
// exactly where the next record or the closing line would follow.
TEST(JsonListWriter, FlushLeavesTheDocumentOpen) {
  const ordered_json whole = {{{"id", "a"}}, {{"id", "b"}}};
  std::ostringstream out;
  vc::JsonListWriter writer(out);
  for (const auto& r : whole) writer.add(r);
  writer.flush();
  const std::string closed = vc::jsonDocument(whole);
  EXPECT_EQ(out.str() + "\n]\n", closed);
}

// Output that can no longer be written ends the command (the process's exit
// then says so) instead of reading the rest of the list.
TEST(JsonListWriter, OutputThatCannotBeWrittenEndsTheCommand) {
  std::ostringstream out;
  out.setstate(std::ios::badbit);
  vc::JsonListWriter writer(out);
  writer.add({{"id", "a"}});
  EXPECT_THROW(writer.finish(), kestrix::Abort);
}

// The info report's document with its messages written one at a time is
// the document of the whole record, byte for byte.
TEST(PrintJsonWithList, TheWholeRecordsBytes) {
  for (std::size_t count : {0u, 1u, 3000u}) {
    vc::account::InfoReport r;
    r.orgName = "org\x1b";
    r.usage.limits.containers = -1;
    for (std::size_t i = 0; i < count; ++i) r.messages.emplace_back("message " + std::to_string(i), "2026-12-01");
    ordered_json members = vc::account::infoRecord(r);
    members.erase("messages");
    std::ostringstream out;
    vc::CommandEnv env;
    env.out = &out;
    vc::printJsonWithList(env, members, "messages", r.messages.size(), [&r](std::size_t i) {
      return ordered_json{{"message", r.messages[i].first}, {"created", r.messages[i].second}};
    });
    EXPECT_EQ(out.str(), vc::jsonDocument(vc::account::infoRecord(r))) << count;
  }
}

TEST(IsoTime, SecondsAsUtcText) {
  EXPECT_EQ(vc::isoTime(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(vc::isoTime(1477404192), "2016-10-25T14:03:12Z");
  EXPECT_EQ(vc::isoTime(-1), "1969-12-31T23:59:59Z");
  // No four-digit year holds these.
  EXPECT_TRUE(vc::isoTime(253402300800).is_null());  // 10000-01-01
  EXPECT_TRUE(vc::isoTime(INT64_MAX).is_null());
  EXPECT_TRUE(vc::isoTime(INT64_MIN).is_null());
}

// Member names of a record as the manual writes them: nested objects with a
// dot; a list of records by its own name, then its records' members with "[]".
void collect(const ordered_json& v, const std::string& prefix, std::vector<std::string>& out) {
  for (const auto& item : v.items()) {
    const std::string name = prefix + item.key();
    out.push_back(name);
    if (item.value().is_object()) {
      out.pop_back();
      collect(item.value(), name + ".", out);
    } else if (item.value().is_array() && !item.value().empty() && item.value()[0].is_object()) {
      collect(item.value()[0], name + "[].", out);
    }
  }
}

std::vector<std::string> names(const vc::JsonMembers& members) {
  std::vector<std::string> out;
  for (const auto& m : members) out.push_back(m.name);
  return out;
}

TEST(JsonRecords, CarryExactlyTheDocumentedMembersInTheirOrder) {
  vc::account::InfoReport report;
  report.messages.push_back({"m", "d"});
  struct Case {
    const char* command;
    ordered_json record;
  };
  const Case cases[] = {
      {"groups", vc::groupRecord({})},
      {"group-instances", vc::instanceRecord({})},
      {"ips", vc::ips::ipRecord({})},
      {"volumes", vc::volumes::volumeRecord({})},
      {"volume-fs", vc::volumes::fileSystemRecord({})},
      {"volume-fs-flavors", vc::volumes::flavorRecord({})},
      {"info", vc::account::infoRecord(report)},
  };
  std::set<std::string> withJson;
  for (const auto& row : vc::CommandTable())
    if (row.jsonMembers != nullptr) withJson.insert(std::string(row.name));
  EXPECT_EQ(withJson.size(), std::size(cases));
  for (const auto& c : cases) {
    const vc::CommandRow* row = vc::FindCommand(c.command);
    ASSERT_NE(row, nullptr) << c.command;
    ASSERT_NE(row->jsonMembers, nullptr) << c.command;
    std::vector<std::string> written;
    collect(c.record, "", written);
    EXPECT_EQ(written, names(row->jsonMembers())) << c.command;
    // Every member is there for an empty record, and none is null.
    for (const auto& item : c.record.items()) EXPECT_FALSE(item.value().is_null()) << c.command << " " << item.key();
    // Ours, beside the usage, which stays as the host knows it.
    ASSERT_NE(row->addedOptions, nullptr) << c.command;
    EXPECT_EQ(std::string(row->addedOptions), "--json") << c.command;
    EXPECT_EQ(std::string(row->usage).find("json"), std::string::npos) << c.command;
  }
}

TEST(JsonRecords, ValuesKeepTheServicesKinds) {
  vc::GroupInfo g;
  g.ID = "g-1";
  g.Port = 8080;
  g.Routes = {"a", "b"};
  g.CreationTime = "2016-10-25T14:03:12Z";
  const ordered_json group = vc::groupRecord(g);
  EXPECT_EQ(group["port"], 8080);
  EXPECT_EQ(group["routes"], ordered_json({"a", "b"}));
  EXPECT_EQ(group["created"], "2016-10-25T14:03:12Z");

  vc::InstanceInfo i;
  i.Created = 1477404192;
  i.Ports = {80, 443};
  const ordered_json instance = vc::instanceRecord(i);
  EXPECT_EQ(instance["created"], "2016-10-25T14:03:12Z");
  EXPECT_EQ(instance["started"], "1970-01-01T00:00:00Z");
  EXPECT_EQ(instance["ports"], ordered_json({80, 443}));

  vc::volumes::FileSystemInfo f;
  f.Capacity = 20;
  f.Iops = 0.25;
  const ordered_json fs = vc::volumes::fileSystemRecord(f);
  EXPECT_EQ(fs["size"], 20);
  EXPECT_EQ(fs["iops"], 0.25);

  vc::account::InfoReport r;
  r.usage.limits.containers = -1;
  r.publicIpsBound = 2;
  const ordered_json info = vc::account::infoRecord(r);
  EXPECT_EQ(info["limits"]["containers"], -1);
  EXPECT_EQ(info["publicIpsBound"], 2);
  EXPECT_EQ(info["messages"], ordered_json::array());
}

TEST(Flavors, OneRecordPerSizeWithTheRates) {
  struct Case {
    std::string body;
    std::vector<std::int64_t> sizes;
    std::vector<double> rates;
    std::string unit;
  };
  std::string tooMany = "{\"sizes\":[";
  for (std::size_t n = 0; n <= vc::volumes::kMostFlavors; ++n) tooMany += n == 0 ? "1" : ",1";
  tooMany += "],\"iops\":[2]}";
  const Case cases[] = {
      {R"({"sizes":[20,40],"iops":["0.25","2","4"],"unit":"GB"})", {20, 40}, {0.25, 2, 4}, "GB"},
      {R"({"sizes":["20",40.5,"x",null,-1],"iops":[0.25,"2.0","two",{}]})", {20, -1}, {0.25, 2}, ""},
      {R"({"SIZES":[20]})", {20}, {}, ""},
      {R"({"iops":[2]})", {}, {}, ""},
      {R"([{"sizes":[20]}])", {}, {}, ""},
      {"not json", {}, {}, ""},
      {R"({"sizes":"20","iops":2})", {}, {}, ""},
      {tooMany, {}, {}, ""},
  };
  for (const auto& c : cases) {
    const auto flavors = vc::volumes::decodeFlavors(c.body);
    std::vector<std::int64_t> sizes;
    for (const auto& f : flavors) {
      sizes.push_back(f.Size);
      EXPECT_EQ(f.Iops, c.rates) << c.body;
      EXPECT_EQ(f.Unit, c.unit) << c.body;
    }
    EXPECT_EQ(sizes, c.sizes) << c.body.substr(0, 80);
  }
}

}  // namespace
