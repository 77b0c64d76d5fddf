/*
 * Exercises the plugin configuration store against real files under a throw-away home. storeAt
 * builds a store over a path, and the tests compare typed reads, error texts and the bytes left on
 * disk. The TypedGetters fixture writes one document holding several JSON kinds, so its tests
 * share starting data while each works on a fresh file. The last tests cover files that cannot be
 * loaded or created, where the store throws kestrix::Abort rather than returning an error.
 */
#include <gtest/gtest.h>

#include "kestrix-cli-sdk/common/abort/abort.hpp"
#include "kestrix-cli-sdk/plugin/plugin_config.hpp"
#include "temp_home.hpp"

namespace {

using kestrix::configuration::DiskPersistor;
using nlohmann::json;
using sdk_test::ReadAll;
using sdk_test::WriteAll;

// Building a store must not load the file: the bad-file test calls this outside its try block and
// expects the abort from the first Set.
std::unique_ptr<kestrix::plugin::PluginConfig> storeAt(const std::string& file) {
  return kestrix::plugin::NewPluginConfig(std::make_shared<DiskPersistor>(file));
}

TEST(PluginConfig, SetOnNewStoreCreatesFolderAndIndentedFile) {
  sdk_test::TempHome home;
  std::string file = home.path() + "/.kestrix/plugins/Vorlan-Containers/config.json";
  auto store = storeAt(file);
  ASSERT_FALSE(store->Set("reg_host", json("registry.example")));
  // Raw text is compared, so the two-blank indentation and the missing final line feed are pinned
  // along with the value.
  EXPECT_EQ(ReadAll(file), "{\n  \"reg_host\": \"registry.example\"\n}");
  EXPECT_EQ(sdk_test::ModeOf(file), 0600u);
  EXPECT_EQ(sdk_test::ModeOf(home.path() + "/.kestrix/plugins/Vorlan-Containers"), 0700u);
}

TEST(PluginConfig, FirstUseCreatesEmptyFile) {
  sdk_test::TempHome home;
  std::string file = home.path() + "/p/config.json";
  auto store = storeAt(file);
  // A read is enough to create the file and its folder; the empty object is both returned and
  // saved.
  auto got = store->Get("");
  ASSERT_FALSE(got.err);
  EXPECT_EQ(got.value, json::object());
  EXPECT_EQ(ReadAll(file), "{}");
}

TEST(PluginConfig, EmptyPathReturnsWholeMap) {
  sdk_test::TempHome home;
  std::string file = home.path() + "/config.json";
  WriteAll(file, R"({"a": 1, "b": {"c": "d"}})");
  auto got = storeAt(file)->Get("");
  ASSERT_FALSE(got.err);
  EXPECT_EQ(got.value, json::parse(R"({"a": 1, "b": {"c": "d"}})"));
}

class TypedGetters : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = home_.path() + "/config.json";
    // "num" is an integer, "whole" a float without a fraction and "half" a float with one; the
    // number tests depend on that difference.
    WriteAll(file_, R"({"text": "hi", "num": 3, "half": 2.5, "whole": 4.0, "yes": true, "list": [1]})");
    store_ = storeAt(file_);
  }
  // Declared first so that it is destroyed last: the folder outlives the store working in it.
  sdk_test::TempHome home_;
  std::string file_;
  std::unique_ptr<kestrix::plugin::PluginConfig> store_;
};

TEST_F(TypedGetters, ValuesOfTheAskedKind) {
  EXPECT_EQ(store_->GetString("text").value, "hi");
  EXPECT_TRUE(store_->GetBool("yes").value);
  EXPECT_DOUBLE_EQ(store_->GetFloat("half").value, 2.5);
  EXPECT_DOUBLE_EQ(store_->GetFloat("num").value, 3.0);
  EXPECT_EQ(store_->GetInt("num").value, 3);
  // 4.0 converts to an integer without loss and is accepted, while the 2.5 of "half" is refused
  // with "unexpected type" in the next test.
  EXPECT_EQ(store_->GetInt("whole").value, 4);
  EXPECT_FALSE(store_->GetInt("whole").err);
}

TEST_F(TypedGetters, WrongKindGivesDefaultAndUnexpectedType) {
  auto s = store_->GetString("num");
  EXPECT_EQ(s.value, "");
  EXPECT_EQ(s.err.message(), "unexpected type");
  auto sd = store_->GetStringWithDefault("list", "dflt");
  EXPECT_EQ(sd.value, "dflt");
  EXPECT_EQ(sd.err.message(), "unexpected type");
  auto b = store_->GetBoolWithDefault("text", true);
  EXPECT_TRUE(b.value);
  EXPECT_EQ(b.err.message(), "unexpected type");
  auto f = store_->GetFloatWithDefault("text", 1.5);
  EXPECT_DOUBLE_EQ(f.value, 1.5);
  EXPECT_EQ(f.err.message(), "unexpected type");
  auto i = store_->GetIntWithDefault("half", 9);
  EXPECT_EQ(i.value, 9);
  EXPECT_EQ(i.err.message(), "unexpected type");
}

TEST_F(TypedGetters, MissingKeyGivesDefaultAndWrappedNotFound) {
  auto s = store_->GetString("nope");
  EXPECT_EQ(s.value, "");
  EXPECT_EQ(s.err.message(), "Failed to get the value of 'nope' - path not found");
  EXPECT_TRUE(store_->IsNotExist(s.err));
  auto i = store_->GetIntWithDefault("nope", 5);
  EXPECT_EQ(i.value, 5);
  auto bad = store_->Get("a b");
  EXPECT_EQ(bad.err.message(), "Failed to get the value of 'a b' - invalid path");
  EXPECT_FALSE(store_->IsNotExist(bad.err));
  // The error code decides, not the text: the same message without PathNotFound is not recognised.
  EXPECT_FALSE(store_->IsNotExist(kestrix::Error("path not found")));
  EXPECT_TRUE(store_->IsNotExist(kestrix::Error("path not found", kestrix::Error::Code::PathNotFound)));
}

TEST_F(TypedGetters, SetErrorsAreWrappedWithTwoBlanks) {
  // Get takes the empty path as the whole map, but Set refuses it.
  EXPECT_EQ(store_->Set("", json(1)).message(), "Failed to set the value of '' -  invalid path");
  EXPECT_EQ(store_->Set("missing.key", json(1)).message(),
            "Failed to set the value of 'missing.key' -  path not found");
  // "text" holds a string, so the path cannot go one level deeper.
  EXPECT_EQ(store_->Set("text.x", json(1)).message(), "Failed to set the value of 'text.x' -  path type not matched");
  // Nothing was written by the failures.
  EXPECT_EQ(json::parse(ReadAll(file_))["text"], "hi");
}

TEST_F(TypedGetters, SetKeepsOtherKeysAndReadsBack) {
  // The number in the path picks an array element, so [1] becomes [7].
  ASSERT_FALSE(store_->Set("list.0", json(7)));
  ASSERT_FALSE(store_->Set("new", json("v")));
  auto onDisk = json::parse(ReadAll(file_));
  EXPECT_EQ(onDisk["list"], json::parse("[7]"));
  EXPECT_EQ(onDisk["new"], "v");
  EXPECT_EQ(onDisk["half"], 2.5);
  // A second store has to read the disk, so the value cannot come from the first one's memory.
  EXPECT_EQ(storeAt(file_)->GetString("new").value, "v");
}

TEST(PluginConfig, BadFileAbortsWithItsErrorAndIsKept) {
  sdk_test::TempHome home;
  // The first text is not JSON; the other two parse, but their top level is not an object.
  for (const char* content : {"{oops", "[1, 2]", "\"text\""}) {
    std::string file = home.path() + "/config.json";
    WriteAll(file, content);
    auto store = storeAt(file);
    try {
      store->Set("a", json(1));
      FAIL() << "expected an abort for " << content;
    } catch (const kestrix::Abort& abort) {
      EXPECT_EQ(abort.kind, kestrix::Abort::Kind::Message);
      EXPECT_NE(abort.message.find(file), std::string::npos) << abort.message;
    }
    EXPECT_EQ(ReadAll(file), content);
    // A store that failed to load never works on an empty map in its place:
    // the next operation reads the file again, and ends again until it is mended.
    EXPECT_THROW(store->GetString("a"), kestrix::Abort) << content;
    WriteAll(file, R"({"a": "mended"})");
    EXPECT_EQ(store->GetString("a").value, "mended") << content;
  }
}

TEST(PluginConfig, FailedSaveOfNewFileAborts) {
  sdk_test::TempHome home;
  // A plain file stands where a folder is needed, so even this read aborts, because first use has
  // to create the file.
  WriteAll(home.path() + "/plain", "x");
  auto store = storeAt(home.path() + "/plain/config.json");
  EXPECT_THROW(store->GetString("a"), kestrix::Abort);
}

}  // namespace
