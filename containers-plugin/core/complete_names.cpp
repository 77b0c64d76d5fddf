/*
 * Prints candidate names for the word being typed at a shell prompt, and drops remembered names
 * once a command changes them. CompleteNames starts a time limit, lets WantedWord work out from
 * slotTable which kind of name is wanted, has fetchNames read that kind from the cache or the
 * service, and keeps the names that begin with the typed part. Output is collected first and
 * written at the end, so a failure or timeout on the way prints nothing. ForgetNamesOnChange wraps
 * the service of a changing command and clears caches built from the same directory, key and kind
 * word that fetchNames uses.
 */
#include "containers-plugin/core/complete_names.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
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
  // The defaults let a row stop after the members it needs, as {"group-inspect", {K::Group}} does.
  NameSlots(std::string_view command_, std::vector<K> positional_, bool repeat_ = false,
            std::vector<std::string_view> valueOptions_ = {},
            std::vector<std::pair<std::string_view, K>> nameOptions_ = {})
      : command(command_),
        positional(std::move(positional_)),
        repeat(repeat_),
        valueOptions(std::move(valueOptions_)),
        nameOptions(std::move(nameOptions_)) {}

  // The views in a row point at string literals, which live as long as the program; a view of a
  // temporary string would dangle here.
  std::string_view command;
  std::vector<K> positional;
  bool repeat;
  std::vector<std::string_view> valueOptions;
  std::vector<std::pair<std::string_view, K>> nameOptions;
};

// Built on first use and never changed, so pointers to its rows stay valid until the program ends.
const std::vector<NameSlots>& slotTable() {
  // K::None holds the place of a word that is not completed: "service-bind" offers groups for its
  // first word and nothing for its second. With repeat, a trailing None goes on offering nothing,
  // as in "volume-space-add". An option that takes a name must stand in valueOptions too, or the
  // word after it would be counted as a positional one.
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

// The name must be in its hyphenated form, "group-inspect"; WantedWord joins "group inspect"
// before it asks.
const NameSlots* slotsOf(std::string_view command) {
  for (const auto& s : slotTable())
    if (s.command == command) return &s;
  return nullptr;
}

// "-volume" and "--v" are "--volume" and "-v" to the option parser.
std::string_view optionName(std::string_view word) {
  // The two-dash test comes first, since "--volume" also begins with one dash and would keep the
  // other.
  if (word.rfind("--", 0) == 0) return word.substr(2);
  if (word.rfind('-', 0) == 0) return word.substr(1);
  return word;
}

// Dashes are ignored but spelling is not: "-volume" matches "--volume", while "-v" does not, so
// the tables list short and long forms separately.
bool sameOption(std::string_view a, std::string_view b) { return optionName(a) == optionName(b); }

bool contains(const std::vector<std::string_view>& list, std::string_view word) {
  return std::any_of(list.begin(), list.end(), [&](std::string_view o) { return sameOption(o, word); });
}

// None also covers a known option whose value is no name, such as "--memory".
NameKind kindOfOption(const NameSlots& slots, std::string_view option) {
  for (const auto& [name, kind] : slots.nameOptions)
    if (sameOption(name, option)) return kind;
  return K::None;
}

// The path to GET for one kind, and the field of each listed record that holds the name.
struct Source {
  const char* path;
  const char* field;
};

// CompleteNames returns on None before fetching, so the empty pair is not requested.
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
constexpr unsigned kTimeLimitSeconds = 2;

// The marker of the lookup under way, dated when the time limit ends it, so
// that the failure is remembered from then on; set before the limit runs.
char gLookupMarker[4096];

// Runs as a signal handler, so it keeps to calls that may be made there and allocates nothing. The
// null times set the marker's dates to now, and _exit ends the process without destructors or
// stream flushing, with status 0.
extern "C" void quietEnd(int) {
  if (gLookupMarker[0] != '\0') (void)::utimensat(AT_FDCWD, gLookupMarker, nullptr, AT_SYMLINK_NOFOLLOW);
  ::_exit(0);
}

// Copies the path into static storage that the handler can read at any moment. A path of 4096
// characters or more leaves no room for the closing zero and is skipped; the handler then ends the
// process without dating a marker.
void markLookup(const std::string& path) {
  if (path.size() >= sizeof gLookupMarker) return;
  std::copy(path.begin(), path.end(), gLookupMarker);
  gLookupMarker[path.size()] = '\0';
}

// Holds the alarm for the length of a scope. The signal and its handler belong to the whole
// process, so one limit at a time is assumed.
class TimeLimit {
 public:
  // The handler is installed before the alarm is set, so that the signal cannot arrive while the
  // earlier action still applies.
  TimeLimit() {
    struct sigaction action {};
    action.sa_handler = quietEnd;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGALRM, &action, &before_);
    ::alarm(kTimeLimitSeconds);
  }
  // The alarm is cancelled before the old action returns; by default SIGALRM kills the process.
  ~TimeLimit() {
    ::alarm(0);
    ::sigaction(SIGALRM, &before_, nullptr);
  }
  // A copy's destructor would cancel the alarm while the original still relied on it.
  TimeLimit(const TimeLimit&) = delete;
  TimeLimit& operator=(const TimeLimit&) = delete;

 private:
  struct sigaction before_ {};
};

// Returns the names of one kind without filtering by what was typed, so that the cached list also
// serves the next tab with other letters. Missing login or endpoint gives an empty list; a failed
// call throws on to CompleteNames.
std::vector<std::string> fetchNames(kestrix::plugin::PluginContext& context, const CompletionSetup& setup,
                                    NameKind kind, kestrix::terminal::UI& quiet) {
  if (!context.HasAPIEndpoint() || !context.IsLoggedIn()) return {};
  std::string endpoint = context.APIEndpoint();
  if (endpoint.size() >= 10 && endpoint.rfind("http://api", 0) == 0) endpoint.replace(0, 10, "https://api");
  const std::string accessToken = context.AccessToken();
  // The first seven characters are cut off below, so a token no longer than that would leave
  // nothing to send.
  if (accessToken.size() <= 7) return {};

  CommandEnv env;
  env.service = ServiceAddress::FromEndpoint(endpoint, setup.switches.devMode);
  env.apiEndpoint = endpoint;
  env.token = accessToken.substr(7);
  env.space = context.CurrentSpace().GUID;
  // Copies the token and the space, so both have to be set before this line.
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

  // The key is made from env.service and env.space, which must be filled in by now. Without a
  // cache home the path is empty.
  NameCache cache(setup.cacheHome.empty() ? "" : setup.cacheHome + "/vorlan-containers", NameCacheKey(env),
                  KindWord(kind));
  const auto now = std::chrono::system_clock::now();
  if (auto names = cache.Fresh(now)) return *names;
  // After a recent failure the service is not asked again at once, which spares the user a wait at
  // each tab.
  if (cache.RecentlyFailed(now)) return {};

  // When Begin yields nothing, the names are still fetched, but neither they nor a failure are
  // recorded.
  const auto lookup = cache.Begin();
  if (lookup) markLookup(cache.markerPath());
  const Source source = sourceOf(kind);
  std::vector<std::string> names;
  try {
    // A failure is reported to the quiet UI, which ends the command by an abort.
    const auto res = callService(env, {Method::Get, source.path});
    for (const auto& e : fields::parseList(res.body)) {
      std::string name;
      fields::text(e, source.field, name);
      // The name is checked before it is moved from, and unsuitable names do not count towards
      // kMaxNames.
      if (CompletableName(name)) names.push_back(std::move(name));
      if (names.size() == kMaxNames) break;
    }
  } catch (...) {
    // Recorded before rethrowing, so that RecentlyFailed can answer the next tab; CompleteNames
    // swallows the exception.
    if (lookup) cache.Failed();
    throw;
  }
  if (lookup) cache.Store(names, *lookup);
  return names;
}

}  // namespace

// Reading and forgetting both build their cache from this word, so each kind needs its own and
// both sides must use the same one.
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

// Replays the words before the last one to learn what the last one is. For "group-create --memory
// 64 --volume da", "--memory" claims "64", then "--volume" is left waiting for a value, so the
// result is Volume with "da" typed. A default Wanted, of kind None, means there is nothing to
// offer.
Wanted WantedWord(const Words& words) {
  if (words.size() < 2) return {};
  Words before(words.begin(), words.end() - 1);
  const std::string& current = words.back();
  // The dispatcher takes these as the verbose switch, not as an option.
  if (before.size() > 1 && (before[1] == "-v" || before[1] == "--verbose")) before.erase(before.begin() + 1);
  std::string command = before[0];
  std::size_t next = 1;
  // "group inspect we" becomes "group-inspect" and scanning starts at index 2. With "group in" the
  // command itself is still being typed, so nothing is offered.
  if (command.find('-') == std::string::npos && IsFamilyWord(command)) {
    if (before.size() < 2) return {};
    command += "-" + before[1];
    next = 2;
  }
  const NameSlots* slots = slotsOf(command);
  if (slots == nullptr) return {};

  std::size_t positional = 0;
  bool optionsDone = false;
  // Points at an option still waiting for its value; before is not changed from here on, so the
  // pointer holds.
  const std::string* valueOf = nullptr;
  for (std::size_t i = next; i < before.size(); ++i) {
    const std::string& word = before[i];
    // The word after such an option is its value whatever it looks like, even with a leading dash.
    if (valueOf != nullptr) {
      valueOf = nullptr;
      continue;
    }
    // A lone "-" is too short to be an option and counts as a plain word.
    if (!optionsDone && word.size() > 1 && word[0] == '-') {
      if (word == "--") {
        optionsDone = true;
      } else if (word.find('=') == std::string::npos && contains(slots->valueOptions, word)) {
        valueOf = &word;
      }
      continue;
    }
    // The first plain word ends the options: in "group-remove web -x", "-x" counts as a second
    // positional word.
    optionsDone = true;
    ++positional;
  }
  // Tested before the dash check below, because a value may itself begin with a dash.
  if (valueOf != nullptr) return {kindOfOption(*slots, *valueOf), "", current};
  if (!optionsDone && !current.empty() && current[0] == '-') {
    // "--volume=da": the value is being typed, after the option's own word.
    const auto equals = current.find('=');
    if (current == "--" || equals == std::string::npos) return {};
    const NameKind kind = kindOfOption(*slots, std::string_view(current).substr(0, equals));
    if (kind == K::None) return {};
    // For "-v=da" the prefix is "-v=" and the typed part "da", so that the candidate replaces the
    // whole word.
    return {kind, current.substr(0, equals + 1), current.substr(equals + 1)};
  }
  // In "volume-create data f" one plain word precedes, so index 1 gives FileSystem.
  if (positional < slots->positional.size()) return {slots->positional[positional], "", current};
  // "group-remove web ap" is past its single slot, and repeat offers groups again.
  if (slots->repeat && !slots->positional.empty()) return {slots->positional.back(), "", current};
  return {};
}

NameKind WantedName(const Words& words) { return WantedWord(words).kind; }

// The line break keeps the address and the space apart, so that two different pairs do not run
// together into one key.
std::string NameCacheKey(const CommandEnv& env) { return env.service.baseUrl() + "\n" + env.space; }

// Takes the hyphenated name. A command without a row gives an empty list, and ForgetNamesOnChange
// then has no caches to clear.
std::vector<NameKind> KindsChangedBy(std::string_view command) {
  static const std::vector<std::pair<std::string_view, std::vector<K>>> table = {
      {"group-create", {K::Group}},
      {"group-remove", {K::Group}},
      {"ip-request", {K::IPAddress}},
      {"ip-release", {K::IPAddress}},
      {"volume-create", {K::Volume}},
      {"volume-remove", {K::Volume}},
      // Which spaces share a volume decides the volumes this space lists.
      {"volume-space-add", {K::Volume}},
      {"volume-space-remove", {K::Volume}},
      {"volume-fs-create", {K::FileSystem}},
      {"volume-fs-remove", {K::FileSystem}},
      // The space is emptied, or made again elsewhere.
      {"unprovision", {K::Group, K::IPAddress, K::Volume, K::FileSystem}},
      {"reprovision", {K::Group, K::IPAddress, K::Volume, K::FileSystem}},
  };
  for (const auto& [name, kinds] : table)
    if (name == command) return kinds;
  return {};
}

// Draws on both tables instead of a list of its own, so a new row with "--env-file", or a docker
// usage containing "PATH" in capitals, is picked up by itself.
FileWords FileTakingWords() {
  FileWords words;
  for (const auto& s : slotTable())
    for (auto option : s.valueOptions)
      if (optionName(option) == "env-file") words.options.emplace_back(s.command, option);
  // Only where docker's usage names a path ("build ... DOCKER_FILE_PATH", "cp SRC_PATH DEST_PATH"):
  // the other docker commands take containers, images and options.
  for (const auto& row : CommandTable())
    if (HandedToDocker(row) && std::string_view(row.usage).find("PATH") != std::string_view::npos)
      words.commands.emplace_back(row.name);
  return words;
}

// Keeps a reference to inner, which must outlive this object, and opens one cache per kind. The
// key has to be the one NameCacheKey gives, or other caches than those fetchNames filled are
// cleared.
ForgetNamesOnChange::ForgetNamesOnChange(Service& inner, const std::string& cacheHome, const std::string& key,
                                         const std::vector<NameKind>& kinds)
    : inner_(inner) {
  for (NameKind kind : kinds)
    caches_.emplace_back(cacheHome.empty() ? "" : cacheHome + "/vorlan-containers", key, KindWord(kind));
}

// Forgetting follows the answer, so a refused change leaves the names in place. The answer is
// passed on unaltered.
ServiceAnswer ForgetNamesOnChange::call(const ServiceRequest& request, const BodyPieces& onBody) {
  ServiceAnswer answer = inner_.call(request, onBody);
  if (changed(request, answer)) forget();
  return answer;
}

std::vector<ServiceAnswer> ForgetNamesOnChange::callSideBySide(const std::vector<ServiceRequest>& requests,
                                                               const std::function<void(std::size_t)>& finished,
                                                               const std::vector<BodyPieces>& bodies) {
  auto answers = inner_.callSideBySide(requests, finished, bodies);
  // Answers belong to requests by index. One confirmed change is enough, as forget clears all the
  // caches held here.
  for (std::size_t i = 0; i < answers.size() && i < requests.size(); ++i) {
    if (changed(requests[i], answers[i])) {
      forget();
      break;
    }
  }
  return answers;
}

// A DELETE answered 204 counts, one answered 404 does not; without an answer the code is not
// looked at.
bool ForgetNamesOnChange::changed(const ServiceRequest& request, const ServiceAnswer& answer) {
  return request.method != "GET" && answer.answered && answer.code >= 200 && answer.code <= 299;
}

void ForgetNamesOnChange::forget() const {
  for (const auto& cache : caches_) cache.Forget();
}

std::vector<std::string> NameTakingCommands() {
  std::vector<std::string> names;
  for (const auto& s : slotTable()) names.emplace_back(s.command);
  return names;
}

// The UI made here reads from an empty input and writes to a string that is thrown away, so
// messages do not mix with the candidates.
void CompleteNames(kestrix::plugin::PluginContext& context, const CompletionSetup& setup, const Words& words,
                   std::ostream& out) {
  std::ostringstream discarded;
  std::istringstream noInput;
  auto quiet = kestrix::terminal::NewUI(noInput, discarded);
  std::string text;
  try {
    // Lives inside the try block, so the alarm is off again before anything is written and cannot
    // cut the output short.
    const TimeLimit limit;
    const Wanted wanted = WantedWord(words);
    if (wanted.kind == K::None) return;
    for (const auto& name : fetchNames(context, setup, wanted.kind, *quiet)) {
      // The comparison heeds case, and a name shorter than the typed part does not match. With
      // prefix "-v=" and "we" typed, "web" is added as "-v=web".
      if (name.compare(0, wanted.typed.size(), wanted.typed) == 0) ((text += wanted.prefix) += name) += '\n';
    }
  } catch (...) {
    // Whatever went wrong, the shell offers nothing rather than a message.
    return;
  }
  out << text;
  out.flush();
}

}  // namespace vc
