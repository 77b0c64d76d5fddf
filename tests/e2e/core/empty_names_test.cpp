// A typed word that becomes part of a service address may not be empty: an
// empty one would address the whole collection ("DELETE /v3/volumes/"), so
// the command ends with FAILED, names the word and sends nothing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "e2e/support/sandbox_home.hpp"

namespace {

// Each row pairs the words typed with the one placeholder the message has to name.
struct Case {
  std::vector<std::string> words;
  std::string role;  // the usage placeholder the message names
};

// Where a command takes several words, a row leaves each place empty in turn, so the message must
// name the right one: an empty second word of volume-create is FILESYSTEM_NAME, not VOLUME_NAME.
// Rows with good words around the empty one, such as group-remove a '' b, hold the command to
// checking the whole list before its first request.
const std::vector<Case> kCases = {
    {{"group-inspect", ""}, "GROUP_NAME"},
    {{"group-instances", ""}, "GROUP_NAME"},
    {{"group-remove", ""}, "GROUP_NAME"},
    {{"group-remove", "-f", ""}, "GROUP_NAME"},
    {{"group-remove", "a", "", "b"}, "GROUP_NAME"},
    {{"group-update", "--desired", "2", ""}, "GROUP_NAME"},
    {{"service-bind", "", "db"}, "GROUP_NAME"},
    {{"service-bind", "web", ""}, "SERVICE_NAME"},
    {{"service-unbind", "", "db"}, "GROUP_NAME"},
    {{"service-unbind", "web", ""}, "SERVICE_NAME"},
    {{"route-map", "-n", "h1", "-d", "d1", ""}, "GROUP_NAME"},
    {{"route-unmap", "-n", "", ""}, "GROUP_NAME"},
    {{"volume-inspect", ""}, "VOLUME_NAME"},
    {{"volume-create", ""}, "VOLUME_NAME"},
    {{"volume-create", "vol", ""}, "FILESYSTEM_NAME"},
    {{"volume-remove", ""}, "VOLUME_NAME"},
    {{"volume-space-add", "", "s1"}, "VOLUME_NAME"},
    {{"volume-space-add", "vol", ""}, "SPACE_NAME"},
    {{"volume-space-remove", "", "s1"}, "VOLUME_NAME"},
    {{"volume-space-remove", "vol", ""}, "SPACE_NAME"},
    {{"volume-fs-inspect", ""}, "FILESYSTEM_NAME"},
    {{"volume-fs-create", "", "20", "4"}, "FILESYSTEM_NAME"},
    {{"volume-fs-remove", ""}, "FILESYSTEM_NAME"},
    {{"ip-release", ""}, "IP_ADDRESS"},
    {{"ip-release", "1.2.3.4", "", "5.6.7.8"}, "IP_ADDRESS"},
    {{"ip-bind", "", "c-1"}, "IP_ADDRESS"},
    {{"ip-bind", "1.2.3.4", ""}, "CONTAINER_INSTANCE_ID"},
    {{"ip-unbind", "1.2.3.4", ""}, "CONTAINER_INSTANCE_ID"},
    {{"namespace-set", ""}, "NAMESPACE"},
    {{"wait-status", ""}, "NAME"},
    {{"reprovision", "", "-f"}, "TARGET_CLOUD_ID"},
    {{"reprovision", "-f", ""}, "TARGET_CLOUD_ID"},
};

// Joins the words for the failure trace and shows an empty one as '', so {"group-remove", "a", "",
// "b"} reads group-remove a '' b.
std::string shownWords(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) out += (out.empty() ? "" : " ") + (w.empty() ? std::string("''") : w);
  return out;
}

class EmptyNames : public ::testing::Test {
 protected:
  void SetUp() override { sb = e2e::startSandbox(home, /*devMode=*/true); }
  // VC_DEV is set last, so it overrides a value the caller passes; everything else in env goes
  // through unchanged.
  e2e::RunResult run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {}) {
    auto all = env;
    all["VC_DEV"] = "true";
    return home.run(args, all);
  }

  e2e::TempHome home;
  std::unique_ptr<vcsandbox::Sandbox> sb;
};

TEST_F(EmptyNames, EndWithFailedAndSendNothing) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(shownWords(c.words));
    // One sandbox serves the whole table, so a request left over from an earlier row would
    // otherwise fail this one.
    sb->clearRequests();
    auto r = run(c.words);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.out, "FAILED\nThe " + c.role + " may not be empty.\n\n");
    // The streamed part is evaluated only when the check fails, so requests()[0] is not read from
    // an empty list.
    EXPECT_TRUE(sb->requests().empty()) << sb->requests()[0].target;
  }
}

// The placeholder stays VOLUME_NAME in German; only the sentence around it changes.
TEST_F(EmptyNames, MessageIsTranslated) {
  auto r = run({"volume-remove", ""}, {{"LANG", "de_DE.UTF-8"}});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.out, "FAILED\nVOLUME_NAME darf nicht leer sein.\n\n");
  EXPECT_TRUE(sb->requests().empty());
}

// Group creation names the option that takes the group's name.
TEST_F(EmptyNames, GroupCreateWithAnEmptyName) {
  // The empty word is the value of --name here, so the expected text points to the option instead
  // of a placeholder.
  auto r = run({"group-create", "--name", "", "hello"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.out, "FAILED\nSpecify a name for your group by using the '--name' option and try again.\n\n");
  EXPECT_TRUE(sb->requests().empty());
}

}  // namespace
