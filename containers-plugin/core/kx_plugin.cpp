// The dispatcher: pre-processes the words, answers help, checks the login,
// builds the env (the service address, who is asking, the headers) and calls
// the family function of one row of the command table. Every abort raised
// below ends here and becomes the exit status.
#include "containers-plugin/core/kx_plugin.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <string_view>

#include "containers-plugin/commands/init/init_plugin.hpp"
#include "containers-plugin/core/command_table.hpp"
#include "containers-plugin/core/complete_names.hpp"
#include "containers-plugin/core/kx_catalogue.hpp"
#include "containers-plugin/core/name_cache.hpp"
#include "containers-plugin/core/suggest.hpp"
#include "containers-plugin/core/version.hpp"
#include "containers-plugin/i18n/i18n.hpp"
#include "containers-plugin/kit/options.hpp"
#include "containers-plugin/kit/usage.hpp"
#include "containers-plugin/request/request_service.hpp"
#include "kestrix-cli-sdk/common/abort/abort.hpp"
#include "kestrix-cli-sdk/kestrix/configuration/config_helpers/helpers.hpp"
#include "kestrix-cli-sdk/kestrix/terminal/ui.hpp"
#include "kestrix-cli-sdk/kestrix/terminal/visible.hpp"
#include "kestrix-cli-sdk/kestrix/trace/trace.hpp"

namespace vc {

namespace {

using kestrix::terminal::CommandColor;
using kestrix::terminal::StdUI;

// meant: the word to find near command words, when it is not the one shown
// ("group inspct" shows 'group' and looks for "group-inspct").
void notRegistered(kestrix::terminal::UI& ui, const std::string& invalidCommand, const std::string& meant = "") {
  ui.Say(T(
      "{{.Kestrix}}: '{{.InvalidCommand}}' is not a registered command. See '{{.HelpCommand}}'.\n",
      {{"Kestrix", "kestrix"}, {"InvalidCommand", invalidCommand}, {"HelpCommand", CommandColor("kestrix vc help")}}));
  // On standard error, so that what a script reads from standard output stays as it was.
  const auto near = SuggestCommands(meant.empty() ? invalidCommand : meant, CommandNames());
  if (near.empty()) return;
  std::string commands;
  for (const auto& name : near) {
    if (!commands.empty()) commands += ", ";
    commands += "'" + name + "'";
  }
  std::cout.flush();
  std::cerr << T("Did you mean {{.Commands}}?", {{"Commands", commands}}) << std::endl;
}

void dockerOnly(kestrix::terminal::UI& ui, const std::string& typed) {
  ui.Say(
      T("{{.Kestrix}}: '{{.InvalidCommand}}' is not a registered command. \nUse 'docker "
        "{{.DockerCommand}}' instead, see 'docker {{.DockerCommand}} --help'\n",
        {{"Kestrix", "kestrix"}, {"InvalidCommand", typed}, {"DockerCommand", typed}}));
}

// "--privileged" alone or with "=value"; "--privileged-mode" is another flag.
void refusePrivileged(kestrix::terminal::UI& ui, const Words& words, std::size_t from) {
  const std::string flag = "--privileged";
  for (std::size_t i = from; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == flag || w.rfind(flag + "=", 0) == 0) {
      ui.Warn(T("The '{{.Flag}}' flag is not supported by Vorlan Containers.", {{"Flag", flag}}));
      ui.Failed(T("Please reissue the command without making use of the '{{.Flag}}' flag.", {{"Flag", flag}}));
    }
  }
}

void closeTraceLogger() {
  auto logger = kestrix::trace::LoggerPtr();
  if (auto* closer = dynamic_cast<kestrix::trace::Closer*>(logger.get())) closer->Close();
}

// Trace lines go out whole, before anything a child process prints.
void writeTraceLine(const std::string& line) { std::cout << kestrix::terminal::ForStdout(line) << std::flush; }

// Under --json standard output holds the document alone: trace lines go to
// standard error, made visible there when it is a terminal.
void writeTraceLineApart(const std::string& line) {
  std::cout << std::flush;
  std::cerr << (::isatty(STDERR_FILENO) == 1 ? kestrix::terminal::Shown(line, kestrix::terminal::Layout::Lines) : line)
            << std::flush;
}

class Dispatch {
 public:
  Dispatch(MultiCmd& cmd, const Switches& switches, kestrix::plugin::PluginContext& context, Words words)
      : cmd_(cmd), switches_(switches), context_(context), typedWords_(words), words_(std::move(words)) {}

  void run();
  // Where a message the ending still has to print goes.
  std::ostream& messages() const { return env_.json ? std::cerr : std::cout; }

 private:
  void help();
  const CommandRow* findRow() const;
  void takeJson();
  kestrix::terminal::UI& ui() const { return env_.json ? *apartUi_ : StdUI(); }
  void checkLogin();
  void identify();
  void dispatch();
  void call(const CommandRow& row);
  void trace(const std::string& line) const { env_.json ? writeTraceLineApart(line) : writeTraceLine(line); }

  MultiCmd& cmd_;
  const Switches& switches_;
  kestrix::plugin::PluginContext& context_;
  const Words typedWords_;
  Words words_;
  std::string typed_;
  request::RequestService service_{[this](const std::string& line) { trace(line); }};
  std::optional<ForgetNamesOnChange> forgetting_;
  // Standard error, for what is told apart from a listing's output.
  std::unique_ptr<kestrix::terminal::UI> apartUi_ =
      kestrix::terminal::NewUI(std::cin, std::cerr, ::isatty(STDERR_FILENO) == 1);
  CommandEnv env_;
};

void Dispatch::run() {
  // Both need no login and take no part in the rules below: --version is not
  // split at its hyphens, and a tab press works wherever the user stands.
  if (!words_.empty() && words_[0] == "--version") {
    const auto report = ThisVersion(cmd_.GetMetadata(), cmd_.build);
    std::string text = options::TakeBoolOption(words_, 1, "json") ? VersionJson(report) : VersionText(report);
    text.pop_back();  // Say ends the line
    StdUI().Say(text);
    return;
  }
  if (!words_.empty() && words_[0] == kCompleteWord && FindCommand(kCompleteWord) != nullptr) {
    CompletionSetup setup;
    setup.switches = switches_;
    setup.home = kestrix::configuration::config_helpers::UserHomeDir();
    setup.cacheHome = CacheHome(std::getenv("XDG_CACHE_HOME"), setup.home);
    CompleteNames(context_, setup, afterFirst(words_), std::cout);
    return;
  }

  if (words_.size() >= 2 && (words_[1] == "-v" || words_[1] == "--verbose")) {
    words_.erase(words_.begin() + 1);
    ::setenv("KESTRIX_TRACE", "true", 1);
  }

  typed_ = words_.empty() ? "help" : words_[0];
  if (!words_.empty()) {
    const std::string first = words_[0];
    auto dash = first.find('-');
    if (dash != std::string::npos) {
      words_[0] = first.substr(0, dash);
      words_.insert(words_.begin() + 1, first.substr(dash + 1));
    }
  }

  if (typed_ == "help") {
    help();
    return;
  }
  takeJson();
  checkLogin();
  identify();
  dispatch();
}

void Dispatch::help() {
  if (words_.size() == 1) {
    std::cout << "\n"
              << T("USAGE:") << "\n   "
              << " " << helpContent << "\n";
    std::cout.flush();
    return;
  }
  if (words_.size() == 2) {
    const std::string& name = words_[1];
    std::string usage = getUsageForCommand(name);
    if (!usage.empty()) {
      StdUI().Say(
          T("NAME:\n   {{.CommandName}} - {{.CommandDescription}}\n\nUSAGE:\n   {{.CommandUsage}}\n\n",
            {{"CommandName", name}, {"CommandDescription", getDescriptionForCommand(name)}, {"CommandUsage", usage}}));
      return;
    }
    notRegistered(StdUI(), name);
    throw kestrix::Abort::Status(1);
  }
  // Help needs no login: this env has only what the usage failure reads.
  CommandEnv helpEnv;
  helpEnv.ui = &StdUI();
  helpEnv.usageOf = getUsageForCommand;
  usageFailure(helpEnv, "help");
}

const CommandRow* Dispatch::findRow() const {
  const std::string first = words_.empty() ? "" : words_[0];
  if (typed_ == "wait-status") return FindCommand(typed_);
  if (IsFamilyWord(first)) return words_.size() >= 2 ? FindCommand(first + "-" + words_[1]) : nullptr;
  return FindCommand(first);
}

// --json (also -json, --json=true) may stand anywhere after the command
// word, so it is no word of the command: neither counted, nor handed on as
// a name, nor known to the command's own options. It is taken before the
// login is checked: from there on, standard output is the document's alone.
void Dispatch::takeJson() {
  const CommandRow* row = findRow();
  if (row == nullptr || row->run == nullptr || row->jsonMembers == nullptr) return;
  env_.json = options::TakeBoolOption(words_, IsFamilyWord(words_[0]) ? 2 : 1, "json");
}

void Dispatch::checkLogin() {
  // These two texts belong to the host and are not translated.
  if (!context_.HasAPIEndpoint()) {
    ui().Say("No API endpoint set. Use '" + CommandColor("kestrix api") + "' to set an endpoint.\n");
    kestrix::terminal::PanicQuietly();
  }
  if (!context_.IsLoggedIn()) {
    ui().Say("Not logged in. Use '" + CommandColor("kestrix login") + "' to log in.\n");
    kestrix::terminal::PanicQuietly();
  }
}

void Dispatch::identify() {
  std::string endpoint = context_.APIEndpoint();
  if (endpoint.size() >= 10 && endpoint.rfind("http://api", 0) == 0) endpoint.replace(0, 10, "https://api");

  // The host keeps "<type> <token>" with a six-letter type; a shorter text
  // holds no usable token, so the user has to log in again.
  std::string accessToken = context_.AccessToken();
  if (accessToken.size() <= 7) {
    ui().Say("Not logged in. Use '" + CommandColor("kestrix login") + "' to log in.\n");
    kestrix::terminal::PanicQuietly();
  }

  CommandEnv& env = env_;
  env.service = ServiceAddress::FromEndpoint(endpoint, switches_.devMode);
  env.apiEndpoint = endpoint;
  env.token = accessToken.substr(7);
  env.user = context_.Username();
  auto org = context_.CurrentOrg();
  env.orgGuid = org.GUID;
  env.orgName = org.Name;
  auto space = context_.CurrentSpace();
  env.space = space.GUID;
  env.spaceName = space.Name;
  env.apiVersion = context_.APIVersion();
  env.header = {{"X-Auth-Token", env.token}, {"X-Auth-Project-Id", env.space}};
  env.debug = switches_.debug;
  // After the verbose switch, which may have set it for this command.
  const char* trace = std::getenv("KESTRIX_TRACE");
  env.traceSetting = trace != nullptr ? trace : "";
  const char* apiKey = std::getenv("API_KEY");
  env.apiKey = apiKey != nullptr ? apiKey : "";
  env.terminalOut = ::isatty(STDOUT_FILENO) == 1;
  env.typed = typedWords_;
  env.home = kestrix::configuration::config_helpers::UserHomeDir();
  // The C++ library's order; an empty variable counts as unset. Whether it is
  // a usable folder is left to mkdtemp, which says why not.
  env.tempDir = "/tmp";
  for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') {
      env.tempDir = value;
      break;
    }
  }
  env.remote = &service_;
  env.trace = [this](const std::string& line) { this->trace(line); };
  env.ui = &ui();
  env.errUi = apartUi_.get();
  // The document and a listing's values go to standard output in every form.
  env.out = &std::cout;
  if (!cmd_.docker) cmd_.docker = NewProcessDockerTool();
  env.docker = cmd_.docker.get();
  env.context = &context_;
  env.usageOf = getUsageForCommand;
  env.initialise = setup::ShellInit;
}

void Dispatch::call(const CommandRow& row) {
  if (auto kinds = KindsChangedBy(row.name); !kinds.empty()) {
    forgetting_.emplace(service_, CacheHome(std::getenv("XDG_CACHE_HOME"), env_.home), NameCacheKey(env_), kinds);
    env_.remote = &*forgetting_;
  }
  if (row.privilegedFrom > 0) refusePrivileged(*env_.ui, words_, row.privilegedFrom);
  if (row.rule == WordRule::AtLeast && words_.size() < row.count) usageFailure(env_, typed_);
  if (row.rule == WordRule::Exactly && words_.size() != row.count) usageFailure(env_, typed_);
  switch (row.given) {
    case Given::AfterFirst:
      return row.run(env_, afterFirst(words_));
    case Given::All:
      return row.run(env_, words_);
    case Given::Docker: {
      Words words{"vc"};
      words.insert(words.end(), words_.begin(), words_.end());
      return row.run(env_, words);
    }
  }
}

// An unknown word ends with status 1, so that "kestrix vc group-remve web &&
// echo done" does not report success.
void Dispatch::dispatch() {
  const std::string first = words_.empty() ? "" : words_[0];
  const CommandRow* row = findRow();
  // help and the host's "*" are rows without a function: answered before, or not commands.
  if (row != nullptr && row->run != nullptr) return call(*row);
  if (IsDockerOnlyWord(first)) {
    dockerOnly(*env_.ui, typed_);
  } else {
    const bool twoWords = IsFamilyWord(first) && typed_ == first && words_.size() >= 2;
    notRegistered(*env_.ui, typed_, twoWords ? first + "-" + words_[1] : "");
  }
  throw kestrix::Abort::Status(1);
}

}  // namespace

kestrix::plugin::PluginMetadata MultiCmd::GetMetadata() { return BuildMetadata(); }

void MultiCmd::Run(kestrix::plugin::PluginContext& context, const Words& args) {
  Dispatch dispatch(*this, switches_, context, args);
  try {
    dispatch.run();
  } catch (const kestrix::Abort& abort) {
    kestrix::ExitProcess(kestrix::HandleAbort(abort, dispatch.messages()));
  } catch (const std::exception& e) {
    kestrix::ExitProcess(kestrix::HandleAbort(kestrix::Abort::Message(e.what()), dispatch.messages()));
  }
  closeTraceLogger();
}

}  // namespace vc
