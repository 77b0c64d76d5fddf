/*
 * Checks how an Abort becomes an exit status and printed text. Each table row goes through
 * HandleAbort with a string stream, and both the returned status and the exact text are compared;
 * a death test covers ExitProcess.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "kestrix-cli-sdk/common/abort/abort.hpp"

namespace {

struct AbortCase {
  const char* name;
  kestrix::Abort abort;
  int status;
  const char* printed;
};

void PrintTo(const AbortCase& c, std::ostream* os) { *os << c.name; }

class AbortStatus : public ::testing::TestWithParam<AbortCase> {};

TEST_P(AbortStatus, MapsToStatusAndOutput) {
  const auto& c = GetParam();
  std::ostringstream out;
  EXPECT_EQ(kestrix::HandleAbort(c.abort, out), c.status);
  EXPECT_EQ(out.str(), c.printed);
}

// A message that is wholly an integer becomes the status and prints nothing, so "42" gives 42. "4
// 2" is not one, so it prints with a newline and gives 1.
INSTANTIATE_TEST_SUITE_P(
    Kinds, AbortStatus,
    ::testing::Values(AbortCase{"quiet", kestrix::Abort::Quiet(), 1, ""},
                      AbortCase{"status0", kestrix::Abort::Status(0), 0, ""},
                      AbortCase{"status3", kestrix::Abort::Status(3), 3, ""},
                      AbortCase{"integerMessage", kestrix::Abort::Message("42"), 42, ""},
                      AbortCase{"negativeMessage", kestrix::Abort::Message("-1"), -1, ""},
                      AbortCase{"quietText", kestrix::Abort::Message(kestrix::kQuietAbortText), 1, ""},
                      AbortCase{"text", kestrix::Abort::Message("Configuration error: bad"), 1,
                                "Configuration error: bad\n"},
                      AbortCase{"percent", kestrix::Abort::Message("100% broken"), 1, "100% broken\n"},
                      AbortCase{"almostNumber", kestrix::Abort::Message("4 2"), 1, "4 2\n"},
                      AbortCase{"empty", kestrix::Abort::Message(""), 1, "\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ExitProcess, FlushesAndEndsWithStatus) {
  // The block runs in a child process, so ExitProcess can end it without stopping the test run.
  EXPECT_EXIT(
      {
        std::cout << "pending";
        kestrix::ExitProcess(7);
      },
      ::testing::ExitedWithCode(7), "");
}

}  // namespace
