/*
 * Checks how a JSON configuration is saved to disk and loaded again: file contents, access modes,
 * the errors reported and what remains in the folder. Each test works in its own temporary home
 * and inspects the result with plain file reads, independently of the class under test. A save
 * leaves a lock file beside the configuration, so the folder listings expect it, and any further
 * name would be a leftover.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "kestrix-cli-sdk/kestrix/configuration/persistor.hpp"
#include "temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using kestrix::configuration::DiskPersistor;
using nlohmann::json;
using sdk_test::ModeOf;
using sdk_test::ReadAll;
using sdk_test::WriteAll;

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A missing file needs its own code, so that a caller can tell it from a file that exists but
// cannot be read as JSON.
TEST(DiskPersistor, MissingFileIsNotExist) {
  sdk_test::TempHome home;
  DiskPersistor p(home.path() + "/none/config.json");
  json target;
  auto err = p.Load(target);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.code(), kestrix::Error::Code::NotExist);
  EXPECT_TRUE(p.IsNotExist(err));
}

TEST(DiskPersistor, SaveCreatesFolderAndFileWithPrivateModesAndNoTempLeft) {
  sdk_test::TempHome home;
  ::umask(022);
  std::string dir = home.path() + "/a/b";
  DiskPersistor p(dir + "/config.json");
  ASSERT_FALSE(p.Save(json{{"k", "v"}, {"n", 1}}));
  // The text is indented by two spaces and has no newline at the end. The plain json type sorts
  // its keys.
  EXPECT_EQ(ReadAll(dir + "/config.json"), "{\n  \"k\": \"v\",\n  \"n\": 1\n}");
  EXPECT_EQ(ModeOf(dir + "/config.json"), 0600u);
  // With a umask of 022, a folder created with default permissions would be 0755. Both new levels,
  // a and b, must be private.
  EXPECT_EQ(ModeOf(dir), 0700u);
  EXPECT_EQ(ModeOf(home.path() + "/a"), 0700u);
  EXPECT_EQ(entries(dir), (std::vector<std::string>{"config.json", "config.json.lock"}));

  // Replacing keeps the folder clean too.
  ASSERT_FALSE(p.Save(json::object()));
  EXPECT_EQ(ReadAll(dir + "/config.json"), "{}");
  EXPECT_EQ(entries(dir), (std::vector<std::string>{"config.json", "config.json.lock"}));

  json back;
  ASSERT_FALSE(p.Load(back));
  EXPECT_EQ(back, json::object());
}

// Its mode is kept, except that group and others lose their access: the
// file may hold tokens.
TEST(DiskPersistor, ReplacingAFileMakesItPrivate) {
  sdk_test::TempHome home;
  std::string file = home.path() + "/config.json";
  WriteAll(file, "{}");
  ::chmod(file.c_str(), 0644);
  DiskPersistor p(file);
  ASSERT_FALSE(p.Save(json{{"token", "secret"}}));
  EXPECT_EQ(ModeOf(file), 0600u);
}

TEST(DiskPersistor, BadJsonIsAnErrorAndTheFileIsUntouched) {
  sdk_test::TempHome home;
  std::string file = home.path() + "/config.json";
  WriteAll(file, "{not json");
  DiskPersistor p(file);
  json target;
  auto err = p.Load(target);
  ASSERT_TRUE(err);
  // Damaged content must not look like a missing file, or a caller could start afresh and
  // overwrite it.
  EXPECT_FALSE(p.IsNotExist(err));
  EXPECT_NE(err.message().find(file), std::string::npos) << err.message();
  EXPECT_EQ(ReadAll(file), "{not json");
}

TEST(DiskPersistor, FailedReplaceLeavesNoTemporaryFile) {
  sdk_test::TempHome home;
  std::string target = home.path() + "/cfg/config.json";
  fs::create_directories(target);  // a folder where the file should be: rename fails
  DiskPersistor p(target);
  EXPECT_TRUE(p.Save(json{{"a", 2}}));
  // The lock file is created before the replace fails, so it remains.
  EXPECT_EQ(entries(home.path() + "/cfg"), (std::vector<std::string>{"config.json", "config.json.lock"}));
  EXPECT_TRUE(fs::is_directory(target));
}

TEST(DiskPersistor, SaveWhereTheFolderIsAFileFails) {
  sdk_test::TempHome home;
  WriteAll(home.path() + "/plain", "x");
  DiskPersistor p(home.path() + "/plain/config.json");
  EXPECT_TRUE(p.Save(json::object()));
}

TEST(DiskPersistor, OrderedSaveKeepsMemberOrder) {
  sdk_test::TempHome home;
  DiskPersistor p(home.path() + "/c.json");
  // ordered_json keeps insertion order, whereas json would write a before z. The check on the
  // first key after loading shows that reading keeps the order too.
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  doc["z"] = 1;
  doc["a"] = 2;
  ASSERT_FALSE(p.SaveOrdered(doc));
  EXPECT_EQ(ReadAll(home.path() + "/c.json"), "{\n  \"z\": 1,\n  \"a\": 2\n}");
  nlohmann::ordered_json back;
  ASSERT_FALSE(p.LoadOrdered(back));
  EXPECT_EQ(back.begin().key(), "z");
}

TEST(FileExists, TellsPresentFromMissing) {
  sdk_test::TempHome home;
  // A folder counts as existing as well, despite the function's name.
  EXPECT_TRUE(kestrix::configuration::FileExists(home.path()));
  EXPECT_FALSE(kestrix::configuration::FileExists(home.path() + "/nope"));
}

}  // namespace
