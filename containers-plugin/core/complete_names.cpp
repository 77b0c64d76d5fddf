#include "containers-plugin/core/complete_names.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <ostream>
#include <sstream>

#include "containers-plugin/core/command_table.hpp"
#include "containers-plugin/core/name_cache.hpp"
#include "containers-plugin/kit/service_call.hpp"
#include "containers-plugin/kit/json_fields.hpp"
#include "containers-plugin/request/request_service.hpp"
#include "kestrix-cli-sdk/kestrix/terminal/ui.hpp"
#include "kestrix-cli-sdk/plugin/plugin_context.hpp"

namespace vc {

namespace {

using K = NameKind;

// Where each command takes names. positional: the kinds of its words that
// are not options, in order; the last repeats when repeat is set.
// valueOptions: options that take the next word as their value; the ones
// in nameOptions take a name.
struct NameSlots {
  NameSlots(std::string_view command_, std::vector<K> positional_, bool repeat_ = false,
            std::vector<std::string_view> valueOptions_ = {},
            std::vector<std::pair<std::string_view, K>> nameOptions_ = {})
      : command(command_),
        positional(std::move(positional_)),
        repeat(repeat_),
        valueOptions(std::move(valueOptions_)),
        nameOptions(std::move(nameOptions_)) {}

  std::string_view command;
  std::vector<K> positional;
  bool repeat;
  std::vector<std::string_view> valueOptions;
  std::vector<std::pair<std::string_view, K>> nameOptions;
};

const std::vector<NameSlots>& slotTable() {
  static const std::vector<NameSlots> table = {
      {"group-inspect", {K::Group}},
      {"group-instances", {K::Group}},
      {"group-create",
       {},
       false,
       {"--name", "--memory", "-m", "-n", "--hostname", "-d", "--domain", "--env", "-e", "--env-file", "--publish",
        "-p", "--volume", "-v", "--min", "--max", "--desired", "--bind"},
       {{"--volume", K::Volume}, {"-v", K::Volume}}},
      {"group-update", {K::Group}, false, {"--min", "--max", "--desired", "-e"}, {}},
      {"group-remove", {K::Group}, true},
      {"route-map", {K::Group}, false, {"--hostname", "-n", "--domain", "-d"}, {}},
      {"route-unmap", {K::Group}, false, {"--hostname", "-n", "--domain", "-d"}, {}},
      {"service-bind", {K::Group, K::None}},
      {"service-unbind", {K::Group, K::None}},
      {"wait-status", {K::Group}},
      {"volume-inspect", {K::Volume, K::None}},
      {"volume-remove", {K::Volume}},
      {"volume-create", {K::None, K::FileSystem}},
      {"volume-space-add", {K::Volume, K::None}, true},
      {"volume-space-remove", {K::Volume, K::None}, true},
      {"volume-fs-inspect", {K::FileSystem}},
      {"volume-fs-remove", {K::FileSystem}},
      {"ip-release", {K::IPAddress}, true},
      {"ip-bind", {K::IPAddress, K::None}},
      {"ip-unbind", {K::IPAddress, K::None}},
  };
  return table;
}

const NameSlots* slotsOf(std::string_view command) {
  for (const auto& s : slotTable())
    if (s.command == command) return &s;
  return nullptr;
}

bool contains(const std::vector<std::string_view>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

struct Source {
  const char* path;
  const char* field;
};

Source sourceOf(NameKind kind) {
  switch (kind) {
    case K::Group:
      return {"/containers/groups", "Name"};
    case K::Volume:
      return {"/volumes/json", "volName"};
    case K::FileSystem:
      return {"/volumes/fs/json", "fsName"};
    case K::IPAddress:
      return {"/containers/floating-ips?all=true", "IpAddress"};
    case K::None:
      break;
  }
  return {"", ""};
}

// A tab must never hold the shell for long: past this the process ends
// quietly, having printed nothing yet.
constexpr unsigned kTimeLimitSeconds = 5;

extern "C" void quietEnd(int) { ::_exit(0); }

class TimeLimit {
 public:
  TimeLimit() {
    struct sigaction action {};
    action.sa_handler = quietEnd;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGALRM, &action, &before_);
    ::alarm(kTimeLimitSeconds);
  }
  ~TimeLimit() {
    ::alarm(0);
    ::sigaction(SIGALRM, &before_, nullptr);
  }
  TimeLimit(const TimeLimit&) = delete;
  TimeLimit& operator=(const TimeLimit&) = delete;

 private:
  struct sigaction before_ {};
};

std::vector<std::string> fetchNames(kestrix::plugin::PluginContext& context, const CompletionSetup& setup,
                                    NameKind kind, kestrix::terminal::UI& quiet) {
  if (!context.HasAPIEndpoint() || !context.IsLoggedIn()) return {};
  std::string endpoint = context.APIEndpoint();
  if (endpoint.size() >= 10 && endpoint.rfind("http://api", 0) == 0) endpoint.replace(0, 10, "https://api");
  const std::string accessToken = context.AccessToken();
  if (accessToken.size() <= 7) return {};

  CommandEnv env;
  env.service = ServiceAddress::FromEndpoint(endpoint, setup.switches.devMode);
  env.apiEndpoint = endpoint;
  env.token = accessToken.substr(7);
  env.space = context.CurrentSpace().GUID;
  env.header = {{"X-Auth-Token", env.token}, {"X-Auth-Project-Id", env.space}};
  // The trace would print on standard output, where every line is a candidate.
  env.debug = false;
  // Standard error is the user's terminal, mid-line, while the shell completes.
  env.quietReasons = true;
  env.home = setup.home;
  env.ui = &quiet;
  env.context = &context;
  request::RequestService service;
  env.remote = &service;

  NameCache cache(setup.cacheHome.empty() ? "" : setup.cacheHome + "/vorlan-containers",
                  env.service.baseUrl() + "\n" + env.space, KindWord(kind));
  const auto now = std::chrono::system_clock::now();
  if (auto names = cache.Fresh(now)) return *names;

  const Source source = sourceOf(kind);
  // A failure is reported to the quiet UI, which ends the command by an abort.
  const auto res = callService(env, {Method::Get, source.path});
  std::vector<std::string> names;
  for (const auto& e : fields::parseList(res.body)) {
    std::string name;
    fields::text(e, source.field, name);
    if (CompletableName(name)) names.push_back(std::move(name));
    if (names.size() == kMaxNames) break;
  }
  cache.Store(names);
  return names;
}

}  // namespace

std::string_view KindWord(NameKind kind) {
  switch (kind) {
    case K::Group:
      return "groups";
    case K::Volume:
      return "volumes";
    case K::FileSystem:
      return "filesystems";
    case K::IPAddress:
      return "ips";
    case K::None:
      break;
  }
  return "";
}

NameKind WantedName(const Words& words) {
  if (words.size() < 2) return K::None;
  Words before(words.begin(), words.end() - 1);
  const std::string& current = words.back();
  std::string command = before[0];
  std::size_t next = 1;
  if (command.find('-') != std::string::npos) {
    // The dispatcher takes these as the verbose switch, not as an option.
    if (before.size() > 1 && (before[1] == "-v" || before[1] == "--verbose")) before.erase(before.begin() + 1);
  } else if (IsFamilyWord(command)) {
    if (before.size() < 2) return K::None;
    command += "-" + before[1];
    next = 2;
  }
  const NameSlots* slots = slotsOf(command);
  if (slots == nullptr) return K::None;

  std::size_t positional = 0;
  bool optionsDone = false;
  const std::string* valueOf = nullptr;
  for (std::size_t i = next; i < before.size(); ++i) {
    const std::string& word = before[i];
    if (valueOf != nullptr) {
      valueOf = nullptr;
      continue;
    }
    if (!optionsDone && word.size() > 1 && word[0] == '-') {
      if (word == "--") {
        optionsDone = true;
      } else if (word.find('=') == std::string::npos && contains(slots->valueOptions, word)) {
        valueOf = &word;
      }
      continue;
    }
    optionsDone = true;
    ++positional;
  }
  if (valueOf != nullptr) {
    for (const auto& [option, kind] : slots->nameOptions)
      if (option == *valueOf) return kind;
    return K::None;
  }
  if (!optionsDone && !current.empty() && current[0] == '-') return K::None;
  if (positional < slots->positional.size()) return slots->positional[positional];
  if (slots->repeat && !slots->positional.empty()) return slots->positional.back();
  return K::None;
}

std::vector<std::string> NameTakingCommands() {
  std::vector<std::string> names;
  for (const auto& s : slotTable()) names.emplace_back(s.command);
  return names;
}

void CompleteNames(kestrix::plugin::PluginContext& context, const CompletionSetup& setup, const Words& words,
                   std::ostream& out) {
  std::ostringstream discarded;
  std::istringstream noInput;
  auto quiet = kestrix::terminal::NewUI(noInput, discarded);
  std::string text;
  try {
    const TimeLimit limit;
    const NameKind kind = WantedName(words);
    if (kind == K::None) return;
    const std::string& typed = words.back();
    for (const auto& name : fetchNames(context, setup, kind, *quiet)) {
      if (name.compare(0, typed.size(), typed) == 0) (text += name) += '\n';
    }
  } catch (...) {
    // Whatever went wrong, the shell offers nothing rather than a message.
    return;
  }
  out << text;
  out.flush();
}

}  // namespace vc
