// The build stamp script (cmake/BuildStamp.cmake) that the build runs each time: the commit it
// names, the time it gives, and that an unchanged stamp leaves the file alone.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>

#include "helpers.hpp"

namespace {

namespace fs = std::filesystem;
namespace pkgt = packaging_test;

const fs::path kStampScript = fs::path(VC_SOURCE_DIR) / "cmake/BuildStamp.cmake";

struct StampRead {
  std::string commit;
  std::string date;
};

class BuildStampScript : public ::testing::Test {
 protected:
  // Runs the script in an environment of its own (no real home); env adds variables.
  pkgt::Run stamp(const fs::path& source, const std::string& env = "", const std::string& epoch = "") {
    return pkgt::run("env -i PATH=\"$PATH\" HOME=" + pkgt::quote(dir_.path().string()) + " " + env + " " +
                     pkgt::quote(VC_CMAKE_COMMAND) + " -DSOURCE_DIR=" + pkgt::quote(source.string()) +
                     " -DOUT=" + pkgt::quote(out().string()) + " " + pkgt::quote("-DEPOCH=" + epoch) + " -P " +
                     pkgt::quote(kStampScript.string()));
  }
  StampRead read() const {
    static const std::regex form(R"re(return \{"([^"]*)", "([^"]*)"\};)re");
    std::smatch m;
    const std::string text = pkgt::readFile(out());
    if (!std::regex_search(text, m, form)) return {"(no stamp)", text};
    return {m[1], m[2]};
  }
  // A git checkout with one commit; returns that commit.
  std::string checkout(const fs::path& where) {
    fs::create_directories(where);
    const std::string git = "env HOME=" + pkgt::quote(dir_.path().string()) + " git -C " + pkgt::quote(where.string());
    EXPECT_EQ(pkgt::run(git + " init -q").status, 0);
    EXPECT_EQ(pkgt::run(git + " -c user.name=t -c user.email=t@example.org commit -q --allow-empty -m one").status, 0);
    auto head = pkgt::run(git + " rev-parse HEAD");
    return head.out.substr(0, head.out.find('\n'));
  }
  fs::path out() const { return dir_.path() / "build_stamp.cpp"; }
  const fs::path& dir() const { return dir_.path(); }

 private:
  pkgt::TempDir dir_;
};

TEST_F(BuildStampScript, NamesTheCommitOnlyAtTheTopOfACheckout) {
  if (!pkgt::have("git")) GTEST_SKIP() << "git is not installed";
  const std::string commit = checkout(dir() / "tree");
  ASSERT_TRUE(std::regex_match(commit, std::regex("[0-9a-f]{40,64}"))) << commit;
  fs::create_directories(dir() / "tree/inner");
  fs::create_directories(dir() / "plain");
  struct Case {
    fs::path source;
    std::string commit;
  } cases[] = {
      {dir() / "tree", commit},
      // A source folder inside some other checkout is not that checkout's commit.
      {dir() / "tree/inner", "unknown"},
      {dir() / "plain", "unknown"},
  };
  for (const auto& c : cases) {
    auto r = stamp(c.source, "SOURCE_DATE_EPOCH=0");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read().commit, c.commit) << c.source;
  }
}

TEST_F(BuildStampScript, TheTimeFollowsSourceDateEpoch) {
  struct Case {
    std::string env;
    std::string epoch;  // as configured
    std::string date;
  } cases[] = {
      {"SOURCE_DATE_EPOCH=86400", "", "1970-01-02T00:00:00Z"},
      {"", "1700000000", "2023-11-14T22:13:20Z"},
      // The build's environment wins over the value configured.
      {"SOURCE_DATE_EPOCH=0", "1700000000", "1970-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    auto r = stamp(dir(), c.env, c.epoch);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read().date, c.date) << c.env << " " << c.epoch;
  }
  // Without it, the time of the run.
  fs::remove(out());
  ASSERT_EQ(stamp(dir()).status, 0);
  EXPECT_TRUE(std::regex_match(read().date, std::regex(R"(20\d\d-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << read().date;
}

TEST_F(BuildStampScript, AnUnchangedStampLeavesTheFileAloneAndANewCommitRewritesIt) {
  if (!pkgt::have("git")) GTEST_SKIP() << "git is not installed";
  const fs::path tree = dir() / "tree";
  const std::string first = checkout(tree);
  ASSERT_EQ(stamp(tree).status, 0);
  const StampRead before = read();
  ASSERT_EQ(before.commit, first);
  // Backdated, so a rewrite shows even within the same second.
  const auto old = fs::last_write_time(out()) - std::chrono::hours(1);
  fs::last_write_time(out(), old);

  ASSERT_EQ(stamp(tree).status, 0);
  EXPECT_EQ(fs::last_write_time(out()), old) << "rewritten with nothing changed: the program would link again";
  EXPECT_EQ(read().date, before.date);

  const std::string git = "env HOME=" + pkgt::quote(dir().string()) + " git -C " + pkgt::quote(tree.string());
  ASSERT_EQ(pkgt::run(git + " -c user.name=t -c user.email=t@example.org commit -q --allow-empty -m two").status, 0);
  ASSERT_EQ(stamp(tree).status, 0);
  EXPECT_NE(fs::last_write_time(out()), old);
  EXPECT_NE(read().commit, first);
  EXPECT_EQ(read().commit + "\n", pkgt::run(git + " rev-parse HEAD").out);
}

}  // namespace
