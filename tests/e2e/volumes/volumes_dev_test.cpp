// Volume commands that end before anything is sent: the usage failure and
// option errors, which end the process itself.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "e2e/support/harness.hpp"
#include "sandbox/sandbox.hpp"
#include "e2e/support/sandbox_home.hpp"

namespace {

// Runs volume commands end to end in developer mode and compares exit status, printed text and the
// requests that reached the sandbox. The fixture gives each test its own home and sandbox. A wrong
// word count ends with status 1 and usage text on standard output, an unknown option with status 2
// and text on standard error; both must leave the request log empty. One create that succeeds
// shows the contrast.
const std::string kUsageFailureHead =
    "Incorrect Usage.\n"
    "The command options or arguments were specified incorrectly. Review the following usage information and try "
    "entering the command again.\n\n"
    "USAGE:\n";

class VolumesDev : public ::testing::Test {
 protected:
  void SetUp() override { sb = e2e::startSandbox(home, /*devMode=*/true); }
  e2e::RunResult run(const std::vector<std::string>& args) { return home.run(args, {{"VC_DEV", "true"}}); }

  // Declared ahead of the sandbox pointer, so it is built first and destroyed last; SetUp starts
  // the sandbox with this home.
  e2e::TempHome home;
  std::unique_ptr<vcsandbox::Sandbox> sb;
};

TEST_F(VolumesDev, CreateWithMoreThanTwoWordsIsAUsageFailure) {
  auto r = run({"volume-create", "data", "fs1", "extra"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kUsageFailureHead + "   kestrix vc volume-create VOLUME_NAME [FILESYSTEM_NAME]\n\n");
  EXPECT_TRUE(sb->requests().empty());
  EXPECT_TRUE(sb->state()["volumes"].empty());
}

TEST_F(VolumesDev, CreateWithAFileSystem) {
  sb->addFileSystem("fs1");
  auto r = run({"volume-create", "data", "fs1"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "OK\nVolume 'data' was created.\n");
  auto reqs = sb->requests("POST", "/v3/volumes/create");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/v3/volumes/create?name=data&fsName=fs1");
}

TEST_F(VolumesDev, FileSystemCreateWithTheWrongWordCount) {
  // Two words and four words after the command, one on either side of the accepted three.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"volume-fs-create", "fs1", "20"},
                                               std::vector<std::string>{"volume-fs-create", "fs1", "20", "2", "x"}}) {
    auto r = run(args);
    EXPECT_EQ(r.status, 1);
    // Searching backwards from position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(r.out.rfind(kUsageFailureHead + "   kestrix vc volume-fs-create FILESYSTEM_NAME", 0), 0u) << r.out;
  }
  EXPECT_TRUE(sb->requests().empty());
}

TEST_F(VolumesDev, UnknownOptionOfTheListEndsWithStatusTwo) {
  auto r = run({"volumes", "--tabel"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Usage of plugin_command:"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Table format"), std::string::npos) << r.err;
  EXPECT_TRUE(sb->requests().empty());
}

}  // namespace
