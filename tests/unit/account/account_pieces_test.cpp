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

// Messages past the kept bytes go to the file and come back whole, in order,
// whatever bytes they hold; clearing leaves no file behind.
TEST(MessageList, MessagesPastTheKeptBytesComeBackFromTheFileInOrder) {
  vc::account::MessageList list(16);
  std::vector<vc::account::MessageList::Message> sent;
  for (int i = 0; i < 200; ++i) {
    std::string text = "message " + std::to_string(i);
    if (i % 7 == 0) text = std::string("nul\0and\xff", 8) + text;
    if (i % 11 == 0) text.clear();
    sent.emplace_back(text, "2026-12-" + std::to_string(i % 28 + 1));
    list.push_back(sent.back());
  }
  ASSERT_TRUE(list.spilled());
  ASSERT_EQ(list.size(), sent.size());
  // Read back out of order, and written to again after a read.
  for (std::size_t i : {150u, 3u, 0u, 199u, 42u}) EXPECT_EQ(list[i], sent[i]) << i;
  list.emplace_back("after a read", "now");
  sent.emplace_back("after a read", "now");
  for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(list[i], sent[i]) << i;
  list.clear();
  EXPECT_TRUE(list.empty());
  EXPECT_FALSE(list.spilled());
  list.emplace_back("a", "b");
  EXPECT_EQ(list[0], (vc::account::MessageList::Message{"a", "b"}));
}

// The report's document is the same whether its messages were kept or spilled.
TEST(MessageList, TheDocumentDoesNotDependOnWhereMessagesWereKept) {
  vc::account::InfoReport kept, spilled;
  spilled.messages = vc::account::MessageList(10);
  for (int i = 0; i < 50; ++i) {
    kept.messages.emplace_back("m" + std::to_string(i), "d");
    spilled.messages.emplace_back("m" + std::to_string(i), "d");
  }
  ASSERT_TRUE(spilled.messages.spilled());
  ASSERT_FALSE(kept.messages.spilled());
  EXPECT_EQ(vc::account::infoRecord(spilled), vc::account::infoRecord(kept));
}

// Empty messages cost their place in the list: they too go to the file.
TEST(MessageList, EmptyMessagesCountTowardsTheKeptBytes) {
  vc::account::MessageList list(sizeof(vc::account::MessageList::Message) * 10);
  for (int i = 0; i < 100; ++i) list.emplace_back("", "");
  EXPECT_TRUE(list.spilled());
  EXPECT_EQ(list.size(), 100u);
  EXPECT_EQ(list[99], (vc::account::MessageList::Message{"", ""}));
}
