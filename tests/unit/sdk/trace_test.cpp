/*
 * Checks where trace output goes and how entries are written. A setting picks a null logger,
 * standard error or a file; the tests then read back the captured descriptor or the file and
 * compare exact text. The global logger is shared by the whole process, so a test that replaces it
 * installs a null logger again before it ends.
 */
#include <gtest/gtest.h>

#include <iostream>
#include <thread>

#include "kestrix-cli-sdk/kestrix/trace/trace.hpp"
#include "temp_home.hpp"

namespace {

namespace trace = kestrix::trace;

bool isNull(const std::shared_ptr<trace::Printer>& p) { return dynamic_cast<trace::NullLogger*>(p.get()) != nullptr; }

TEST(TraceLogger, SettingChoosesDestination) {
  for (const char* setting : {"", "false", "False", "FALSE"}) {
    // The empty setting and "false" in these three spellings mean no tracing.
    EXPECT_TRUE(isNull(trace::NewLogger(setting))) << setting;
  }
  for (const char* setting : {"true", "TRUE", "True"}) {
    sdk_test::CaptureFd err(2);
    auto logger = trace::NewLogger(setting);
    EXPECT_FALSE(isNull(logger)) << setting;
    logger->Print("entry");
    EXPECT_EQ(err.Text(), "entry\n") << setting;
  }
}

TEST(TraceLogger, FileLoggersAppendAndAddLineFeeds) {
  sdk_test::TempHome home;
  std::string file = home.path() + "/trace.log";
  {
    auto first = trace::NewLogger(file);
    first->Print("one");
    first->Println("two");
    // Print and Println both end an entry with one line feed; text that already has one gets no
    // second.
    first->Print("three\n");
  }
  {
    auto second = trace::NewFileLogger(file);
    second->Print("four");
    EXPECT_EQ(second->Close(), "");
  }
  EXPECT_EQ(sdk_test::ReadAll(file), "one\ntwo\nthree\nfour\n");
}

TEST(TraceLogger, FilePathIsNotLowerCased) {
  sdk_test::TempHome home;
  // The capitals show that case is ignored for the words true and false but kept for a path.
  std::string file = home.path() + "/Trace.LOG";
  trace::NewLogger(file)->Print("x");
  EXPECT_EQ(sdk_test::ReadAll(file), "x\n");
}

TEST(TraceLogger, UnopenableFileReportsOnceThenUsesStderr) {
  sdk_test::TempHome home;
  std::string bad = home.path() + "/missing-dir/trace.log";
  sdk_test::CaptureFd err(2);
  // The failure is reported while the logger is created; the later entry then appears on standard
  // error without the report being repeated.
  auto logger = trace::NewFileLogger(bad);
  logger->Print("later");
  EXPECT_EQ(err.Text(), "An error occurred when creating log file '" + bad + "':\nopen " + bad +
                            ": No such file or directory\n\nlater\n");
}

TEST(TraceLogger, ConcurrentEntriesStayWhole) {
  sdk_test::TempHome home;
  std::string file = home.path() + "/t.log";
  auto logger = trace::NewFileLogger(file);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      // Each thread writes one letter 50 times per entry, so a line mixing two entries differs
      // from a run of its first letter. Four threads with 200 entries give the 800 lines expected
      // below.
      for (int i = 0; i < 200; ++i) logger->Print(std::string(50, static_cast<char>('a' + t)));
    });
  }
  for (auto& th : threads) th.join();
  std::istringstream in(sdk_test::ReadAll(file));
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) {
    ++lines;
    ASSERT_EQ(line, std::string(50, line[0]));
  }
  EXPECT_EQ(lines, 800);
}

TEST(TraceLogger, GlobalStartsNullAndCanBeSet) {
  EXPECT_TRUE(isNull(trace::LoggerPtr()));
  sdk_test::TempHome home;
  std::string file = home.path() + "/g.log";
  trace::SetLogger(trace::NewLogger(file));
  trace::Logger().Print("global");
  // The file logger is replaced before the file is read and the home removed, and the next entry
  // must leave no trace.
  trace::SetLogger(trace::NewLogger(""));
  trace::Logger().Print("dropped");
  EXPECT_EQ(sdk_test::ReadAll(file), "global\n");
}

}  // namespace
