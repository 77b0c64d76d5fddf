// The completion scripts the build wrote, in the shells that are installed,
// with the built executable on PATH against the stand-in service: names
// where the service has them, and never a file in their place.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "e2e/support/sandbox_home.hpp"

namespace {

namespace fs = std::filesystem;

bool haveShell(const std::string& shell) {
  for (const char* dir : {"/usr/bin", "/bin"})
    if (::access((std::string(dir) + "/" + shell).c_str(), X_OK) == 0) return true;
  return false;
}

// VC_COMPLETION_DIR may name other scripts to try with the executable.
fs::path scriptDir() {
  const char* dir = std::getenv("VC_COMPLETION_DIR");
  return dir != nullptr && *dir != '\0' ? fs::path(dir) : fs::path(VC_BUILD_DIR) / "packaging";
}

class CompleteInShell : public ::testing::Test {
 public:
  void SetUp() override {
    sb = e2e::startSandbox(home, /*devMode=*/true);
    sb->addGroup("web");
    sb->addGroup("worker");
    sb->addGroup("db");
    sb->addVolume("logs");
    // What a guess at file names would offer.
    home.writeFile("work/wallet.key", "");
    home.writeFile("work/web.env", "");
  }
  // Runs a script in the shell, from the folder that holds the files, with
  // the executable under test first on PATH.
  e2e::RunResult shell(const std::string& program, const std::vector<std::string>& args) {
    auto env = home.env({{"VC_DEV", "true"}, {"PATH", e2e::binDir() + ":/usr/bin:/bin"}});
    return e2e::runProcess(program, args, env);
  }

  e2e::TempHome home;
  std::unique_ptr<vcsandbox::Sandbox> sb;
};

// readline's part is played by the driver: it calls the registered function
// and shows "<files>" where readline would fall back to file names.
const char* kBashDriver = R"sh(
compopt() {
  while (( $# )); do
    [[ $1 == -o ]] && { asked+=" $2"; shift; }
    shift
  done
}
t() {
  local registered fn
  registered=$(complete -p kestrix) || return 1
  [[ $registered =~ -F[[:space:]]+([^[:space:]]+) ]] || return 1
  fn=${BASH_REMATCH[1]}
  COMP_WORDS=("$@"); COMP_CWORD=$(( $# - 1 )); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
  COMPREPLY=(); asked=
  "$fn" kestrix "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
  if (( ${#COMPREPLY[@]} )); then
    printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | tr '\n' ' '
  elif [[ $registered == *"-o default "* || " $asked " == *" default "* ]]; then
    printf '<files: %s> ' "$(compgen -f -- "${COMP_WORDS[COMP_CWORD]}" | LC_ALL=C sort | tr '\n' ' ')"
  fi
  echo
}
)sh";

TEST_F(CompleteInShell, BashOffersTheServicesNamesAndNeverFilesInTheirPlace) {
  if (!haveShell("bash")) GTEST_SKIP() << "bash is not installed";
  const std::string script = (scriptDir() / "kestrix-vc.bash").string();
  ASSERT_TRUE(fs::exists(script)) << script;
  const std::string body = std::string(kBashDriver) + "cd \"$HOME/work\"\n. '" + script + "'\n" +
                           "t kestrix vc group-inspect w\n"
                           "t kestrix vc group-create --volume = l\n"
                           "t kestrix vc group-create --env-file ''\n"
                           "t kestrix vc groups w\n";
  auto up = shell("/bin/bash", {"--norc", "--noprofile", "-c", body});
  EXPECT_EQ(up.status, 0) << up.err;
  EXPECT_EQ(up.out,
            "web worker \n"
            "logs \n"
            "<files: wallet.key web.env > \n"
            "\n");

  // No service to ask, and no names kept: nothing, not the files that begin with the word.
  sb.reset();
  fs::remove_all(home.path() / ".cache");
  auto down = shell("/bin/bash", {"--norc", "--noprofile", "-c",
                                  std::string(kBashDriver) + "cd \"$HOME/work\"\n. '" + script + "'\n" +
                                      "t kestrix vc group-inspect w\nt kestrix vc volume-inspect ''\n"});
  EXPECT_EQ(down.status, 0) << down.err;
  EXPECT_EQ(down.out, "\n\n");
}

TEST_F(CompleteInShell, FishOffersTheServicesNamesAndNeverFilesInTheirPlace) {
  if (!haveShell("fish")) GTEST_SKIP() << "fish is not installed (scripts/install-deps installs it)";
  const std::string script = (scriptDir() / "kestrix-vc.fish").string();
  ASSERT_TRUE(fs::exists(script)) << script;
  const std::string driver = "cd $HOME/work\nsource '" + script + R"fish('
function t
    echo (complete -C"$argv[1]" | string replace -r '\t.*' '' | sort | string join ' ')
end
)fish";
  auto up = shell("/usr/bin/fish", {"--no-config", "-c",
                                    driver + "t 'kestrix vc group-inspect w'\nt 'kestrix vc group-create -v=l'\n"
                                             "t 'kestrix vc group-create --env-file w'\n"});
  EXPECT_EQ(up.status, 0) << up.err;
  EXPECT_EQ(up.out,
            "web worker\n"
            "-v=logs\n"
            "wallet.key web.env\n");

  sb.reset();
  fs::remove_all(home.path() / ".cache");
  auto down = shell("/usr/bin/fish", {"--no-config", "-c", driver + "t 'kestrix vc group-inspect w'\n"});
  EXPECT_EQ(down.status, 0) << down.err;
  EXPECT_EQ(down.out, "\n");
}

TEST_F(CompleteInShell, ZshOffersTheServicesNames) {
  if (!haveShell("zsh")) GTEST_SKIP() << "zsh is not installed";
  const fs::path script = scriptDir() / "_kestrix-vc";
  ASSERT_TRUE(fs::exists(script)) << script;
  // The completion system is not started: compadd and _files print what they are given.
  const std::string driver =
      "compadd() { [[ $1 == -- ]] && shift; print -r -- \"compadd: $*\"; }\n"
      "_files() { print -r -- files; }\n"
      "fpath=('" +
      script.parent_path().string() +
      "' $fpath)\nautoload -Uz _kestrix-vc\n"
      "t() { local -a words; words=(\"$@\"); local CURRENT=$#; local PREFIX=${words[-1]}; "
      "_kestrix-vc; }\n"
      "cd ~/work\nt kestrix vc group-inspect w\nt kestrix vc group-create --volume=l\n"
      "print -r -- end\n";
  auto up = shell("/usr/bin/zsh", {"-f", "-c", driver});
  EXPECT_EQ(up.status, 0) << up.err;
  EXPECT_EQ(up.out, "compadd: web worker\ncompadd: --volume=logs\nend\n");
}

}  // namespace
