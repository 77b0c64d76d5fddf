// A folder's files replaced as one unit: what readers and a killed writer
// can see, what happens to other entries, and the leftovers of a killed run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "kestrix-cli-sdk/common/file_helpers/file_helpers.hpp"
#include "temp_home.hpp"

namespace {

namespace fs = std::filesystem;
using kestrix::file_helpers::FileEntry;
using kestrix::file_helpers::FolderLock;
using kestrix::file_helpers::ReplaceFolderAtomic;
using kestrix::file_helpers::ReplaceWithLink;
using sdk_test::ModeOf;
using sdk_test::ReadAll;
using sdk_test::WriteAll;

std::vector<FileEntry> generation(int n) {
  const std::string text = "generation " + std::to_string(n) + "\n";
  return {{"a.pem", text, 0644}, {"b.pem", text, 0644}, {"key.pem", text, 0600}};
}

std::vector<std::string> entryNames(const fs::path& dir) {
  std::vector<std::string> out;
  // directory_iterator gives no fixed order, hence the sort. It does return dot names, so a
  // leftover swap folder or temporary file shows up in the exact lists compared below.
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The generation the folder shows, or -1 when its files disagree.
int shownGeneration(const fs::path& dir) {
  const std::string a = ReadAll((dir / "a.pem").string());
  if (ReadAll((dir / "b.pem").string()) != a || ReadAll((dir / "key.pem").string()) != a) return -1;
  // For "generation 12" and its newline, the space is at 10, so stoi reads from 11 and stops at
  // the newline with 12. Empty text counts as -1, so three empty files do not pass for agreement.
  return a.empty() ? -1 : std::stoi(a.substr(a.find(' ') + 1));
}

TEST(FolderSwap, ANewFolderGetsTheFilesWithTheirModes) {
  sdk_test::TempHome home;
  const std::string dir = home.path() + "/set";
  // The trailing slash must make no difference: the checks below use the path without it.
  ASSERT_FALSE(ReplaceFolderAtomic(dir + "/", generation(1)));
  EXPECT_EQ(entryNames(dir), (std::vector<std::string>{"a.pem", "b.pem", "key.pem"}));
  EXPECT_EQ(shownGeneration(dir), 1);
  EXPECT_EQ(ModeOf(dir + "/a.pem"), 0644u);
  EXPECT_EQ(ModeOf(dir + "/key.pem"), 0600u);
  EXPECT_EQ(entryNames(home.path()), std::vector<std::string>{"set"});
}

TEST(FolderSwap, AnExistingFolderKeepsItsModeAndOtherEntriesButNotStaleTemporaries) {
  sdk_test::TempHome home;
  const std::string dir = home.path() + "/set";
  ASSERT_FALSE(ReplaceFolderAtomic(dir, generation(1)));
  ::chmod(dir.c_str(), 0750);
  WriteAll(dir + "/notes.txt", "mine");
  fs::create_directories(dir + "/sub");
  WriteAll(dir + "/sub/inner", "deep");
  // Six letters and digits after ".tmp." mark a temporary that is to be removed. The five of
  // "other" do not match, so that file has to stay.
  WriteAll(dir + "/.key.pem.tmp.AbC123", "half a key");
  WriteAll(dir + "/.key.pem.tmp.other", "not our pattern");

  ASSERT_FALSE(ReplaceFolderAtomic(dir, generation(2)));
  EXPECT_EQ(shownGeneration(dir), 2);
  EXPECT_EQ(ModeOf(dir), 0750u);
  EXPECT_EQ(ReadAll(dir + "/notes.txt"), "mine");
  EXPECT_EQ(ReadAll(dir + "/sub/inner"), "deep");
  EXPECT_EQ(entryNames(dir),
            (std::vector<std::string>{".key.pem.tmp.other", "a.pem", "b.pem", "key.pem", "notes.txt", "sub"}));
  EXPECT_EQ(entryNames(home.path()), std::vector<std::string>{"set"});
}

TEST(FolderSwap, FoldersThatAKilledWriterLeftAreCleared) {
  sdk_test::TempHome home;
  const std::string dir = home.path() + "/set";
  ASSERT_FALSE(ReplaceFolderAtomic(dir, generation(1)));
  // Killed after the switch: the old set and an entry that belongs in the live folder.
  const std::string afterSwitch = home.path() + "/.set.swap.Old123";
  fs::create_directories(afterSwitch);
  // These names belong to the set being written, so generation 0 must be dropped, whereas
  // notes.txt is in no set and has to return to the live folder.
  for (const auto& f : generation(0)) WriteAll(afterSwitch + "/" + f.name, f.data);
  WriteAll(afterSwitch + "/notes.txt", "mine");
  // Killed while writing: half a new set.
  const std::string whileWriting = home.path() + "/.set.swap.New456";
  fs::create_directories(whileWriting);
  WriteAll(whileWriting + "/a.pem", "half");
  // Not ours: other names, and a swap name of another length.
  fs::create_directories(home.path() + "/.set.swap.toolong1");
  WriteAll(home.path() + "/.other", "x");

  // One call has to rescue notes.txt from the old swap folder, drop both leftovers and install
  // generation 2. "toolong1" has eight characters against the six of Old123 and New456, so that
  // folder stays.
  ASSERT_FALSE(ReplaceFolderAtomic(dir, generation(2)));
  EXPECT_EQ(shownGeneration(dir), 2);
  EXPECT_EQ(ReadAll(dir + "/notes.txt"), "mine");
  EXPECT_EQ(entryNames(home.path()), (std::vector<std::string>{".other", ".set.swap.toolong1", "set"}));
}

TEST(FolderSwap, ALinkAtTheFolderStaysAndItsTargetIsReplaced) {
  sdk_test::TempHome home;
  ASSERT_FALSE(ReplaceFolderAtomic(home.path() + "/real", generation(1)));
  // The target is relative, so it has to be resolved from the folder that holds the link. Swapping
  // the link itself would leave real at generation 1.
  fs::create_symlink("real", home.path() + "/set");
  ASSERT_FALSE(ReplaceFolderAtomic(home.path() + "/set", generation(2)));
  EXPECT_TRUE(fs::is_symlink(home.path() + "/set"));
  EXPECT_EQ(shownGeneration(home.path() + "/real"), 2);
}

TEST(FolderSwap, AFailureLeavesTheOldFilesAndNoSwapFolder) {
  sdk_test::TempHome home;
  const std::string dir = home.path() + "/set";
  ASSERT_FALSE(ReplaceFolderAtomic(dir, generation(1)));
  auto broken = generation(2);
  // The parent folders in this name do not exist, so the entry cannot be written. The three good
  // entries before it must not reach the live folder on their own.
  broken.push_back({"no/such/folder", "x", 0644});
  auto err = ReplaceFolderAtomic(dir, broken);
  EXPECT_TRUE(err);
  // The message must name the path the caller asked for, not one inside a swap folder.
  EXPECT_NE(err.message().find(dir + "/no/such/folder"), std::string::npos) << err.message();
  EXPECT_EQ(shownGeneration(dir), 1);
  EXPECT_EQ(entryNames(home.path()), std::vector<std::string>{"set"});

  WriteAll(home.path() + "/file", "a file");
  EXPECT_TRUE(ReplaceFolderAtomic(home.path() + "/file", generation(3)));
  EXPECT_EQ(ReadAll(home.path() + "/file"), "a file");
  EXPECT_EQ(entryNames(home.path()), (std::vector<std::string>{"file", "set"}));
}

TEST(FolderSwap, AKilledWriterLeavesOneWholeGeneration) {
  sdk_test::TempHome home;
  const std::string dir = home.path() + "/set";
  ASSERT_FALSE(ReplaceFolderAtomic(dir, generation(0)));
  // The fixed seed repeats the same delays from run to run; where in a swap each kill lands still
  // depends on scheduling.
  std::mt19937 random(7);
  std::uniform_int_distribution<int> moment(0, 30000);
  int next = 1;
  for (int kill = 0; kill < 40; ++kill) {
    const int from = next;
    // Writers start 1000 apart: the first at 1, the second at 1001. After 40 kills next is 40001,
    // which the final check expects.
    next += 1000;
    pid_t pid = fork();
    if (pid == 0) {
      for (int g = from;; ++g) {
        // Only a failed replace or the kill ends this loop. _exit keeps the forked copy from
        // running the parent's exit handlers and flushing its buffered output.
        if (ReplaceFolderAtomic(dir, generation(g))) _exit(1);
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    ::kill(pid, SIGKILL);
    int status = 0;
    // The child is reaped before the folder is read, so no writer is still at work. If it exited
    // with 1, WIFSIGNALED is false and the test stops.
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed on its own";
    EXPECT_NE(shownGeneration(dir), -1) << "after kill " << kill;
  }
  ASSERT_FALSE(ReplaceFolderAtomic(dir, generation(next)));
  EXPECT_EQ(shownGeneration(dir), next);
  EXPECT_EQ(entryNames(home.path()), std::vector<std::string>{"set"});
}

TEST(FolderSwap, ALinkReplacesAFileOrALinkInOneStep) {
  sdk_test::TempHome home;
  const std::string path = home.path() + "/cert.pem";
  WriteAll(path, "old");
  ASSERT_FALSE(ReplaceWithLink(path, "one/cert.pem"));
  EXPECT_EQ(fs::read_symlink(path), "one/cert.pem");
  ASSERT_FALSE(ReplaceWithLink(path, "two/cert.pem"));
  EXPECT_EQ(fs::read_symlink(path), "two/cert.pem");
  EXPECT_EQ(entryNames(home.path()), std::vector<std::string>{"cert.pem"});
}

TEST(FolderSwap, TheFolderLockExcludesASecondHolder) {
  sdk_test::TempHome home;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  if (pid == 0) {
    FolderLock lock;
    if (lock.Take(home.path())) _exit(1);
    char c = 'x';
    (void)!write(ready[1], &c, 1);
    // This gives the parent time to reach Take while the lock is held. A lock that excluded nobody
    // would return there before the file exists.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    WriteAll(home.path() + "/released", "");
    // _exit runs no destructors, so the lock is freed by the end of the process, after the file
    // was written.
    _exit(0);
  }
  char c = 0;
  // Waits until the child holds the lock; otherwise the parent could take it first and find no
  // file.
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  FolderLock lock;
  ASSERT_FALSE(lock.Take(home.path()));
  // Only granted once the holder has let go.
  EXPECT_TRUE(fs::exists(home.path() + "/released"));
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(ready[0]);
  close(ready[1]);
}

}  // namespace
