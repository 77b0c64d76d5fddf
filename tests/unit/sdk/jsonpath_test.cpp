/*
 * Checks reading and changing JSON values by a textual path, mostly with tables in which each row
 * becomes a test of its own. Reads all run against one constant document, while each change parses
 * a fresh document from its row, so no test depends on another. A row holds either the expected
 * JSON or an expected error message, and the null pointer among them selects the branch that the
 * test body takes. A separate test looks at the parsed steps themselves, which explains several
 * results in the tables.
 */
#include <gtest/gtest.h>

#include "kestrix-cli-sdk/common/jsonpath/jsonpath.hpp"

namespace {

using nlohmann::json;

// The lists of objects differ on purpose: both people have b but only the first has c, and in
// mixed only the first element has b. That separates a key collected over a whole list from one
// that is missing in some element.
const json kDoc = json::parse(R"({
  "name": "web",
  "count": 3,
  "flag": true,
  "nothing": null,
  "list": [10, 20, 30],
  "people": [{"b": 1, "c": "x"}, {"b": 2}],
  "mixed": [{"b": 1}, {"c": 2}],
  "nested": {"inner": {"deep": "yes"}, "arr": [[1, 2], [3, 4]]}
})");

struct GetCase {
  const char* path;
  const char* expected;  // JSON text, or nullptr when an error is expected
  const char* error;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of GetCase.
// Failures then show the path instead of raw bytes.
void PrintTo(const GetCase& c, std::ostream* os) { *os << c.path; }

class PathGet : public ::testing::TestWithParam<GetCase> {};

TEST_P(PathGet, Evaluates) {
  const auto& c = GetParam();
  auto got = kestrix::jsonpath::Get(kDoc, c.path);
  // The pointer decides, not the value: the row for "nothing" expects the text "null", which is a
  // successful read of a JSON null.
  if (c.expected) {
    ASSERT_FALSE(got.err) << got.err.message();
    EXPECT_EQ(got.value, json::parse(c.expected));
  } else {
    ASSERT_TRUE(got.err);
    EXPECT_EQ(got.err.message(), c.error);
    // Compares two truth values, so it also fails when a type or syntax error carries the
    // PathNotFound code.
    EXPECT_EQ(got.err.code() == kestrix::Error::Code::PathNotFound, std::string(c.error) == "path not found");
  }
}

// A key applied to a list is looked up in each element: people.b gives [1,2], while people.c fails
// because the second element has no c. An index out of range is not found, but a step that does
// not suit the value, such as name.x, is a type error.
INSTANTIATE_TEST_SUITE_P(
    Table, PathGet,
    ::testing::Values(
        GetCase{"name", R"("web")", nullptr}, GetCase{"count", "3", nullptr}, GetCase{"flag", "true", nullptr},
        GetCase{"nothing", "null", nullptr}, GetCase{"list.1", "20", nullptr}, GetCase{"list[2]", "30", nullptr},
        GetCase{"list.*", "[10,20,30]", nullptr}, GetCase{"list[*]", "[10,20,30]", nullptr},
        GetCase{"*.name", R"("web")", nullptr}, GetCase{"nested.inner.deep", R"("yes")", nullptr},
        GetCase{"nested.arr.1.0", "3", nullptr}, GetCase{"nested.arr[1].1", "4", nullptr},
        GetCase{"people.b", "[1,2]", nullptr}, GetCase{"people[0].c", R"("x")", nullptr},
        GetCase{"people.*.b", "[1,2]", nullptr},
        // Elements without the key make the whole read fail.
        GetCase{"mixed.b", nullptr, "path not found"}, GetCase{"people.c", nullptr, "path not found"},
        GetCase{"missing", nullptr, "path not found"}, GetCase{"list.3", nullptr, "path not found"},
        GetCase{"list.-1", nullptr, "path not found"}, GetCase{"nested.missing.x", nullptr, "path not found"},
        GetCase{"name.x", nullptr, "path type not matched"}, GetCase{"nested.0", nullptr, "path type not matched"},
        GetCase{"nothing.x", nullptr, "path type not matched"}, GetCase{"list.x", nullptr, "path type not matched"},
        GetCase{"nested[*]", nullptr, "path type not matched"}, GetCase{"a b", nullptr, "invalid path"},
        GetCase{"list[1][2]", nullptr, "invalid path"}, GetCase{"list[x]", nullptr, "invalid path"},
        GetCase{"list[]", nullptr, "invalid path"}, GetCase{"1abc", nullptr, "invalid path"},
        GetCase{"99999999999999999999", nullptr, "invalid path"}, GetCase{"x[1", nullptr, "invalid path"}));

TEST(PathGet, EmptyPathIsTheWholeDocument) {
  auto got = kestrix::jsonpath::Get(kDoc, "");
  ASSERT_FALSE(got.err);
  EXPECT_EQ(got.value, kDoc);
}

TEST(PathParse, Tokens) {
  using Kind = kestrix::jsonpath::Token::Kind;
  // Six pieces give five tokens, because a bare "*" between dots produces none while "[*]" becomes
  // SelectAll.
  auto parsed = kestrix::jsonpath::Parse("a[2].*.-3.b[*]");
  ASSERT_FALSE(parsed.err);
  ASSERT_EQ(parsed.value.size(), 5u);
  EXPECT_EQ(parsed.value[0].kind, Kind::Key);
  EXPECT_EQ(parsed.value[0].key, "a");
  EXPECT_EQ(parsed.value[1].kind, Kind::Index);
  EXPECT_EQ(parsed.value[1].index, 2);
  EXPECT_EQ(parsed.value[2].kind, Kind::Index);
  // A negative index is valid syntax; it fails only at lookup, as list.-1 does in the table above.
  EXPECT_EQ(parsed.value[2].index, -3);
  EXPECT_EQ(parsed.value[3].kind, Kind::Key);
  EXPECT_EQ(parsed.value[4].kind, Kind::SelectAll);
}

struct SetCase {
  const char* before;
  const char* path;
  const char* value;
  const char* after;  // nullptr when an error is expected
  const char* error;
};

void PrintTo(const SetCase& c, std::ostream* os) { *os << std::string(c.path) + " in " + c.before; }

class PathSet : public ::testing::TestWithParam<SetCase> {};

TEST_P(PathSet, Changes) {
  const auto& c = GetParam();
  json doc = json::parse(c.before);
  // Set changes doc in place, so doc is parsed anew for each row.
  kestrix::Error err = kestrix::jsonpath::Set(doc, c.path, json::parse(c.value));
  if (c.after) {
    ASSERT_FALSE(err) << err.message();
    EXPECT_EQ(doc, json::parse(c.after));
  } else {
    ASSERT_TRUE(err);
    EXPECT_EQ(err.message(), c.error);
  }
}

// Only a missing last key is created: "a" on {} works, but "a.b" does not create a. Indexes must
// exist already, so lists never grow. A key in the middle of a path fans out over a list, as in
// a.b.c, but as the last step it needs "[*]" before it. The empty path, which Get accepts, is
// refused here.
INSTANTIATE_TEST_SUITE_P(
    Table, PathSet,
    ::testing::Values(
        SetCase{"{}", "a", "1", R"({"a":1})", nullptr}, SetCase{R"({"a":1})", "a", R"("x")", R"({"a":"x"})", nullptr},
        SetCase{R"({"a":{"b":1}})", "a.c", "true", R"({"a":{"b":1,"c":true}})", nullptr},
        SetCase{R"({"a":[1,2]})", "a.1", "5", R"({"a":[1,5]})", nullptr},
        SetCase{R"({"a":[1,2]})", "a[0]", "5", R"({"a":[5,2]})", nullptr},
        SetCase{R"({"a":[{"b":{"c":1}},{"b":{}}]})", "a.b.c", "0", R"({"a":[{"b":{"c":0}},{"b":{"c":0}}]})", nullptr},
        // A key as the last step on a list is no map entry to store.
        SetCase{R"({"a":[{"b":1}]})", "a.b", "0", nullptr, "path type not matched"},
        SetCase{R"({"a":[{"b":{}},{"x":1}]})", "a.b.c", "0", nullptr, "path not found"},
        SetCase{R"({"a":[{"b":1},{"b":2}]})", "a[*].b", "7", R"({"a":[{"b":7},{"b":7}]})", nullptr},
        SetCase{R"({"a":[[1],[2]]})", "a[*].0", "9", R"({"a":[[9],[9]]})", nullptr},
        // A bare "*" segment is skipped, so this is "a.0".
        SetCase{R"({"a":[[1],[2]]})", "a.*.0", "9", R"({"a":[9,[2]]})", nullptr},
        SetCase{R"({"a":[{"b":{"c":1}}]})", "a.0.b.c", "2", R"({"a":[{"b":{"c":2}}]})", nullptr},
        SetCase{"{}", "", "1", nullptr, "invalid path"}, SetCase{"{}", "a.b", "1", nullptr, "path not found"},
        SetCase{R"({"a":[1]})", "a.1", "1", nullptr, "path not found"},
        SetCase{R"({"a":[[1]]})", "a.3.0", "1", nullptr, "path not found"},
        SetCase{R"({"a":"x"})", "a.b", "1", nullptr, "path type not matched"},
        SetCase{R"({"a":{}})", "a.0", "1", nullptr, "path type not matched"},
        SetCase{R"({"a":[1]})", "a.b", "1", nullptr, "path type not matched"},
        SetCase{R"({"a":[1]})", "a[*]", "1", nullptr, "path type not matched"},
        SetCase{"{}", "a b", "1", nullptr, "invalid path"}));

}  // namespace
