#include "containers-plugin/json_list_reader.hpp"

#include <gtest/gtest.h>

#include "containers-plugin/json_fields.hpp"

namespace {

using namespace vc;

struct Rec {
  std::string name;
  std::int64_t port = 0;
  std::vector<std::string> routes;
  std::vector<std::int64_t> ports;
  std::string groupId;
  std::string groupName;
  bool operator==(const Rec&) const = default;
};

Rec rec(std::string name, std::int64_t port = 0, std::vector<std::string> routes = {},
        std::vector<std::int64_t> ports = {}, std::string groupId = "", std::string groupName = "") {
  return {std::move(name), port, std::move(routes), std::move(ports), std::move(groupId), std::move(groupName)};
}

std::ostream& operator<<(std::ostream& os, const Rec& r) {
  os << "{" << r.name << "," << r.port << ",[";
  for (const auto& s : r.routes) os << s << ";";
  os << "],[";
  for (auto p : r.ports) os << p << ";";
  return os << "]," << r.groupId << "," << r.groupName << "}";
}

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

struct Case {
  const char* what;
  std::string body;
  std::vector<Rec> want;
};

TEST(JsonListReader, DecodesAsTheTreeReadersDo) {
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
  };
  for (const auto& c : cases) {
    EXPECT_EQ(jsonlist::decode(c.body, schema()), c.want) << c.what;
    EXPECT_EQ(throughTree(c.body), c.want) << c.what << " (tree)";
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
  for (const char* b : bodies) {
    EXPECT_TRUE(jsonlist::decode(b, schema()).empty()) << b;
    EXPECT_TRUE(throughTree(b).empty()) << b;
  }
}

TEST(JsonListReader, NestingIsBounded) {
  auto nested = [](std::size_t depth) {
    return "[{\"Name\":\"n\",\"x\":" + std::string(depth, '[') + std::string(depth, ']') + "}]";
  };
  // Deep but within the bound: the record is read, the deep member ignored.
  auto within = jsonlist::decode(nested(jsonlist::kMaxDepth - 3), schema());
  ASSERT_EQ(within.size(), 1u);
  EXPECT_EQ(within[0].name, "n");
  // Past the bound the body is refused as a whole rather than walked.
  EXPECT_TRUE(jsonlist::decode(nested(jsonlist::kMaxDepth), schema()).empty());
  EXPECT_TRUE(jsonlist::decode(nested(100000), schema()).empty());
}

TEST(JsonListReader, ManyRecordsKeepTheirOrder) {
  std::string body = "[";
  for (int i = 0; i < 2000; ++i) {
    if (i) body += ",";
    body += R"({"Name":"g-)" + std::to_string(i) + R"(","Port":)" + std::to_string(i) + "}";
  }
  body += "]";
  auto got = jsonlist::decode(body, schema());
  ASSERT_EQ(got.size(), 2000u);
  for (int i = 0; i < 2000; i += 499) {
    EXPECT_EQ(got[i].name, "g-" + std::to_string(i));
    EXPECT_EQ(got[i].port, i);
  }
}

}  // namespace
