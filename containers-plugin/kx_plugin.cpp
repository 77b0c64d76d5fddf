// The dispatcher: pre-processes the words, answers help, checks the login,
// derives the service address and headers, and calls one handler. Every
// abort raised below ends here and becomes the exit status.
#include "containers-plugin/kx_plugin.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string_view>

#include "containers-plugin/i18n/i18n.hpp"
#include "containers-plugin/kx_catalogue.hpp"
#include "containers-plugin/kx_util.hpp"
#include "kestrix-cli-sdk/common/abort/abort.hpp"
#include "kestrix-cli-sdk/kestrix/terminal/ui.hpp"
#include "kestrix-cli-sdk/kestrix/trace/trace.hpp"

namespace vc {

// identify replaces the whole map after the login check and before a handler runs; a help run
// leaves it as it was.
std::map<std::string, std::string> header;

namespace {

using kestrix::terminal::CommandColor;
using kestrix::terminal::StdUI;

// The size must match the entries: with too few, the array would end in empty views, and those
// would match an empty first word such as the one split from "-x". "build" and "run" have their
// own branches in dispatch and are taken there before this list is asked.
constexpr std::array<std::string_view, 24> kDockerPassThrough = {
    "attach", "build", "cp",     "create", "exec", "images",  "inspect", "kill",
    "logs",   "pause", "port",   "ps",     "rename", "restart", "rm",    "rmi",
    "run",    "start", "stats",  "stop",   "top",  "unpause", "version", "wait"};

// Looked up last in dispatch, so a word that also gets a branch or a place in the list above would
// never reach the docker hint.
constexpr std::array<std::string_view, 17> kDockerOnly = {
    "daemon", "commit", "diff", "events", "export", "history", "import", "load", "login",
    "logout", "network", "pull", "push", "search", "save", "tag", "update"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, const std::string& word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

void notRegistered(const std::string& invalidCommand) {
  StdUI().Say(T("{{.Kestrix}}: '{{.InvalidCommand}}' is not a registered command. See '{{.HelpCommand}}'.\n",
                {{"Kestrix", "kestrix"},
                 {"InvalidCommand", invalidCommand},
                 {"HelpCommand", CommandColor("kestrix vc help")}}));
}

void dockerOnly(const std::string& typed) {
  StdUI().Say(T("{{.Kestrix}}: '{{.InvalidCommand}}' is not a registered command. \nUse 'docker "
                "{{.DockerCommand}}' instead, see 'docker {{.DockerCommand}} --help'\n",
                {{"Kestrix", "kestrix"}, {"InvalidCommand", typed}, {"DockerCommand", typed}}));
}

// "--privileged" alone or with "=value"; "--privileged-mode" is another flag.
void refusePrivileged(const Words& words, std::size_t from) {
  // Callers pass the position after the command's own words: 2 for "group create", 1 for "run".
  // From there each word is tested, whatever it belongs to, and "--privileged=false" is refused as
  // well.
  const std::string flag = "--privileged";
  for (std::size_t i = from; i < words.size(); ++i) {
    const std::string& w = words[i];
    // rfind with position 0 can match only at the start of the word, which makes it a prefix test.
    if (w == flag || w.rfind(flag + "=", 0) == 0) {
      StdUI().Warn(T("The '{{.Flag}}' flag is not supported by Vorlan Containers.", {{"Flag", flag}}));
      StdUI().Failed(T("Please reissue the command without making use of the '{{.Flag}}' flag.", {{"Flag", flag}}));
    }
  }
}

void closeTraceLogger() {
  // The local copy keeps the logger alive while it is closed. The cast gives null for a logger
  // that has nothing to close, and for no logger at all.
  auto logger = kestrix::trace::LoggerPtr();
  if (auto* closer = dynamic_cast<kestrix::trace::Closer*>(logger.get())) closer->Close();
}

// One command from typed words to handler call. It works on its own copy of the words, which run
// reshapes, but holds the plugin object and the host context by reference, so it must not outlive
// them. typed_ is set by run and the identity strings by identify; a handler may be called only
// after both.
class Dispatch {
 public:
  Dispatch(MultiCmd& cmd, kestrix::plugin::PluginContext& context, Words words)
      : cmd_(cmd), context_(context), words_(std::move(words)) {}

  void run();

 private:
  void help();
  void checkLogin();
  void identify();
  void dispatch();
  bool dispatchFamily(const std::string& family);

  // Word-count guards: the usage failure of the typed command when they fail.
  void atLeast(std::size_t n) const {
    // The count covers the whole split line, command words included: atLeast(4) for "group create"
    // asks for two words after "create".
    if (words_.size() < n) FailedWithUsage(cmd_.getUsageForCommand(typed_));
  }
  void exactly(std::size_t n) const {
    if (words_.size() != n) FailedWithUsage(cmd_.getUsageForCommand(typed_));
  }
  // Drops the family word only, so the handler gets its subcommand first: "group remove a b"
  // arrives as "remove", "a", "b". words_ must not be empty here; dispatchFamily has checked for
  // two words.
  Words rest() const { return Words(words_.begin() + 1, words_.end()); }
  Words withVc() const {
    Words out{"vc"};
    out.insert(out.end(), words_.begin(), words_.end());
    return out;
  }

  MultiCmd& cmd_;
  kestrix::plugin::PluginContext& context_;
  Words words_;
  std::string typed_;

  std::string token_, space_, spaceName_, orgGuid_, orgName_, user_, apiEndpoint_, apiVersion_;
};

// The order of steps matters: the verbose switch is taken out, typed_ is set, the first word is
// split, and only then is the command chosen. typed_ keeps the word whole for messages and usage
// lookups, while words_ holds the split form. Only the first hyphen splits, so "volume-fs-create"
// becomes "volume", "fs-create".
void Dispatch::run() {
  // Done before the split, which would push the switch from position 1 to 2. Once it is erased,
  // "group-remove -v a" passes the same word counts as "group-remove a".
  if (words_.size() >= 2 && (words_[1] == "-v" || words_[1] == "--verbose")) {
    words_.erase(words_.begin() + 1);
    ::setenv("KESTRIX_TRACE", "true", 1);
  }

  typed_ = words_.empty() ? "help" : words_[0];
  if (!words_.empty()) {
    // A copy, not a reference: words_[0] is overwritten before the part after the hyphen is cut
    // from this text.
    const std::string first = words_[0];
    auto dash = first.find('-');
    if (dash != std::string::npos) {
      words_[0] = first.substr(0, dash);
      words_.insert(words_.begin() + 1, first.substr(dash + 1));
    }
  }

  // Help is answered before the login check, so it needs neither an endpoint nor a session.
  if (typed_ == "help") {
    help();
    return;
  }
  checkLogin();
  identify();
  dispatch();
}

void Dispatch::help() {
  if (words_.size() == 1) {
    std::cout << "\n" << T("USAGE:") << "\n   " << " " << helpContent << "\n";
    std::cout.flush();
    return;
  }
  if (words_.size() == 2) {
    const std::string& name = words_[1];
    // The name is looked up as typed, since run splits only the first word: "help group-update"
    // asks for "group-update". An empty usage text marks an unknown command.
    std::string usage = cmd_.getUsageForCommand(name);
    if (!usage.empty()) {
      StdUI().Say(T("NAME:\n   {{.CommandName}} - {{.CommandDescription}}\n\nUSAGE:\n   {{.CommandUsage}}\n\n",
                    {{"CommandName", name},
                     {"CommandDescription", cmd_.getDescriptionForCommand(name)},
                     {"CommandUsage", usage}}));
      return;
    }
    notRegistered(name);
    throw kestrix::Abort::Status(1);
  }
  FailedWithUsage(cmd_.getUsageForCommand("help"));
}

// The endpoint is checked first, so a user who has neither is told to set the endpoint before
// logging in.
void Dispatch::checkLogin() {
  // These two texts belong to the host and are not translated.
  if (!context_.HasAPIEndpoint()) {
    StdUI().Say("No API endpoint set. Use '" + CommandColor("kestrix api") + "' to set an endpoint.\n");
    kestrix::terminal::PanicQuietly();
  }
  if (!context_.IsLoggedIn()) {
    StdUI().Say("Not logged in. Use '" + CommandColor("kestrix login") + "' to log in.\n");
    kestrix::terminal::PanicQuietly();
  }
}

// Runs after checkLogin and fills what dispatch hands to the handlers, including the service host
// and context inside the plugin object.
void Dispatch::identify() {
  std::string endpoint = context_.APIEndpoint();
  // The prefix is ten characters long and is swapped for its https form, so the service host
  // derived from it below uses https too.
  if (endpoint.size() >= 10 && endpoint.rfind("http://api", 0) == 0) endpoint.replace(0, 10, "https://api");
  apiEndpoint_ = endpoint;
  cmd_.vxsHost = replaceFirst(endpoint, "://api.", "://containers-api.");
  cmd_.context = &context_;

  // The host keeps "<type> <token>" with a six-letter type; a shorter text
  // holds no usable token, so the user has to log in again.
  std::string accessToken = context_.AccessToken();
  // Seven characters are the type and the space; at least one more is needed for a token, and
  // substr(7) below relies on that length.
  if (accessToken.size() <= 7) {
    StdUI().Say("Not logged in. Use '" + CommandColor("kestrix login") + "' to log in.\n");
    kestrix::terminal::PanicQuietly();
  }
  token_ = accessToken.substr(7);
  user_ = context_.Username();
  auto org = context_.CurrentOrg();
  orgGuid_ = org.GUID;
  orgName_ = org.Name;
  auto space = context_.CurrentSpace();
  space_ = space.GUID;
  spaceName_ = space.Name;
  apiVersion_ = context_.APIVersion();

  header = {{"X-Auth-Token", token_}, {"X-Auth-Project-Id", space_}};
}

// Returns false for a family word alone or an unknown subcommand, and dispatch then reports the
// typed word. Each branch checks its word count before the handler runs, so handlers can index the
// words that count promises.
bool Dispatch::dispatchFamily(const std::string& family) {
  if (words_.size() < 2) return false;
  const std::string& sub = words_[1];
  const auto& t = token_;
  const auto& s = space_;
  if (family == "group") {
    if (sub == "remove") { atLeast(3); cmd_.GroupRemove(t, s, rest()); return true; }
    // The privileged flag is refused ahead of the count check, so its message wins over the usage
    // failure when both apply.
    if (sub == "create") { refusePrivileged(words_, 2); atLeast(4); cmd_.GroupCreate(t, s, rest()); return true; }
    if (sub == "inspect") { exactly(3); cmd_.GroupInspect(t, s, rest()); return true; }
    if (sub == "update") { atLeast(4); cmd_.GroupUpdate(t, s, rest()); return true; }
    if (sub == "instances") { atLeast(3); cmd_.GroupInstances(t, s, rest()); return true; }
  } else if (family == "volume") {
    if (sub == "remove") { exactly(3); cmd_.VolumeRemove(t, s, rest()); return true; }
    if (sub == "create") { atLeast(3); cmd_.VolumeCreate(t, s, rest()); return true; }
    if (sub == "inspect") { exactly(3); cmd_.VolumeInspect(t, s, rest()); return true; }
    if (sub == "space-add") { exactly(4); cmd_.VolumeAddSpace(t, s, rest()); return true; }
    if (sub == "space-remove") { exactly(4); cmd_.VolumeRemoveSpace(t, s, rest()); return true; }
    if (sub == "fs") { cmd_.VolumeFsList(t, s); return true; }
    if (sub == "fs-create") { exactly(5); cmd_.VolumeFsCreate(t, s, rest()); return true; }
    if (sub == "fs-remove") { exactly(3); cmd_.VolumeFsRemove(t, s, rest()); return true; }
    if (sub == "fs-inspect") { exactly(3); cmd_.VolumeFsInspect(t, s, rest()); return true; }
    if (sub == "fs-flavors") { cmd_.VolumeFsFlavorList(t, s, rest()); return true; }
  } else if (family == "ip") {
    if (sub == "request") { cmd_.IPRequest(t, s, rest()); return true; }
    if (sub == "release") { atLeast(3); cmd_.IPRelease(t, s, rest()); return true; }
    if (sub == "bind") { exactly(4); cmd_.IPBind(t, s, rest()); return true; }
    if (sub == "unbind") { exactly(4); cmd_.IPUnbind(t, s, rest()); return true; }
  } else if (family == "namespace") {
    if (sub == "set") { exactly(3); cmd_.SetNamespace(t, s, rest()); return true; }
    if (sub == "get") { cmd_.GetNamespace(t, s); return true; }
  } else if (family == "route") {
    if (sub == "map") { atLeast(3); cmd_.RouteMap(t, s, rest()); return true; }
    if (sub == "unmap") { atLeast(3); cmd_.RouteUnmap(t, s, rest()); return true; }
  } else if (family == "service") {
    // Unlike the other families, service hands over the full list: the family word is at 0 and the
    // subcommand at 1.
    if (sub == "bind") { exactly(4); cmd_.ServiceBindAction(t, s, "bind", words_); return true; }
    if (sub == "unbind") { exactly(4); cmd_.ServiceBindAction(t, s, "unbind", words_); return true; }
  }
  return false;
}

void Dispatch::dispatch() {
  const std::string first = words_.empty() ? "" : words_[0];
  const auto& t = token_;
  const auto& s = space_;

  static const std::array<std::string_view, 6> families = {"group", "volume", "ip", "namespace", "route", "service"};
  // A family word ends here in either case and never falls through to the docker lists below.
  // "groups", "volumes" and "ips" are whole words of their own and match none of the families.
  if (contains(families, first)) {
    if (!dispatchFamily(first)) notRegistered(typed_);
    return;
  }

  if (first == "init") return cmd_.ShellInit(t, s, orgGuid_, user_, apiEndpoint_, true, words_);
  if (first == "groups") return cmd_.GroupList(t, s, words_);
  if (first == "volumes") return cmd_.VolumeList(t, s, words_);
  if (first == "ips") return cmd_.IPList(t, s, words_);
  if (first == "info") return cmd_.GetInfo(t, s, spaceName_, orgGuid_, orgName_, apiEndpoint_, apiVersion_);
  // The docker handler gets the line with "vc" put in front: "build ." arrives as "vc", "build",
  // ".".
  if (first == "build") { atLeast(2); return cmd_.VcDocker(s, withVc()); }
  if (first == "cpi") { exactly(3); return cmd_.CopyImage(t, s, words_); }
  if (first == "run") { refusePrivileged(words_, 1); return cmd_.VcDocker(s, withVc()); }
  if (first == "devinit") return cmd_.DevInit(t, s, orgGuid_, user_, apiEndpoint_, words_);
  if (first == "reprovision") return cmd_.ReprovisionSpace(t, s, orgGuid_, user_, apiEndpoint_, words_);
  if (first == "unprovision") return cmd_.UnprovisionSpace(t, s, words_);
  // The hyphen rule would turn wait-status into docker's wait; the typed word
  // keeps it apart, and the handler finds the name as the third word.
  if (typed_ == "wait-status") { atLeast(3); return cmd_.WaitStatus(t, s, words_); }
  if (contains(kDockerPassThrough, first)) return cmd_.VcDocker(s, withVc());
  if (contains(kDockerOnly, first)) return dockerOnly(typed_);
  notRegistered(typed_);
}

}  // namespace

// The words are copied into the dispatcher, so the caller's list stays as it was. An ordinary
// exception is wrapped as an abort with its text, which gives both kinds the same way out through
// HandleAbort.
void MultiCmd::Run(kestrix::plugin::PluginContext& context, const Words& args) {
  try {
    Dispatch(*this, context, args).run();
  } catch (const kestrix::Abort& abort) {
    kestrix::ExitProcess(kestrix::HandleAbort(abort, std::cout));
  } catch (const std::exception& e) {
    kestrix::ExitProcess(kestrix::HandleAbort(kestrix::Abort::Message(e.what()), std::cout));
  }
  // The normal way out, after help or a handler has returned.
  closeTraceLogger();
}

}  // namespace vc
