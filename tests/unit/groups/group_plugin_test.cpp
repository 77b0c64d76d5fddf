#include "containers-plugin/commands/groups/group_plugin.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace {

// Sets TZ for one test and puts the old value back.
class Zone {
 public:
  explicit Zone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~Zone() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

}  // namespace

TEST(TranslateTime, ReadableTexts) {
  struct Case {
    std::string text;
    std::int64_t want;
  } cases[] = {
      {"2016-10-25T14:03:12Z", 1477404192},
      {"2016-10-25T14:03:12.5Z", 1477404180},  // "12.5" is not a number: second 0
      {"2016-10-25T14:03:12", 1477404181},     // the last character is taken as the zone letter
      {"2016-10-32T00:00:00Z", 1477958400},    // day 32 carries into November
      {"2016-12-31T24:00:00Z", 1483228800},    // hour 24 carries into the next year
      {"2016-02-30T00:00:00Z", 1456790400},
      {"2016-10-25T14:03:12:99Z", 1477404192},  // extra fields are ignored
      {"+2016-10-25T14:03:12Z", 1477404192},
      {"2016-10-55T-10:03:12Z", 1479909792},  // November 24th, less ten hours
  };
  for (const auto& c : cases) {
    auto got = vc::translateTime(c.text);
    EXPECT_FALSE(got.err) << c.text;
    EXPECT_EQ(got.value, c.want) << c.text;
  }
}

TEST(TranslateTime, UnreadableTextsAreParseErrors) {
  const char* cases[] = {
      "2016-10-25 14:03",       // no T
      "2016-1-25T14:03:12Z",    // month without its leading zero
      "2016-001-25T14:03:12Z",  // three digits
      "2016-13-25T14:03:12Z",
      "2016-00-25T14:03:12Z",
      "2016-Oct-25T14:03:12Z",
      "2016-10T14:03:12Z",  // too few date fields
      "2016-10-25T14:03Z",  // too few time fields
      "2016-10-25T",        // nothing after the T
      "T",
      "",
      "99999999999999-10-25T00:00:00Z",  // beyond any calendar the system can show
  };
  for (const char* text : cases) {
    auto got = vc::translateTime(text);
    ASSERT_TRUE(got.err) << text;
    EXPECT_EQ(got.err.message(), "Parse Error") << text;
  }
}

TEST(DisplayTime, LocalZoneWithOffsetAndAbbreviation) {
  {
    Zone utc("UTC");
    EXPECT_EQ(vc::displayTime(0), "1970-01-01 00:00:00 +0000 UTC");
    EXPECT_EQ(vc::displayTime(1477404192), "2016-10-25 14:03:12 +0000 UTC");
  }
  {
    Zone cet("CET-1CEST,M3.5.0,M10.5.0/3");
    EXPECT_EQ(vc::displayTime(1477404192), "2016-10-25 16:03:12 +0200 CEST");
    EXPECT_EQ(vc::displayTime(1477404192 + 30 * 86400), "2016-11-24 15:03:12 +0100 CET");
  }
  {
    Zone west("XST5:30");
    EXPECT_EQ(vc::displayTime(0), "1969-12-31 18:30:00 -0530 XST");
  }
}

TEST(DecodeGroups, FillsWhatItCanAndNeverFails) {
  auto groups = vc::decodeGroups(
      R"([{"Id":"g1","Name":"web","Port":"80","Routes":["a.example",2,"b.example"],"status":"Running",
           "Creation_time":"2016-10-25T14:03:12Z","Updated_time":"x"},
          5, null, {"Port":8080}])");
  ASSERT_EQ(groups.size(), 4u);
  EXPECT_EQ(groups[0].ID, "g1");
  EXPECT_EQ(groups[0].Name, "web");
  EXPECT_EQ(groups[0].Port, 0);  // a text is not a port
  EXPECT_EQ(groups[0].Routes, (std::vector<std::string>{"a.example", "", "b.example"}));
  EXPECT_EQ(groups[0].Status, "Running");  // member names match regardless of case
  EXPECT_EQ(groups[0].CreationTime, "2016-10-25T14:03:12Z");
  EXPECT_EQ(groups[0].UpdatedTime, "x");
  EXPECT_EQ(groups[1].ID, "");
  EXPECT_EQ(groups[3].Port, 8080);

  EXPECT_TRUE(vc::decodeGroups("[{").empty());
  EXPECT_TRUE(vc::decodeGroups("not json").empty());
  EXPECT_TRUE(vc::decodeGroups(R"({"Id":"x"})").empty());
  EXPECT_TRUE(vc::decodeGroups("").empty());
}

TEST(DecodeInstances, ReadsNestedMembers) {
  auto list = vc::decodeInstances(
      R"([{"Id":"c1","Name":"web-1","Group":{"Id":"g1","Name":"web"},"Image":"img:1","Created":1477404192,
           "Started":1477404200,"ContainerState":"Running","NetworkSettings":{"IpAddress":"10.0.0.5",
           "PublicIpAddress":"1.2.3.4"},"Ports":[80,443],"Memory":256,"VCPU":1,"Names":["n"]},
          {"Ports":[80,"x",1.5]}])");
  ASSERT_EQ(list.size(), 2u);
  const auto& i = list[0];
  EXPECT_EQ(i.ID, "c1");
  EXPECT_EQ(i.Name, "web-1");
  EXPECT_EQ(i.Group.Name, "web");
  EXPECT_EQ(i.Group.ID, "g1");
  EXPECT_EQ(i.Image, "img:1");
  EXPECT_EQ(i.Created, 1477404192);
  EXPECT_EQ(i.Updated, 1477404200);
  EXPECT_EQ(i.Containerstate, "Running");
  EXPECT_EQ(i.Networksettings.Ipaddress, "10.0.0.5");
  EXPECT_EQ(i.Networksettings.Publicipaddress, "1.2.3.4");
  EXPECT_EQ(i.Ports, (std::vector<std::int64_t>{80, 443}));
  EXPECT_EQ(i.Memory, 256);
  EXPECT_EQ(list[1].Ports, (std::vector<std::int64_t>{80, 0, 0}));
}
