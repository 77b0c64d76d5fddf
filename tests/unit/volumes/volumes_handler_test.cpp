// The volume commands run in this process against the fake service in
// developer mode: what each one sends and prints, byte for byte.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "containers-plugin/commands/volumes/volume_plugin.hpp"
#include "unit/support/fake_env.hpp"

namespace {

// Single-case tests use h.fake. Tests that loop over cases point h.env.remote at a FakeService of
// their own for each case, so the recorded requests start from none and the count of one holds
// every time.
class VolumeHandlers : public ::testing::Test {
 protected:
  // A volume as the service keeps it.
  static std::string volumeRecord(const std::string& name, const std::string& fs = "") {
    // The texts are joined in without JSON escaping, so a name or file system containing a quote
    // or backslash would break the record. Without a second argument fsName is present but empty.
    return R"({"volName":")" + name + R"(","spaceGuid":")" + handlertest::FakeEnv::kSpaceGuid + R"(","fsName":")" + fs +
           R"(","otherSpaceVisibility":[]})";
  }

  handlertest::FakeEnv h;
};

TEST_F(VolumeHandlers, ListPrintsNamesOnly) {
  // Both records carry more members than the name, which shows that the plain list drops them,
  // prints no header and keeps the order of the answer.
  h.fake.answer("GET", "/v3/volumes/json", 200, "[" + volumeRecord("data") + "," + volumeRecord("logs") + "]");
  vc::volumes::VolumeList(h.env, {"volumes"});
  EXPECT_EQ(h.out(), "data\nlogs\n");
  auto reqs = h.fake.calls("GET", "/v3/volumes/json");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/v3/volumes/json");
  EXPECT_EQ(reqs[0].header("X-Auth-Token"), h.token);
  EXPECT_EQ(reqs[0].header("X-Auth-Project-Id"), handlertest::FakeEnv::kSpaceGuid);
  EXPECT_FALSE(reqs[0].hasHeader("Content-Type"));
}

TEST_F(VolumeHandlers, TableJoinsVisibleSpacesWithCommas) {
  // The second record lacks the file system, host path and visibility members; they must come out
  // as blank cells and not stop the listing.
  h.fake.answer("GET", "/v3/volumes/json", 200,
                R"([{"volName":"data","spaceGuid":"sp1","fsId":"1001","hostPath":"/vol/a",)"
                R"("otherSpaceVisibility":["s1","s2"]},)"
                R"({"volName":"scratch","spaceGuid":"sp1"}])");
  vc::volumes::VolumeList(h.env, {"volumes", "--table"});
  // The visibility array becomes one cell, s1,s2, with no space after the comma. Name is 10 wide
  // because scratch has 7 characters plus the gap of three; the last column is not padded to its
  // title.
  EXPECT_EQ(h.out(),
            "Name      Space ID   File System ID   Host Path   Other Space Visibility   \n"
            "data      sp1        1001             /vol/a      s1,s2   \n"
            "scratch   sp1                                        \n");
}

TEST_F(VolumeHandlers, ListBodyThatIsNoListPrintsNothingOrTheHeader) {
  // This answer is registered once and serves both listings. The first one prints nothing, so the
  // output needs no clearing before the second.
  h.fake.answer("GET", "/v3/volumes/json", 200, "not json");
  vc::volumes::VolumeList(h.env, {"volumes"});
  EXPECT_EQ(h.out(), "");
  vc::volumes::VolumeList(h.env, {"volumes", "--table"});
  EXPECT_EQ(h.out(), "Name   Space ID   File System ID   Host Path   Other Space Visibility   \n");
}

TEST_F(VolumeHandlers, InspectWithAndWithoutSpace) {
  struct Case {
    std::vector<std::string> words;
    std::string target;
  };
  // The words give the volume first and the space second, while the path has them the other way
  // round. In the third case the slash becomes %2F and the blank %20, so data/x stays a single
  // path segment.
  const std::vector<Case> cases = {
      {{"inspect", "data"}, "/v3/volumes/data/json"},
      {{"inspect", "data", "abc"}, "/v3/volumes/abc/data/json"},
      {{"inspect", "data/x", "a b"}, "/v3/volumes/a%20b/data%2Fx/json"},
  };
  for (const auto& c : cases) {
    handlertest::FakeService fake;
    // The two patterns cover the path without and with a space segment. They only let the request
    // be answered; the exact target is compared below.
    fake.answer("GET", "/v3/volumes/*/json", 200, "{\"volName\": \"data\"}");
    fake.answer("GET", "/v3/volumes/*/*/json", 200, "{\"volName\": \"data\"}");
    h.env.remote = &fake;
    // Output gathers in h across the loop, so without this the second case would also see the text
    // of the first.
    h.clearOut();
    vc::volumes::VolumeInspect(h.env, c.words);
    EXPECT_EQ(h.out(), "{\"volName\": \"data\"}\n");
    const auto& reqs = fake.calls();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].target, c.target);
  }
}

// Forms the host's word count never lets through, but the handlers take: an
// empty word in any place ends the command and sends nothing.
TEST_F(VolumeHandlers, EmptyWordsInEveryPlaceSendNothing) {
  struct Case {
    std::function<void(const vc::CommandEnv&, const vc::Words&)> handler;
    vc::Words words;
    std::string role;
  };
  // The empty word stands first, last and in the middle of the arguments. In the space cases a
  // valid space sits beside it, which shows that one empty word stops the whole command instead of
  // being skipped.
  const std::vector<Case> cases = {
      {vc::volumes::VolumeInspect, {"inspect", "", "space-1"}, "VOLUME_NAME"},
      {vc::volumes::VolumeInspect, {"inspect", "data", ""}, "spaceId"},
      {vc::volumes::VolumeAddSpace, {"space-add", "data", "s1", ""}, "SPACE_NAME"},
      {vc::volumes::VolumeRemoveSpace, {"space-remove", "data", "", "s2"}, "SPACE_NAME"},
  };
  for (const auto& c : cases) {
    // Adds the role to any failure message inside the loop, since the assertions are shared by all
    // cases.
    SCOPED_TRACE(c.role);
    h.clearOut();
    auto end = h.ending([&] { c.handler(h.env, c.words); });
    EXPECT_EQ(end.status, 1);
    EXPECT_EQ(end.out, "FAILED\nThe " + c.role + " may not be empty.\n\n");
  }
  // All cases share h.fake, so one check after the loop covers them together.
  EXPECT_TRUE(h.fake.calls().empty());
}

TEST_F(VolumeHandlers, CreateSendsNameAndFileSystemAsQueryValues) {
  struct Case {
    std::vector<std::string> words;
    std::string target;
    std::string out;
    std::string answer;
  };
  // Without a file system word the fsName query member is left out altogether, not sent with an
  // empty value.
  const std::vector<Case> cases = {
      {{"create", "data", "fs1"},
       "/v3/volumes/create?name=data&fsName=fs1",
       "OK\nVolume 'data' was created.\n",
       volumeRecord("data", "fs1")},
      {{"create", "logs"}, "/v3/volumes/create?name=logs", "OK\nVolume 'logs' was created.\n", volumeRecord("logs")},
  };
  for (const auto& c : cases) {
    handlertest::FakeService fake;
    // The answer is registered for the bare path, though the recorded target also includes the
    // query.
    fake.answer("POST", "/v3/volumes/create", 201, c.answer);
    h.env.remote = &fake;
    h.clearOut();
    vc::volumes::VolumeCreate(h.env, c.words);
    EXPECT_EQ(h.out(), c.out);
    const auto& reqs = fake.calls();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].target, c.target);
    // Everything the service needs is in the query, so the body is just the JSON text null and has
    // no Content-Type.
    EXPECT_EQ(reqs[0].body, "null");
    EXPECT_FALSE(reqs[0].hasHeader("Content-Type"));
    EXPECT_EQ(reqs[0].header("X-Auth-Token"), h.token);
  }
}

TEST_F(VolumeHandlers, CreateNameCannotAddAQueryMember) {
  h.fake.answer("POST", "/v3/volumes/create", 400,
                R"({"code":"BAD_REQUEST","message":"volume name 'data&fsName=fs9' is not valid"})");
  auto end = h.ending([&] { vc::volumes::VolumeCreate(h.env, {"create", "data&fsName=fs9"}); });
  EXPECT_EQ(end.status, 1);  // the service refuses the name as a whole
  const auto& reqs = h.fake.calls();
  ASSERT_EQ(reqs.size(), 1u);
  // The ampersand and equals sign are sent as %26 and %3D. Unescaped, the query would read as the
  // name data plus a separate fsName of fs9.
  EXPECT_EQ(reqs[0].target, "/v3/volumes/create?name=data%26fsName%3Dfs9");
}

TEST_F(VolumeHandlers, RemoveTakesTheLastWord) {
  h.fake.answer("DELETE", "/v3/volumes/data", 204);
  vc::volumes::VolumeRemove(h.env, {"remove", "data"});
  EXPECT_EQ(h.out(), "OK\nVolume 'data' was removed.\n");
  // The wildcard gathers every DELETE below the volumes path, so a removal aimed at a second
  // volume would show up in the count.
  auto reqs = h.fake.calls("DELETE", "/v3/volumes/*");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/v3/volumes/data");
  EXPECT_EQ(reqs[0].body, "null");
  // Counts requests of any method, which rules out a lookup before or after the removal.
  EXPECT_EQ(h.fake.calls().size(), 1u);
}

TEST_F(VolumeHandlers, RemoveOfAnUnknownVolumeShowsTheServiceBody) {
  h.fake.answer("DELETE", "/v3/volumes/nope", 404, R"({"code":"NOT_FOUND","message":"Volume 'nope' was not found"})");
  auto end = h.ending([&] { vc::volumes::VolumeRemove(h.env, {"remove", "nope"}); });
  EXPECT_EQ(end.status, 1);
  // The body is shown as received, after FAILED and an empty line and before two more empty lines;
  // the command does not pick out the message.
  EXPECT_EQ(end.out, "FAILED\n\n{\"code\":\"NOT_FOUND\",\"message\":\"Volume 'nope' was not found\"}\n\n\n");
}

TEST_F(VolumeHandlers, SpacesAreAddedAndRemovedInCommandLineOrder) {
  struct Case {
    void (*handler)(const vc::CommandEnv&, const vc::Words&);
    std::vector<std::string> words;
    std::string body;
    std::string visible;
  };
  // s2 before s1 is not alphabetical, so a handler that sorted the spaces would fail. Adding and
  // removing post to the same path and differ only in the member name, addSpaces or removeSpaces.
  const std::vector<Case> cases = {
      {vc::volumes::VolumeAddSpace,
       {"space-add", "data", "s2", "s1"},
       R"({"addSpaces":["s2","s1"]})",
       R"(["s2","s1"])"},
      {vc::volumes::VolumeRemoveSpace, {"space-remove", "data", "s2"}, R"({"removeSpaces":["s2"]})", R"(["s1"])"},
  };
  for (const auto& c : cases) {
    handlertest::FakeService fake;
    // The visible list is the state after the change: with s2 removed from s2 and s1, only s1 is
    // left.
    fake.answer("POST", "/v3/volumes/data", 200,
                R"({"volName":"data","spaceGuid":"sp1","otherSpaceVisibility":)" + c.visible + "}");
    h.env.remote = &fake;
    h.clearOut();
    c.handler(h.env, c.words);
    EXPECT_EQ(h.out(), "OK\nVolume 'data' was modified.\n");
    const auto& reqs = fake.calls();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].target, "/v3/volumes/data");
    EXPECT_EQ(reqs[0].body, c.body);
    // This body has real content, so Content-Type is expected here, unlike the requests that send
    // null.
    EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
    EXPECT_EQ(reqs[0].header("Accept"), "application/json");
    EXPECT_EQ(reqs[0].header("X-Auth-Token"), h.token);
  }
}

}  // namespace
