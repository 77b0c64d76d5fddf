// The file-system commands run in this process against the fake service in
// developer mode: what each one sends and prints, byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "containers-plugin/commands/volumes/volume_plugin.hpp"
#include "unit/support/fake_env.hpp"

namespace {

// Every test gets a new fixture object and so its own FakeEnv, which keeps canned answers,
// recorded requests and captured output from leaking between tests. A test registers an answer on
// h.fake, runs a handler with h.env, then compares h.out() and the recorded calls.
class FsHandlers : public ::testing::Test {
 protected:
  handlertest::FakeEnv h;
};

TEST(IopsText, TwoDecimalsAlways) {
  struct Case {
    double iops;
    const char* text;
  };
  // 1234.5678 shows that the third decimal rounds (to 1234.57) instead of being cut off. 1e20 is
  // beyond the range of a 64-bit integer, so a shortcut through an integer type would fail here.
  for (const Case& c : std::vector<Case>{{0.25, "0.25"},
                                         {4, "4.00"},
                                         {2, "2.00"},
                                         {0, "0.00"},
                                         {1234.5678, "1234.57"},
                                         {1e20, "100000000000000000000.00"}}) {
    EXPECT_EQ(vc::volumes::iopsText(c.iops), c.text) << c.iops;
  }
}

TEST_F(FsHandlers, ListTableWithSizesAndRates) {
  // The second record has a state longer than its column title, and the third has nothing but a
  // name, so its missing numbers print as 0 and 0.00 and its missing texts as blanks.
  h.fake.answer("GET", "/v3/volumes/fs/json", 200,
                R"([{"fsName":"fs1","capacity":20,"iops":2,"created_date":"2026-12-01 10:00:00",)"
                R"("state":"READY"},)"
                R"({"fsName":"fast","capacity":1000,"iops":0.25,"created_date":"x",)"
                R"("state":"PROVISIONING"},)"
                R"({"fsName":"bare"}])");
  vc::volumes::VolumeFsList(h.env);
  // A column is as wide as its longest cell plus three spaces: the 19-character date makes Created
  // 22 wide. The last column is not padded to a common width, so READY and PROVISIONING are each
  // followed by just three spaces.
  EXPECT_EQ(h.out(),
            "Name   Size   IOPS/GB   Created               State   \n"
            "fs1    20     2.00      2026-12-01 10:00:00   READY   \n"
            "fast   1000   0.25      x                     PROVISIONING   \n"
            "bare   0      0.00                               \n");
  auto reqs = h.fake.calls("GET", "/v3/volumes/fs/json");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].header("X-Auth-Token"), h.token);
}

TEST_F(FsHandlers, ListBodyThatIsNoListPrintsTheHeader) {
  // An object where an array is expected counts as no rows, not as an error. With no cells to
  // widen them, the columns shrink to their titles.
  h.fake.answer("GET", "/v3/volumes/fs/json", 200, "{}");
  vc::volumes::VolumeFsList(h.env);
  EXPECT_EQ(h.out(), "Name   Size   IOPS/GB   Created   State   \n");
}

TEST_F(FsHandlers, InspectPrintsTheBody) {
  // The space after the colon is deliberate: parsing the body and writing it back in compact form
  // would lose it, so the test proves that the text passes through unchanged.
  h.fake.answer("GET", "/v3/volumes/fs/fs1/json", 200, "{\"a\": 1}");
  vc::volumes::VolumeFsInspect(h.env, {"fs-inspect", "fs1"});
  EXPECT_EQ(h.out(), "{\"a\": 1}\n");
  const auto& reqs = h.fake.calls();
  // The ASSERT form leaves the test on a mismatch, so reqs[0] is never read from an empty list.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/v3/volumes/fs/fs1/json");
}

TEST_F(FsHandlers, CreateSendsThreeStringsWithTokenHeaders) {
  h.fake.answer("POST", "/v3/volumes/fs/create", 202, R"({"fsName":"fs1","state":"READY"})");
  vc::volumes::VolumeFsCreate(h.env, {"fs-create", "fs1", "20", "0.25"});
  EXPECT_EQ(h.out(), "OK\nCreate filesystem request accepted: fs1.\n");
  const auto& reqs = h.fake.calls();
  ASSERT_EQ(reqs.size(), 1u);
  const auto& q = reqs[0];
  EXPECT_EQ(q.method, "POST");
  EXPECT_EQ(q.target, "/v3/volumes/fs/create");
  // Size and rate travel as JSON strings exactly as typed, not as numbers, and the comparison also
  // fixes the order of the members.
  EXPECT_EQ(q.body, R"({"fsName":"fs1","fsSize":"20","fsIOPS":"0.25"})");
  EXPECT_EQ(q.header("Content-Type"), "application/json");
  EXPECT_EQ(q.header("Accept"), "application/json");
  EXPECT_EQ(q.header("X-Auth-Token"), h.token);
  EXPECT_EQ(q.header("X-Auth-Project-Id"), handlertest::FakeEnv::kSpaceGuid);
  EXPECT_FALSE(q.certificate());
}

TEST_F(FsHandlers, CreateOfARateNotOfferedShowsTheServiceBody) {
  // The raw string needs the delimiter x because the message contains a closing parenthesis
  // followed by a quote, which would end a plain raw string early.
  h.fake.answer("POST", "/v3/volumes/fs/create", 400,
                R"x({"code":"BAD_REQUEST","message":"IOPS/GB '3' is not offered (0.25, 2 or 4)"})x");
  // A failing command ends instead of returning normally, so it runs inside h.ending, which hands
  // back its exit status and output.
  auto end = h.ending([&] { vc::volumes::VolumeFsCreate(h.env, {"fs-create", "fs1", "20", "3"}); });
  EXPECT_EQ(end.status, 1);
  EXPECT_EQ(end.out,
            "FAILED\n\n{\"code\":\"BAD_REQUEST\",\"message\":\"IOPS/GB '3' is not offered (0.25, 2 or 4)\"}\n\n\n");
  ASSERT_EQ(h.fake.calls().size(), 1u);
  // The rate 3 still reaches the service: the command does not check it against the offered values
  // itself.
  EXPECT_EQ(h.fake.calls()[0].body, R"({"fsName":"fs1","fsSize":"20","fsIOPS":"3"})");
}

TEST_F(FsHandlers, RemoveWithTokenHeaders) {
  // The answer has no body, so the name in the success message comes from the command's own words.
  h.fake.answer("DELETE", "/v3/volumes/fs/fs1", 204);
  vc::volumes::VolumeFsRemove(h.env, {"fs-remove", "fs1"});
  EXPECT_EQ(h.out(), "OK\nFilesystem 'fs1' was removed.\n");
  const auto& reqs = h.fake.calls();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "DELETE");
  EXPECT_EQ(reqs[0].target, "/v3/volumes/fs/fs1");
  // A request without content still carries the JSON text null, but no Content-Type header.
  EXPECT_EQ(reqs[0].body, "null");
  EXPECT_EQ(reqs[0].header("X-Auth-Token"), h.token);
  EXPECT_FALSE(reqs[0].hasHeader("Content-Type"));
}

TEST_F(FsHandlers, FlavorsStandBetweenAnEmptyLineAndALineEnd) {
  h.fake.answer("GET", "/v3/volumes/fs/flavors/json", 200, "{\"sizes\":[20]}");
  vc::volumes::VolumeFsFlavorList(h.env, {"fs-flavors"});
  // Unlike the inspect output, the body here has a line end before it and two after it.
  EXPECT_EQ(h.out(), "\n{\"sizes\":[20]}\n\n");
  const auto& reqs = h.fake.calls();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/v3/volumes/fs/flavors/json");
}

}  // namespace
