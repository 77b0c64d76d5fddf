// Environment files: one table of file contents and what they give, the
// line limit at its edge, and the merge order with values typed one by one.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "containers-plugin/commands/groups/env_file.hpp"
#include "containers-plugin/i18n/i18n.hpp"

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// The plugin's environment as these tests see it.
std::optional<std::string> fakeEnv(const std::string& name) {
  // EMPTY is set to nothing, which differs from an absent name, for which nullopt is returned. The
  // LATIN1 value ends in the single byte E9, which is not valid UTF-8.
  static const std::map<std::string, std::string> vars = {
      {"HOME", "/home/someone"}, {"EMPTY", ""}, {"LATIN1", "caf\xe9"}};
  auto it = vars.find(name);
  if (it == vars.end()) return std::nullopt;
  return it->second;
}

// Gives each test a temporary folder of its own. ParseEnvFile takes a path, so the contents must
// be on disk first; file() writes them there and returns the path.
class EnvFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the six X characters, so the template must be a string
    // that can be changed.
    std::string tmpl = (fs::temp_directory_path() / "vc-envfile-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // The counter gives f1, f2 and so on, so files made in one test do not overwrite each other.
  // Binary mode keeps line ends byte for byte, and the unnamed stream is closed at the end of its
  // statement, before the path is returned.
  std::string file(const std::string& content) {
    fs::path p = dir_ / ("f" + std::to_string(++n_));
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }

  fs::path dir_;
  int n_ = 0;
};

struct Case {
  const char* what;
  std::string content;
  Lines want;
  std::string error;  // "" for none
};

TEST_F(EnvFiles, ParsesLinesAsWritten) {
  // Leading blanks and the carriage return of a CRLF are dropped, other trailing blanks are kept.
  // So "  HOME\r\n" is looked up as HOME, while "FOO \n" is refused. A refused line empties the
  // whole list: A=1 above the bad FOO BAR line is not returned.
  const std::vector<Case> cases = {
      {"empty file", "", {}, ""},
      {"only comments and blanks", "# one\n\n   \n\t# two\n  # three\n", {}, ""},
      {"value kept as written",
       "FOO=bar baz\nQ=\"quoted\" \nEQ=a=b=c\n",
       {"FOO=bar baz", "Q=\"quoted\" ", "EQ=a=b=c"},
       ""},
      // Split at the last '=' instead, the first line would read as a name
      // with a blank in it and be refused.
      {"split at the first equals sign",
       "OPTS=-Da=1 -Db=2\nURL=http://h/?a=b\nEMPTY=\nA==b\n",
       {"OPTS=-Da=1 -Db=2", "URL=http://h/?a=b", "EMPTY=", "A==b"},
       ""},
      {"empty value", "FOO=\n", {"FOO="}, ""},
      {"empty name is not refused", "=value\n", {"=value"}, ""},
      {"leading blanks before the name dropped", "  \tFOO=1\n", {"FOO=1"}, ""},
      {"last line without a line feed", "A=1\nB=2", {"A=1", "B=2"}, ""},
      {"CRLF line ends", "A=1\r\nB=two words\r\n# c\r\n\r\n", {"A=1", "B=two words"}, ""},
      {"bare name from the plugin's environment", "HOME\n", {"HOME=/home/someone"}, ""},
      {"bare name with white space around it", "  HOME\r\n", {"HOME=/home/someone"}, ""},
      {"bare name that is not set", "NOT_SET_ANYWHERE\n", {"NOT_SET_ANYWHERE="}, ""},
      {"bare name set to nothing", "EMPTY\n", {"EMPTY="}, ""},
      {"blank inside the name",
       "A=1\nFOO BAR=1\n",
       {},
       "poorly formatted environment: variable 'FOO BAR' has white spaces"},
      {"tab before the equals sign",
       "FOO\t=1\n",
       {},
       "poorly formatted environment: variable 'FOO\t' has white spaces"},
      {"bare name with a trailing blank",
       "FOO \n",
       {},
       "poorly formatted environment: variable 'FOO ' has white spaces"},
  };
  for (const auto& c : cases) {
    auto got = vc::ParseEnvFile(file(c.content), fakeEnv);
    EXPECT_EQ(got.err.message(), c.error) << c.what;
    EXPECT_EQ(got.value, c.want) << c.what;
  }
}

TEST_F(EnvFiles, CrlfAndLfFilesGiveTheSameList) {
  auto lf = vc::ParseEnvFile(file("A=1\n# c\nB= x \nHOME\n"), fakeEnv);
  auto crlf = vc::ParseEnvFile(file("A=1\r\n# c\r\nB= x \r\nHOME\r\n"), fakeEnv);
  // Both are checked before the lists are compared, because two failed reads would give two empty
  // lists and look equal.
  ASSERT_FALSE(lf.err);
  ASSERT_FALSE(crlf.err);
  EXPECT_EQ(lf.value, crlf.value);
  EXPECT_EQ(lf.value, (Lines{"A=1", "B= x ", "HOME=/home/someone"}));
}

TEST_F(EnvFiles, LineLimitIsSixtyFourKibWithItsLineEnd) {
  // These 4 characters and the line feed count towards the limit. With 64 KiB as 65536 bytes, fits
  // is 65531 long: 4 + 65531 + 1 = 65536.
  const std::string name = "BIG=";
  // Exactly 64 KiB together with the line feed.
  const std::string fits(vc::kEnvLineLimit - 1 - name.size(), 'x');
  auto ok = vc::ParseEnvFile(file("A=1\n" + name + fits + "\nB=2\n"), fakeEnv);
  ASSERT_FALSE(ok.err) << ok.err.message();
  ASSERT_EQ(ok.value.size(), 3u);
  EXPECT_EQ(ok.value[1], name + fits);

  // One byte more: the reading stops with an error and no list.
  auto tooLong = vc::ParseEnvFile(file("A=1\n" + name + fits + "y\nB=2\n"), fakeEnv);
  EXPECT_TRUE(tooLong.err);
  EXPECT_NE(tooLong.err.message().find("line 2"), std::string::npos) << tooLong.err.message();
  EXPECT_TRUE(tooLong.value.empty());

  // The carriage return of a Windows line end counts too.
  auto crlf = vc::ParseEnvFile(file(name + fits + "\r\n"), fakeEnv);
  // 4 + 65531 + 2 bytes of line end make 65537, one over the limit.
  EXPECT_TRUE(crlf.err);
}

TEST_F(EnvFiles, MissingFileGivesTheSystemError) {
  const std::string missing = (dir_ / "nope.env").string();
  auto got = vc::ParseEnvFile(missing, fakeEnv);
  EXPECT_EQ(got.err.message(), "open " + missing + ": No such file or directory");
  EXPECT_TRUE(got.value.empty());

  // A folder in place of a file must fail as well; the wording of that error is left open here.
  auto dir = vc::ParseEnvFile(dir_.string(), fakeEnv);
  EXPECT_TRUE(dir.err);
  EXPECT_TRUE(dir.value.empty());
}

TEST_F(EnvFiles, MergeKeepsFileOrderThenTypedValues) {
  std::string one = file("A=1\nB=2\n");
  std::string two = file("A=3\n");
  auto got = vc::readKVStrings({one, two}, {"B=4", "C=5"}, fakeEnv);
  ASSERT_FALSE(got.err);
  // Nothing is replaced or sorted: A=1 and A=3 both stay, and so do B=2 and B=4, with the typed
  // values behind those of the files.
  EXPECT_EQ(got.value, (Lines{"A=1", "B=2", "A=3", "B=4", "C=5"}));

  auto none = vc::readKVStrings({}, {"X=1"}, fakeEnv);
  EXPECT_EQ(none.value, (Lines{"X=1"}));
}

TEST_F(EnvFiles, OneBadFileDropsEveryFile) {
  std::string good = file("A=1\n");
  std::string bad = file("B C=2\n");
  auto got = vc::readKVStrings({good, bad}, {"D=4"}, fakeEnv);
  EXPECT_EQ(got.err.message(), "poorly formatted environment: variable 'B C' has white spaces");
  // Neither A=1 from the good file nor the typed D=4 is returned; a caller that wants to go on has
  // to take the typed values itself.
  EXPECT_TRUE(got.value.empty());
}

TEST(EnvFileProcessEnv, BareNamesReadThePluginsEnvironment) {
  setenv("VC_ENVFILE_TEST_VALUE", "from the plugin", 1);
  std::string tmpl = (fs::temp_directory_path() / "vc-envfile-XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  fs::path p = fs::path(tmpl) / "e";
  std::ofstream(p) << "VC_ENVFILE_TEST_VALUE\n";
  // Without a lookup function as second argument, bare names are read from the process
  // environment, hence the setenv above.
  auto got = vc::ParseEnvFile(p.string());
  fs::remove_all(tmpl);
  unsetenv("VC_ENVFILE_TEST_VALUE");
  EXPECT_EQ(got.value, (Lines{"VC_ENVFILE_TEST_VALUE=from the plugin"}));
}

// Bytes that are not UTF-8 cannot travel in the service's JSON: the file (or
// value) is refused, naming where, instead of the values being lost.
TEST_F(EnvFiles, EntriesThatAreNotUtf8AreRefusedWithTheirLine) {
  // The messages below are compared as English text, so the language is fixed first.
  vc::i18n::Init("en_US", vc::i18n::PosixDetector());
  struct Utf8Case {
    const char* what;
    std::string content;
    int line;  // 0: accepted
  } cases[] = {
      {"UTF-8 everywhere", "A=caf\xc3\xa9\nB=\xe2\x82\xac\n", 0},
      {"a Latin-1 value", "A=1\nB=caf\xe9\n", 2},
      {"in the name", "\xff\xfe=1\n", 1},
      {"a lone continuation byte, CRLF ends", "A=1\r\n\r\nB=\x9b\r\n", 3},
      {"on the last line without a line feed", "A=1\nB=\xc3", 2},
      {"a bare name whose value is not UTF-8", "A=1\nLATIN1\n", 2},
      {"only in a comment, never sent", "# caf\xe9\nA=1\n", 0},
  };
  for (const auto& c : cases) {
    const std::string path = file(c.content);
    auto got = vc::ParseEnvFile(path, fakeEnv);
    if (c.line == 0) {
      EXPECT_FALSE(got.err) << c.what << ": " << got.err.message();
      continue;
    }
    EXPECT_EQ(got.err.code(), kestrix::Error::Code::InvalidText) << c.what;
    EXPECT_EQ(got.err.message(), "Line " + std::to_string(c.line) + " of the environment file " + path +
                                     " is not UTF-8 text. Save the file as UTF-8 and try again.")
        << c.what;
    EXPECT_TRUE(got.value.empty()) << c.what;
    // The merge stops at it with the same error, whatever the typed values.
    auto merged = vc::readKVStrings({file("Z=0\n"), path}, {"C=1"}, fakeEnv);
    // A good file ahead of the bad one changes nothing.
    EXPECT_EQ(merged.err.code(), kestrix::Error::Code::InvalidText) << c.what;
  }
}

}  // namespace

TEST(EnvValues, TheFirstTypedValueThatIsNotUtf8IsNamedByItsPosition) {
  vc::i18n::Init("en_US", vc::i18n::PosixDetector());
  EXPECT_FALSE(vc::CheckEnvValues({}));
  EXPECT_FALSE(vc::CheckEnvValues({"A=caf\xc3\xa9", "B="}));
  // Values 2 and 3 are both bad; the message names the first of them, counting from 1.
  auto bad = vc::CheckEnvValues({"A=1", "B=caf\xe9", "C=\xff"});
  EXPECT_EQ(bad.code(), kestrix::Error::Code::InvalidText);
  EXPECT_EQ(bad.message(), "Environment value 2 on the command line is not UTF-8 text. Correct it and try again.");
}
