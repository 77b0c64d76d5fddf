// The info report's decoders and texts, without a service.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "containers-plugin/commands/account/account_plugin.hpp"
#include "containers-plugin/i18n/i18n.hpp"

namespace {

using namespace vc::account;

class Pieces : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { vc::i18n::Init("en_US", vc::i18n::PosixDetector()); }
};

TEST_F(Pieces, ProcStrShowsNegativeLimitsAsUnlimited) {
  EXPECT_EQ(procStr(-1), "Unlimited");
  EXPECT_EQ(procStr(-42), "Unlimited");
  EXPECT_EQ(procStr(0), "0");
  EXPECT_EQ(procStr(8192), "8192");
}

TEST_F(Pieces, CalculateWidthCountsThreeByteCharactersTwice) {
  struct Case {
    const char* text;
    std::size_t width;
  } cases[] = {
      {"abcd", 4},
      {"\xe4\xb8\xad\xe6\x96\x87", 4},  // two CJK characters
      {"\xc3\xa9", 1},                  // one two-byte character
      {"\xf0\x9f\x98\x80", 1},          // one four-byte character
      {"a\xff"
       "b",
       3},              // a byte that starts nothing counts one
      {"\xe4\xb8", 2},  // a cut-off character: each byte on its own
      {"", 0},
      {"* SYSTEM MESSAGE *", 18},
  };
  for (const auto& c : cases) EXPECT_EQ(calculateWidth(c.text), c.width) << c.text;
}

TEST_F(Pieces, LocalTimeTextDropsTrailingZerosOfTheFraction) {
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(localTimeText({1700000000, 500000000}), "2023-11-14 22:13:20.5 +0000 UTC");
  EXPECT_EQ(localTimeText({1700000000, 123456789}), "2023-11-14 22:13:20.123456789 +0000 UTC");
  EXPECT_EQ(localTimeText({1700000000, 0}), "2023-11-14 22:13:20 +0000 UTC");
  setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
  tzset();
  EXPECT_EQ(localTimeText({1700000000, 10000000}), "2023-11-14 17:13:20.01 -0500 EST");
  setenv("TZ", "UTC", 1);
  tzset();
}

TEST_F(Pieces, VersionRowKeepsTheBlankOfAnEmptyBuildTime) {
  EXPECT_EQ(getVxsApiVersion(R"({"Version":"1.2","BuildId":"77","BuildTime":"","Os":"linux"})"), "1.2 77 ");
  EXPECT_EQ(getVxsApiVersion("not json"), "  ");
}

TEST_F(Pieces, NamespaceMemberOrEmpty) {
  EXPECT_EQ(getNamespace(R"({"namespace":"acme","other":"x"})"), "acme");
  EXPECT_EQ(getNamespace(R"({"other":"x"})"), "");
  EXPECT_EQ(getNamespace("[]"), "");
}

TEST_F(Pieces, BoundAddressesAreThoseWithAContainer) {
  EXPECT_EQ(getIpBind(R"([{"IpAddress":"a","Bindings":{"ContainerId":"c1"}},
                          {"IpAddress":"b","Bindings":{"ContainerId":""}},
                          {"IpAddress":"c","Bindings":{"ContainerId":"c2"}}])"),
            "2");
  EXPECT_EQ(getIpBind(R"([{"IpAddress":"a"},{"IpAddress":"b","Bindings":null}])"), "0");
  EXPECT_EQ(getIpBind("oops"), "0");
}

TEST_F(Pieces, UsageTextsInRowOrder) {
  const UsageInfo info = decodeUsage(R"({"AvailableSizes":[{"name":"pico"}],"Environment":"eu-1",
      "Limits":{"containers":-1,"floating_ips":2,"memory_MB":8192,"vcpu":0},
      "Usage":{"containers":3,"floating_ips":1,"memory_MB":768,"running":2,"vcpu":4}})");
  EXPECT_EQ(getUsage(info),
            (std::vector<std::string>{"Unlimited", "3", "2", "0", "4", "8192", "768", "2", "1", "eu-1"}));
  // An answer that does not decode still gives ten texts.
  EXPECT_EQ(getUsage(decodeUsage("<html>")),
            (std::vector<std::string>{"0", "0", "0", "0", "0", "0", "0", "0", "0", ""}));
}

TEST_F(Pieces, StatusWithoutTransientIsSettled) {
  ContainerStatus s = decodeStatus(R"({"NameOrId":"web","Transient":true,"Status":"BUILDING"})");
  EXPECT_TRUE(s.Transient);
  EXPECT_EQ(s.Status, "BUILDING");
  EXPECT_EQ(s.NameOrID, "web");
  EXPECT_FALSE(decodeStatus(R"({"NameOrId":"web","Status":"BUILDING"})").Transient);
  EXPECT_FALSE(decodeStatus(R"({"Transient":"true"})").Transient);
  EXPECT_FALSE(decodeStatus("").Transient);
}

}  // namespace
