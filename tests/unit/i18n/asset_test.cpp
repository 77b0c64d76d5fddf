// The asset table: names, inflation and its error texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "containers-plugin/i18n/catalogue.hpp"
#include "containers-plugin/i18n/i18n.hpp"

namespace i18n_test {
namespace {

using vc::i18n::Asset;
using vc::i18n::EmbeddedAsset;
using vc::i18n::LookupAsset;

// Reads the catalogue from the source tree as the reference for the embedded copy. Binary mode
// keeps line endings untouched, since the results are compared byte for byte.
std::string englishFile() {
  std::ifstream in(std::filesystem::path(VC_SOURCE_DIR) / "containers-plugin/i18n/resources/en_US.all.json",
                   std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Supplies real gzip data that the tests below cut short or pair with a wrong size. Throwing when
// the entry is absent makes the calling test fail with a clear reason.
const EmbeddedAsset& embeddedEnglish() {
  for (const EmbeddedAsset& asset : vc::i18n::EmbeddedAssets()) {
    if (std::string(asset.name) == "containers-plugin/i18n/resources/en_US.all.json") return asset;
  }
  throw std::runtime_error("en_US catalogue not embedded");
}

TEST(Assets, BackslashesFindTheSameAsset) {
  auto forward = Asset("containers-plugin/i18n/resources/en_US.all.json");
  auto backward = Asset("containers-plugin\\i18n\\resources\\en_US.all.json");
  ASSERT_FALSE(forward.err) << forward.err.message();
  ASSERT_FALSE(backward.err) << backward.err.message();
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole catalogues.
  EXPECT_TRUE(forward.value == englishFile());
  EXPECT_TRUE(backward.value == forward.value);
}

TEST(Assets, AnUnknownNameIsNotFoundUnderTheNameAsRequested) {
  auto missing = Asset("containers-plugin/i18n/resources/sv_SE.all.json");
  EXPECT_TRUE(missing.err);
  EXPECT_EQ(missing.err.message(), "Asset containers-plugin/i18n/resources/sv_SE.all.json not found");
  EXPECT_EQ(missing.err.code(), kestrix::Error::Code::NotExist);
  EXPECT_EQ(Asset("containers-plugin\\i18n\\x.json").err.message(), "Asset containers-plugin\\i18n\\x.json not found");
  // An empty name is reported like other unknown names, which leaves two spaces in the message.
  EXPECT_EQ(Asset("").err.message(), "Asset  not found");
}

TEST(Assets, BytesThatAreNotGzipCannotBeRead) {
  const unsigned char junk[] = {'n', 'o', 't', ' ', 'g', 'z', 'i', 'p', ' ', 'd', 'a', 't', 'a'};
  const EmbeddedAsset table[] = {{"dir/bad.json", junk, sizeof junk, 100}};
  auto result = LookupAsset(table, "dir\\bad.json");
  ASSERT_TRUE(result.err);
  // The message holds both spellings: first the name as requested, with its backslash, then the
  // name as the table has it. The text after the prefix is the cause, which is only required not
  // to be empty.
  const std::string prefix = "Asset dir\\bad.json can't read by error: Read \"dir/bad.json\": ";
  EXPECT_EQ(result.err.message().substr(0, prefix.size()), prefix) << result.err.message();
  EXPECT_GT(result.err.message().size(), prefix.size()) << "the cause is missing";
}

TEST(Assets, ATruncatedStreamIsAnUnexpectedEnd) {
  const EmbeddedAsset& english = embeddedEnglish();
  // Half of the compressed bytes start as a valid stream but stop before its end, so this must be
  // told apart from data that is not gzip at all.
  const EmbeddedAsset table[] = {{"cut.json", english.gzipped, english.gzippedSize / 2, english.size}};
  auto result = LookupAsset(table, "cut.json");
  ASSERT_TRUE(result.err);
  EXPECT_EQ(result.err.message(), "Asset cut.json can't read by error: Read \"cut.json\": unexpected EOF");
}

TEST(Assets, InflatesPastAWrongSizeHint) {
  const EmbeddedAsset& english = embeddedEnglish();
  // The size is only a hint: with 0 or 1 the output must grow past it, and with three times the
  // real size no filler may remain after the text.
  for (std::size_t hint : {std::size_t{0}, std::size_t{1}, english.size * 3}) {
    const EmbeddedAsset table[] = {{"en.json", english.gzipped, english.gzippedSize, hint}};
    auto result = LookupAsset(table, "en.json");
    ASSERT_FALSE(result.err) << result.err.message();
    EXPECT_TRUE(result.value == englishFile()) << "size hint " << hint;
  }
}

}  // namespace
}  // namespace i18n_test
