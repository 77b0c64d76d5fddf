/*
 * Generates the bash, zsh and fish completion scripts from the English command metadata and runs
 * them in the real shells, comparing what they offer with exact expected text. Each test writes
 * the generated script and a small driver into a temporary folder, then starts the shell with an
 * emptied environment, so the user's own setup plays no part. The driver sets up a typed command
 * line and prints the candidates. Where names come from the plugin, a fake one on PATH logs its
 * arguments, so both the answer and the question are checked. A test is skipped when its shell is
 * not installed.
 */
#include <gtest/gtest.h>

#include "helpers.hpp"
#include "containers-plugin/core/complete_names.hpp"
#include "packaging/docs.hpp"

namespace {

using namespace packaging_test;

// Completes the words in a real bash the way readline would: COMP_WORDS and
// COMP_CWORD set, the registered function called, the candidates sorted.
// Where readline would fall back to file names (no candidates, and "-o
// default" registered or asked for with compopt), "<files>" is printed.
class BashCompletion : public ::testing::Test {
 protected:
  // GTEST_SKIP returns from SetUp at once and gtest then leaves out the test body, so nothing runs
  // with script_ and driver_ still empty.
  void SetUp() override {
    if (!have("bash")) GTEST_SKIP() << "bash is not installed";
    script_ = dir_.path() / "kestrix-vc";
    // The empty second argument stands where BashNameCompletion passes vc::NameTakingCommands(),
    // so with this script no command asks the plugin for names.
    writeFile(script_, vc::docs::BashCompletion(englishMetadata(), {}, tableAddedOptions(), tableFileWords()));
    driver_ = dir_.path() / "driver.bash";
    // The real compopt fails outside a running completion, so the driver replaces it with a
    // function that notes each -o option in _asked_options. The function to call is read from
    // "complete -p", which makes the tests follow whatever is registered at that moment. Each
    // candidate is printed with a blank after it, so one match gives "vc \n" and no match gives
    // "\n". Sorting in the C locale keeps the order the same on all machines and puts --json
    // before -q.
    writeFile(driver_, R"(
compopt() {
  while (( $# )); do
    [[ $1 == -o ]] && { _asked_options+=" $2"; shift; }
    shift
  done
}
complete_words() {
  local registered fn
  registered=$(complete -p kestrix) || { echo "no completion for kestrix"; return 1; }
  [[ $registered =~ -F[[:space:]]+([^[:space:]]+) ]] || { echo "no function in: $registered"; return 1; }
  fn=${BASH_REMATCH[1]}
  COMP_WORDS=("$@")
  COMP_CWORD=$(( $# - 1 ))
  COMP_LINE="$*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _asked_options=
  "$fn" kestrix "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
  if (( ${#COMPREPLY[@]} )); then
    printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | tr '\n' ' '
  elif [[ $registered == *"-o default "* || " $_asked_options " == *" default "* ]]; then
    printf '<files> '
  fi
  echo
}
)");
  }

  // `setup` runs before the completion file is sourced, `body` after.
  std::string bash(const std::string& setup, const std::string& body) {
    // The order matters: the driver comes first, then the host's setup, then the completion file,
    // which can so find a completion registered before it. --norc and --noprofile keep startup
    // files from registering one of their own. The paths are quoted twice, once for the inner bash
    // and once for the shell that starts it.
    auto r = run("env -i HOME=" + quote(dir_.path().string()) + " PATH=/usr/bin:/bin bash --norc --noprofile -c " +
                 quote(". " + quote(driver_.string()) + "\n" + setup + "\n. " + quote(script_.string()) + "\n" + body));
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and does not
    // compile in a function that returns a string. The output is still returned, so the caller's
    // comparison fails as well and shows it.
    EXPECT_EQ(r.status, 0) << r.out;
    return r.out;
  }

  // Both paths below lie inside this folder, which is also the HOME of the shells started.
  TempDir dir_;
  fs::path script_, driver_;
};

// Runs without plugin names, so an empty result such as the one for "group-inspect -" comes from
// the tables alone. The words are given as bash would split them: "--env-file=" typed at the
// prompt arrives as the separate words "--env-file" and "=", followed by an empty one.
TEST_F(BashCompletion, CommandsThenOptions) {
  struct Case {
    const char* words;  // as typed; a trailing blank starts an empty word
    // Exactly what the driver prints: "\n" means no candidates and no file names either, while
    // "<files> \n" means readline would offer files.
    const char* candidates;
  };
  const Case cases[] = {
      {"kestrix v", "vc \n"},
      {"kestrix vc group-c", "group-create \n"},
      {"kestrix vc ip", "ip-bind ip-release ip-request ip-unbind ips \n"},
      {"kestrix vc volume-fs-", "volume-fs-create volume-fs-flavors volume-fs-inspect volume-fs-remove \n"},
      {"kestrix vc group-create --n", "--name \n"},
      {"kestrix vc route-map -", "--domain --hostname -d -n \n"},
      {"kestrix vc group-remove web --f", "--force \n"},
      {"kestrix vc build --", "--no-cache --pull --quiet --tag \n"},
      {"kestrix vc group-inspect -", "\n"},
      {"kestrix vc groups ", "\n"},
      // Our options, which the usage texts leave out, are offered beside the described ones.
      {"kestrix vc groups -", "--json -q \n"},
      {"kestrix vc volumes -", "--json -table \n"},
      {"kestrix vc wait-status web --t", "--timeout \n"},
      {"kestrix vc help group-i", "group-inspect group-instances \n"},
      {"kestrix vc help groups ", "\n"},
      {"kestrix vc nosuch -", "\n"},
      // Files only where a word is one: never for our words that are not.
      {"kestrix vc groups x", "\n"},
      {"kestrix vc group-create --name web ", "\n"},
      {"kestrix vc group-create --env-file ", "<files> \n"},
      {"kestrix vc group create -env-file ", "<files> \n"},
      {"kestrix vc group-create --env-file = ", "<files> \n"},
      {"kestrix vc group-create --env-file x ", "\n"},
      {"kestrix vc build ", "<files> \n"},
      {"kestrix vc cp web:/a ", "<files> \n"},
  };
  for (const auto& c : cases) {
    std::string words = c.words;
    std::string args;
    std::string word;
    // Splits at single blanks. "kestrix vc groups " becomes kestrix, vc, groups and an empty word,
    // because the text after the last blank is added even when there is none. Quoting keeps that
    // empty word as an argument of its own; without it bash would drop it and the driver would
    // complete "groups" instead.
    for (char ch : words) {
      if (ch == ' ') {
        args += " " + quote(word);
        word.clear();
      } else {
        word += ch;
      }
    }
    args += " " + quote(word);
    // Each case starts a new bash, so nothing a completion remembers can reach the next case.
    EXPECT_EQ(bash("", "complete_words" + args), c.candidates) << c.words;
  }
}

// Completes an empty word after vc, which has to bring up the whole catalogue in a single answer.
TEST_F(BashCompletion, EveryCatalogueCommandIsOffered) {
  std::string all = bash("", "complete_words kestrix vc ''");
  for (const auto& c : englishMetadata().Commands) {
    if (c.Name == "*") {
      // The "*" entry is no word to type. The blanks on both sides look for it as a candidate of
      // its own.
      EXPECT_EQ(all.find(" * "), std::string::npos);
    } else {
      // The blank is the one the driver prints after each candidate, so a name that is merely the
      // start of a longer one does not count as found.
      EXPECT_NE(all.find(c.Name + " "), std::string::npos) << c.Name;
    }
  }
}

// The host's function is registered before the file is sourced. Afterwards the registration names
// _kestrix_vc_dispatch, which still hands words other than vc to _host. At the first word both
// sources are merged: "lo" matches login and logout, while an empty word gives those two and vc.
TEST_F(BashCompletion, OtherWordsGoToACompletionTheHostSetUpBefore) {
  std::string out = bash("_host() { COMPREPLY=($(compgen -W 'login logout' -- \"$2\")); }\ncomplete -F _host kestrix",
                         "complete_words kestrix lo\n"
                         "complete_words kestrix ''\n"
                         "complete_words kestrix vc grou\n"
                         "complete -p kestrix");
  EXPECT_EQ(out,
            "login logout \n"
            "login logout vc \n"
            "group-create group-inspect group-instances group-remove group-update groups \n"
            "complete -F _kestrix_vc_dispatch kestrix\n");
}

// The first call must fall back to files and the second must not, although both go through the
// same registration. So "-o default" cannot stay on the registration, where the driver would see
// it for both calls; it has to be asked for with compopt while the host's words are completed.
TEST_F(BashCompletion, TheHostsWordsKeepTheReadlineOptionsItAskedFor) {
  std::string out =
      bash("_host() { COMPREPLY=($(compgen -W 'login' -- \"$2\")); }\ncomplete -o default -F _host kestrix",
           "complete_words kestrix nothing-matches\n"
           "complete_words kestrix vc group-inspect ''");
  EXPECT_EQ(out, "<files> \n\n");
}

// Here nothing is registered beforehand; calling the loader is what defines _host2 and registers
// it for kestrix. That registration replaces the one in place, so the third command checks that
// the dispatch function is back as the registered one, and the last that the vc words still work
// after it.
TEST_F(BashCompletion, AHostCompletionLoadedOnDemandIsChainedAndThisOneKept) {
  // bash-completion's on-demand loader, as far as this file uses it.
  std::string out = bash(
      "__load_completion() {\n"
      "  [[ $1 == kestrix ]] || return 1\n"
      "  _host2() { COMPREPLY=($(compgen -W 'api apps' -- \"$2\")); }\n"
      "  complete -F _host2 kestrix\n"
      "}",
      "complete_words kestrix a\n"
      "complete_words kestrix ''\n"
      "complete -p kestrix\n"
      "complete_words kestrix vc ips -");
  EXPECT_EQ(out,
            "api apps \n"
            "api apps vc \n"
            "complete -F _kestrix_vc_dispatch kestrix\n"
            "--json -q \n");
}

// The names of the service come from the plugin found on PATH; a stand-in
// for it records the words it was given and answers fixed lines.
class BashNameCompletion : public BashCompletion {
 protected:
  // Replaces the script the base wrote with one that knows which commands take names, and keeps
  // the base's driver. The added options are left empty here, so they are not offered in these
  // tests.
  void SetUp() override {
    BashCompletion::SetUp();
    // A skip in the base's SetUp returns from that function alone. Without this check the code
    // below would go on and write to an empty path.
    if (IsSkipped()) return;
    writeFile(script_, vc::docs::BashCompletion(englishMetadata(), vc::NameTakingCommands(), {}, tableFileWords()));
    bin_ = dir_.path() / "bin";
    fs::create_directory(bin_);
    // The fake plugin adds one line per call, each argument followed by '|', so an empty last word
    // shows as "||". It logs before it looks for the "silent" file, so a call that gives no names
    // is still seen. "two words" is among its names to show that they are split at line ends and
    // not at blanks.
    log_ = dir_.path() / "asked";
    // After "--volume=" the plugin's names begin with the option's word, as it prints them.
    writeFile(bin_ / "vorlan-containers",
              "#!/bin/sh\nprintf '%s|' \"$@\" >> " + quote(log_.string()) + "\necho >> " + quote(log_.string()) +
                  "\nfor w in \"$@\"; do last=$w; done\ncase $last in -*=*) p=${last%%=*}=;; *) p=;; esac\n"
                  "[ -f " +
                  quote((dir_.path() / "silent").string()) +
                  " ] && exit 0\n"
                  "printf '%s\\n' \"${p}web\" \"${p}worker\" \"${p}two words\"\n");
    // The shell finds the plugin on PATH only when the file is executable.
    fs::permissions(bin_ / "vorlan-containers", fs::perms::owner_all);
  }
  // Completes with the stand-in on PATH (or without it) and returns the
  // candidates, then what the plugin was asked, one line a call.
  std::pair<std::string, std::string> complete(const std::string& words, bool withPlugin = true) {
    // The log of an earlier call has to go, or its lines would count for this one. On the first
    // call there is none, and the error code keeps remove from throwing over it.
    std::error_code ec;
    fs::remove(log_, ec);
    // This line runs after the completion file was sourced, so the plugin must be looked up when a
    // word is completed and not when the file is loaded. "true" fills the place when PATH is to
    // stay as it is.
    const std::string path = withPlugin ? "PATH=" + quote(bin_.string()) + ":\"$PATH\"" : "true";
    std::string args;
    std::string word;
    for (char ch : words) {
      if (ch == ' ') {
        args += " " + quote(word);
        word.clear();
      } else {
        word += ch;
      }
    }
    args += " " + quote(word);
    std::string out = bash("", path + "\ncomplete_words" + args);
    // When the plugin was not started there is no log, and the tests count on an empty string for
    // it.
    return {out, readFile(log_)};
  }

  fs::path bin_, log_;
};

// The fake plugin ignores the prefix and the script passes its names on unfiltered, which is why
// "w" also brings "two words". For "--volume = d" the pieces are joined to "--volume=d" for the
// plugin, which answers "--volume=web"; the candidate is then just "web", since readline replaces
// no more than the piece after the "=". An empty log proves that options and command words are
// completed without starting a process.
TEST_F(BashNameCompletion, NamesFromThePluginForCommandsThatTakeThem) {
  struct Case {
    const char* words;
    const char* candidates;
    const char* asked;  // the plugin's words, '|' after each; empty: not started
  } cases[] = {
      {"kestrix vc group-inspect w", "two words web worker \n", "__complete|group-inspect|w|\n"},
      {"kestrix vc group inspect ", "two words web worker \n", "__complete|group|inspect||\n"},
      {"kestrix vc group-remove web ", "two words web worker \n", "__complete|group-remove|web||\n"},
      {"kestrix vc volume fs-remove x", "two words web worker \n", "__complete|volume|fs-remove|x|\n"},
      {"kestrix vc group-create --volume ", "two words web worker \n", "__complete|group-create|--volume||\n"},
      {"kestrix vc ip-release 10", "two words web worker \n", "__complete|ip-release|10|\n"},
      // bash splits at = and :; the plugin gets the word as typed, readline the piece after.
      {"kestrix vc group-create --volume = d", "two words web worker \n", "__complete|group-create|--volume=d|\n"},
      {"kestrix vc group-create -v = ", "two words web worker \n", "__complete|group-create|-v=|\n"},
      {"kestrix vc ip-release fe80 :: 1", "two words web worker \n", "__complete|ip-release|fe80::1|\n"},
      // Options, second words and commands that take no names ask nothing.
      {"kestrix vc group create --n", "--name \n", ""},
      {"kestrix vc group-update --d", "--desired \n", ""},
      {"kestrix vc group ", "create inspect instances remove update \n", ""},
      {"kestrix vc volume fs-", "fs-create fs-flavors fs-inspect fs-remove \n", ""},
      {"kestrix vc groups ", "\n", ""},
      {"kestrix vc ps ", "\n", ""},
      {"kestrix vc group-in", "group-inspect group-instances \n", ""},
  };
  for (const auto& c : cases) {
    auto [candidates, asked] = complete(c.words);
    EXPECT_EQ(candidates, c.candidates) << c.words;
    EXPECT_EQ(asked, c.asked) << c.words;
  }
}

// The "silent" file makes the plugin answer nothing. The log must still not be empty, or the
// missing candidates could simply mean that it was never asked.
TEST_F(BashNameCompletion, NoNamesFromThePluginOffersNothingNotFiles) {
  writeFile(dir_.path() / "silent", "");
  for (const char* words : {"kestrix vc group-inspect w", "kestrix vc group-create --volume ", "kestrix vc ip-bind "}) {
    auto [candidates, asked] = complete(words);
    EXPECT_EQ(candidates, "\n") << words;
    EXPECT_NE(asked, "") << words;
  }
}

// PATH holds just /usr/bin and /bin here, and the test counts on no vorlan-containers being in
// them.
TEST_F(BashNameCompletion, WithoutThePluginOnPathNothingIsAskedOrOffered) {
  auto [candidates, asked] = complete("kestrix vc group-inspect w", /*withPlugin=*/false);
  EXPECT_EQ(candidates, "\n");
  EXPECT_EQ(asked, "");
  // The rest works as before.
  EXPECT_EQ(complete("kestrix vc group create --n", false).first, "--name \n");
}

}  // namespace

namespace {

// zsh's completion system is not started here: compadd, _describe and
// _files are stand-ins that print what the completion function offers
// (zsh itself filters by the typed prefix).
TEST(ZshCompletion, CommandsThenOptionsAndFilesWhereAWordIsOne) {
  if (!have("zsh")) GTEST_SKIP() << "zsh is not installed";
  TempDir dir;
  // The file has the name of the function, because autoload looks in fpath for a file called like
  // the function it loads.
  writeFile(dir.path() / "_kestrix-vc",
            vc::docs::ZshCompletion(englishMetadata(), {}, tableAddedOptions(), tableFileWords()));
  // The function t sets words, CURRENT and PREFIX as local variables, which the function it calls
  // can see. zsh counts from 1, so CURRENT=$# points at the last word. The fourth argument of
  // _describe is the name of an array; its size and its first and last entries are printed, each
  // cut at the colon.
  writeFile(dir.path() / "driver.zsh", R"(
compadd() { [[ $1 == -- ]] && shift; print -r -- "compadd: $*"; }
_describe() { local -a list; list=(${(P)4}); print -r -- "describe: ${#list} ${list[1]%%:*} ${list[-1]%%:*}"; }
_files() { print -r -- "files"; }
compset() { print -r -- "compset: $*"; }
fpath=()" + dir.path().string() + R"( $fpath)
autoload -Uz _kestrix-vc
t() { local -a words; words=("$@"); local CURRENT=$#; local PREFIX=${words[-1]}; _kestrix-vc; }
t kestrix vc gr
t kestrix vc route-map -
t kestrix vc help gr
t kestrix vc groups x
t kestrix v
t kestrix vc wait-status web -
t kestrix vc group-create --env-file ''
t kestrix vc group create -env-file ''
t kestrix vc group-create --env-file=./x
t kestrix vc group-create --name ''
t kestrix vc build x
print -r -- end
)");
  // -f leaves out the user's startup files, so no other completion functions are defined.
  auto r = run("env -i HOME=" + quote(dir.path().string()) + " PATH=/usr/bin:/bin zsh -f " +
               quote((dir.path() / "driver.zsh").string()));
  EXPECT_EQ(r.status, 0) << r.out;
  // Eleven calls give ten lines before "end": "groups x" and the value of --name print nothing,
  // and --env-file=./x prints two, since compset first takes off the part up to "=". The list has
  // all 59 entries although "gr" was typed, as the filtering is left to zsh. "end" shows that the
  // driver ran to its last line.
  EXPECT_EQ(r.out,
            "describe: 59 attach help\n"
            "compadd: --hostname -n --domain -d\n"
            "describe: 59 attach help\n"
            "compadd: vc\n"
            "compadd: --timeout\n"
            "files\n"
            "files\n"
            "compset: -P *=\n"
            "files\n"
            "files\n"
            "end\n");
}

}  // namespace

namespace {

// The last call is made after path was reset to the system folders, so it checks in the same shell
// that names stop once the plugin is gone.
TEST(ZshCompletion, NamesFromThePluginOnPathAndTwoWordForms) {
  if (!have("zsh")) GTEST_SKIP() << "zsh is not installed";
  TempDir dir;
  writeFile(dir.path() / "_kestrix-vc",
            vc::docs::ZshCompletion(englishMetadata(), vc::NameTakingCommands(), {}, tableFileWords()));
  fs::create_directory(dir.path() / "bin");
  const fs::path log = dir.path() / "asked";
  // This plugin prints plain names even for "--volume=w", without the option's word in front.
  writeFile(dir.path() / "bin" / "vorlan-containers", "#!/bin/sh\nprintf '%s|' \"$@\" >> " + quote(log.string()) +
                                                          "\necho >> " + quote(log.string()) +
                                                          "\nprintf 'web\\nworker\\n'\n");
  fs::permissions(dir.path() / "bin" / "vorlan-containers", fs::perms::owner_all);
  writeFile(dir.path() / "driver.zsh", R"(
compadd() { [[ $1 == -- ]] && shift; print -r -- "compadd: $*"; }
_describe() { local -a list; list=(${(P)4}); print -r -- "describe: ${#list} ${list[1]%%:*} ${list[-1]%%:*}"; }
_files() { print -r -- "files"; }
compset() { print -r -- "compset: $*"; }
fpath=()" + dir.path().string() + R"( $fpath)
autoload -Uz _kestrix-vc
t() { local -a words; words=("$@"); local CURRENT=$#; local PREFIX=${words[-1]}; _kestrix-vc; }
t kestrix vc group-inspect w
t kestrix vc group inspect ''
t kestrix vc group ''
t kestrix vc group create --n
t kestrix vc groups x
t kestrix vc group-create --volume=w
path=(/usr/bin /bin)
t kestrix vc group-inspect w
print -r -- end
)");
  auto r = run("env -i HOME=" + quote(dir.path().string()) + " PATH=" + quote((dir.path() / "bin").string()) +
               ":/usr/bin:/bin zsh -f " + quote((dir.path() / "driver.zsh").string()));
  EXPECT_EQ(r.status, 0) << r.out;
  // "groups x" and the call without the plugin print nothing, so they leave no line here. Unlike
  // --env-file=, --volume= gives no compset line: the word goes to the plugin whole.
  EXPECT_EQ(r.out,
            "compadd: web worker\n"
            "compadd: web worker\n"
            "describe: 5 inspect remove\n"
            "compadd: --name --memory -m -n --hostname -d --domain --env -e --env-file --publish -p -P --volume -v "
            "--min --max --desired --anti --bind\n"
            "compadd: web worker\n"
            "end\n");
  // Three of the seven calls reach the plugin; completing the second word of "group" or an option
  // does not.
  EXPECT_EQ(readFile(log),
            "__complete|group-inspect|w|\n__complete|group|inspect||\n__complete|group-create|--volume=w|\n");
}

}  // namespace

namespace {

// fish completes a whole command line itself (complete -C), so the file is
// tried as fish reads it, file fallback included, in a folder that holds
// files a guess would offer.
TEST(FishCompletion, CommandsOptionsNamesAndFilesOnlyWhereAWordIsOne) {
  if (!have("fish")) GTEST_SKIP() << "fish is not installed (scripts/install-deps installs it)";
  TempDir dir;
  writeFile(dir.path() / "kestrix-vc.fish", vc::docs::FishCompletion(englishMetadata(), vc::NameTakingCommands(),
                                                                     tableAddedOptions(), tableFileWords()));
  fs::create_directories(dir.path() / "bin");
  fs::create_directories(dir.path() / "work");
  writeFile(dir.path() / "work" / "wallet.key", "");
  writeFile(dir.path() / "work" / "app.env", "");
  const fs::path log = dir.path() / "asked";
  // Names begin with the option's word after "--volume=", as the plugin prints them; none once "silent" exists.
  writeFile(dir.path() / "bin" / "vorlan-containers",
            "#!/bin/sh\nprintf '%s|' \"$@\" >> " + quote(log.string()) + "\necho >> " + quote(log.string()) +
                "\n[ -f " + quote((dir.path() / "silent").string()) +
                " ] && exit 0\nfor w in \"$@\"; do last=$w; done\ncase $last in -*=*) p=${last%%=*}=;; *) p=;; esac\n"
                "printf '%s\\n' \"${p}web\" \"${p}worker\"\n");
  fs::permissions(dir.path() / "bin" / "vorlan-containers", fs::perms::owner_all);
  // complete -C prints each candidate with a tab and its description, so the part from the tab on
  // is cut before sorting. echo prints a line even for no candidates, which keeps one line per
  // call. "touch ../silent" works from the work folder and creates the very file the plugin looks
  // for.
  writeFile(dir.path() / "driver.fish", "cd " + quote((dir.path() / "work").string()) + "\nsource " +
                                            quote((dir.path() / "kestrix-vc.fish").string()) + R"(
function t
    echo (complete -C"$argv[1]" | string replace -r '\t.*' '' | sort | string join ' ')
end
t 'kestrix v'
t 'kestrix vc group-i'
t 'kestrix vc group '
t 'kestrix vc group create --n'
t 'kestrix vc wait-status web --t'
t 'kestrix vc group-inspect w'
t 'kestrix vc group inspect '
t 'kestrix vc group-create --volume=w'
t 'kestrix vc group-create --name web -v '
t 'kestrix vc groups '
t 'kestrix vc group-create --env-file '
t 'kestrix vc build '
touch ../silent
t 'kestrix vc group-inspect '
t 'kestrix vc ip-release '
)");
  // HOME is the temporary folder and --no-config skips the user's configuration.
  auto r = run("env -i HOME=" + quote(dir.path().string()) + " PATH=" + quote((dir.path() / "bin").string()) +
               ":/usr/bin:/bin fish --no-config " + quote((dir.path() / "driver.fish").string()));
  EXPECT_EQ(r.status, 0) << r.out;
  // fish replaces the whole word, so unlike in bash the candidates keep "--volume=" in front. The
  // line for "groups " is empty although the folder holds two files, which shows that the fallback
  // to files is off there. The last two are empty because the plugin has gone silent.
  EXPECT_EQ(r.out,
            "vc\n"
            "group-inspect group-instances\n"
            "create inspect instances remove update\n"
            "--name\n"
            "--timeout\n"
            "web worker\n"
            "web worker\n"
            "--volume=web --volume=worker\n"
            "web worker\n"
            "\n"
            "app.env wallet.key\n"
            "app.env wallet.key\n"
            "\n"
            "\n");
  // The words before the one being completed are passed too, as in "--name|web|-v||". The last two
  // lines show that the plugin was asked even when it had nothing to offer.
  EXPECT_EQ(readFile(log),
            "__complete|group-inspect|w|\n"
            "__complete|group|inspect||\n"
            "__complete|group-create|--volume=w|\n"
            "__complete|group-create|--name|web|-v||\n"
            "__complete|group-inspect||\n"
            "__complete|ip-release||\n");
}

}  // namespace
