// Container groups: creation, update, removal and service binding.
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <initializer_list>

#include "containers-plugin/kit/service_call.hpp"
#include "containers-plugin/commands/groups/env_file.hpp"
#include "containers-plugin/commands/groups/group_plugin.hpp"
#include "containers-plugin/i18n/i18n.hpp"
#include "containers-plugin/kit/json_fields.hpp"
#include "containers-plugin/kit/options.hpp"
#include "containers-plugin/kit/usage.hpp"
#include "kestrix-cli-sdk/kestrix/terminal/ui.hpp"

namespace vc {

using nlohmann::ordered_json;

namespace {

// Every size is a multiple of kMemoryPerCpu, so the division that gives the CPU count leaves no
// remainder. A size added here must keep to that.
constexpr std::int64_t kMemorySizes[] = {64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384};
// The smallest size buys one CPU.
constexpr std::int64_t kMemoryPerCpu = 64;
// Images that live in the registry although their names have no slash; processImage puts the
// registry before them.
constexpr const char* kPublicImages[] = {"pellamyr", "drossik", "alvetta", "quintaro"};

// Removes every leading and trailing c, however many, and leaves those inside. A text made of c
// alone becomes empty, and once that case is gone find_last_not_of must find something.
std::string trimAll(std::string s, char c) {
  std::size_t from = s.find_first_not_of(c);
  if (from == std::string::npos) return std::string();
  return s.substr(from, s.find_last_not_of(c) - from + 1);
}

// An optional sign and decimal digits, the whole text, within 64 bits.
bool parseDecimal(const std::string& text, std::int64_t& out) {
  const char* first = text.data();
  const char* last = first + text.size();
  // std::from_chars takes a minus sign but no plus, so the plus is skipped by hand. "+-5" must
  // then be refused here, or it would be read as -5.
  if (first != last && *first == '+') {
    ++first;
    if (first != last && *first == '-') return false;
  }
  // Catches both the empty text and a lone "+".
  if (first == last) return false;
  auto [ptr, ec] = std::from_chars(first, last, out);
  // Both tests are needed: "12a" converts without an error but stops before the end. In that case
  // out already holds 12, so callers must go by the result and not by out.
  return ec == std::errc() && ptr == last;
}

// A count already checked by trimQuote; empty reads as 0.
std::int64_t countValue(const std::string& count) {
  std::int64_t n = 0;
  // Uses n only on success, as a refused text may have left part of a number in it.
  return parseDecimal(count, n) ? n : 0;
}

[[noreturn]] void notANumber(const CommandEnv& env) {
  env.ui->Failed(T("max, min, desired value has to be a number"));
  kestrix::terminal::PanicQuietly();  // Failed never returns; this tells the compiler so
}

// Rewrites each count in place, so what is compared, sent and shown later is the same plain
// number. The first bad one ends the command.
void normaliseCounts(const CommandEnv& env, std::initializer_list<std::string*> counts) {
  for (std::string* count : counts) {
    auto trimmed = trimQuote(*count);
    if (trimmed.err) notANumber(env);
    *count = trimmed.value;
  }
}

// Empty counts are left out, so a group-update with only "--min 2" sends {"Min":"2"} and does not
// mention the others. The counts travel as JSON strings.
ordered_json instanceJson(const Instance& in) {
  ordered_json out = ordered_json::object();
  if (!in.Desired.empty()) out["Desired"] = in.Desired;
  if (!in.Max.empty()) out["Max"] = in.Max;
  if (!in.Min.empty()) out["Min"] = in.Min;
  return out;
}

// Keeps "not given" apart from "given but empty": an environment file holding only comments yields
// [], no option at all yields null.
ordered_json listOrNull(const std::vector<std::string>& items, bool given) {
  return given ? ordered_json(items) : ordered_json(nullptr);
}

// The registry as an image reference names it: a host, never a URL.
std::string registryHost(std::string address) {
  // At most one scheme is removed, and a port or path after the host stays.
  for (const char* scheme : {"https://", "http://"}) {
    if (address.rfind(scheme, 0) == 0) return address.substr(std::string_view(scheme).size());
  }
  return address;
}

}  // namespace

kestrix::Result<std::string> trimQuote(const std::string& value) {
  // Empty means the option was not given and must stay so; it is not turned into 0.
  if (value.empty()) return {value, {}};
  std::int64_t n = 0;
  // Single quotes come off first and double quotes second, which copes with quotes that the shell
  // passed on: '"3"' is read as 3.
  if (!parseDecimal(trimAll(trimAll(value, '\''), '"'), n)) {
    return {{}, kestrix::Error("max, min, desired value has to be a number")};
  }
  // Writing the number out again settles its form: "+3" becomes "3" and "007" becomes "7".
  return {std::to_string(n), {}};
}

// The whole text has to match, so a name with a tag is not found here.
bool isPublicImage(const std::string& image) {
  for (const char* p : kPublicImages) {
    if (image == p) return true;
  }
  return false;
}

std::string processImage(const std::string& image, const std::string& registry) {
  // An image that already names the registry must not get it twice. An empty registry is found in
  // any text, so the image then also comes back unchanged, without a stray leading slash.
  if (image.find(registry) != std::string::npos) return image;
  // With registry "reg", "team/app" becomes "reg/team/app" and "pellamyr" becomes "reg/pellamyr".
  // Another name without a slash stays as typed.
  if (image.find('/') != std::string::npos || isPublicImage(image)) return registry + "/" + image;
  return image;
}

CreateInfo decodeCreateInfo(const std::string& body) {
  CreateInfo info;
  fields::Json j = fields::parseObject(body);
  fields::text(j, "Id", info.ID);
  // The member may be absent or null, so the pointer is tested before the type.
  if (const fields::Json* w = fields::member(j, "Warnings"); w != nullptr && w->is_array()) {
    // get<std::string> throws on anything but a string, so other items are kept as their JSON
    // text.
    for (const auto& item : *w) info.Warnings.push_back(item.is_string() ? item.get<std::string>() : item.dump());
  }
  return info;
}

namespace {

// What group-create was asked for: its options, and the image and the
// command after them.
struct GroupCreateAsked {
  // The counts are text and not numbers because empty stands for "not given" and quotes may still
  // surround them until normaliseCounts has run.
  std::string name, host, domain, publish, minCount, maxCount, desired, bind;
  std::int64_t memory = 256;
  arrayFlags envs, envFiles, volumes;
  bool autoRecovery = false, antiAffinity = false, publishAll = false;
  Words args;  // the image, then its command
};

// Long and short spellings are bound to the same member, so the defaults given for both must
// agree.
GroupCreateAsked readGroupCreateWords(const Words& words) {
  GroupCreateAsked a;
  options::FlagSet flags("plugin_command");
  flags.StringVar(&a.name, {"name"}, "", T("Group Name"));
  flags.StringVar(&a.host, {"n"}, "", T("Host Name (shorthand)"));
  flags.StringVar(&a.host, {"hostname"}, "", T("Host Name"));
  flags.StringVar(&a.domain, {"d"}, "", T("Domain"));
  flags.StringVar(&a.domain, {"domain"}, "", T("Domain"));
  flags.IntVar(&a.memory, {"memory"}, 256, T("Memory"));
  flags.IntVar(&a.memory, {"m"}, 256, T("Memory (shorthand)"));
  flags.ArrayVar(&a.envs, {"env"}, T("Environment Variables"));
  flags.ArrayVar(&a.envs, {"e"}, T("Environment Variables (shorthand)"));
  flags.ArrayVar(&a.envFiles, {"env-file"}, T("Environment Variables File"));
  flags.StringVar(&a.publish, {"publish"}, "", T("publish port"));
  flags.StringVar(&a.publish, {"p"}, "", T("publish port (shorthand)"));
  flags.ArrayVar(&a.volumes, {"volume"}, T("Volume"));
  flags.ArrayVar(&a.volumes, {"v"}, T("Volume (shorthand)"));
  // Without any count options the group gets minimum 1 and desired 2; the maximum stays empty here
  // and checkGroupCreate sets it to the desired count.
  flags.StringVar(&a.minCount, {"min"}, "1", T("Minimum Instances"));
  flags.StringVar(&a.maxCount, {"max"}, "", T("Maximum Instances"));
  flags.StringVar(&a.desired, {"desired"}, "2", T("Desired Instances"));
  flags.BoolVar(&a.autoRecovery, {"auto"}, false, T("Auto Recovery"));
  flags.BoolVar(&a.antiAffinity, {"anti"}, false, T("Anti Affinity"));
  flags.BoolVar(&a.publishAll, {"P"}, false, T("Publish All Ports"));
  flags.StringVar(&a.bind, {"bind"}, "", T("App"));
  flags.Parse(afterFirst(words));
  // What the options leave over: the image first, then the words of its command.
  a.args = flags.Args();
  return a;
}

// The group's variables: the files' first, then the values typed one by
// one, so that those win. Ends the command on a value it cannot send.
std::vector<std::string> groupCreateEnvList(const CommandEnv& env, const GroupCreateAsked& a) {
  std::vector<std::string> envList = a.envs;
  if (!a.envFiles.empty()) {
    env.debugLog("env-files:", a.envFiles);
    auto merged = readKVStrings(a.envFiles, a.envs);
    if (merged.err) {
      // Text that is not UTF-8 ends the command. Another failure, such as a file that does not
      // open, is only a warning, and the request goes on with the typed values alone, because a
      // failed merge gives no list.
      if (merged.err.code() == kestrix::Error::Code::InvalidText) env.ui->Failed(merged.err.message());
      env.ui->Warn(merged.err.message());
    } else {
      envList = merged.value;
    }
  }
  env.debugLog("env-files:", a.envFiles);
  // The merge does not check the typed values, so they are tested here whether or not there were
  // files.
  if (kestrix::Error bad = CheckEnvValues(a.envs)) env.ui->Failed(bad.message());
  return envList;
}

// Ends the command when the request cannot make a group; else settles the
// instance counts and gives the image as the registry names it.
std::string checkGroupCreate(const CommandEnv& env, GroupCreateAsked& a) {
  auto& ui = *env.ui;
  // Has to come first: countValue reads a count that still has its quotes as 0, and the
  // comparisons below would go wrong.
  normaliseCounts(env, {&a.desired, &a.maxCount, &a.minCount});
  if (a.maxCount.empty()) a.maxCount = a.desired;
  // The maximum wins over the desired count: "--desired 5 --max 3" asks for 3.
  if (countValue(a.maxCount) < countValue(a.desired)) a.desired = a.maxCount;

  const std::string registry = registryHost(env.getConfig().first);

  if (a.name.empty()) {
    ui.Failed(
        T("Specify a name for your group by using the '{{.Option}}' option and try again.", {{"Option", "--name"}}));
  }
  for (const auto& v : a.volumes) {
    std::size_t colon = v.find(':');
    // Something must stand on both sides of the first colon: "data:/mnt" passes, while "data",
    // ":/mnt" and "data:" are refused. The tests for no colon and for one at the start come before
    // the one that adds to it.
    if (colon == std::string::npos || colon == 0 || colon + 1 >= v.size()) {
      ui.Failed(T("Invalid '{{.Option}}' or '{{.ShortOption}}' option syntax. Try again.",
                  {{"Option", "--volume"}, {"ShortOption", "-v"}}));
    }
  }
  if (std::find(std::begin(kMemorySizes), std::end(kMemorySizes), a.memory) == std::end(kMemorySizes)) {
    std::vector<std::string> sizes;
    for (std::int64_t m : kMemorySizes) sizes.push_back(std::to_string(m));
    ui.Failed(
        T("The configuration request was not valid. Allowed memory configurations in MB are:\n"
          "{{.Flavors}}\nTry again.",
          {{"Flavors", "[" + joinWords(sizes, " ") + "]"}}));
  }
  // Failed does not return, so args[0] exists from here on.
  if (a.args.empty()) ui.Failed(T("Specify an image for your group and try again."));
  env.debugLog("Image", {a.args[0]});
  const std::string image = processImage(a.args[0], registry);
  env.debugLog("Processed Image", {image});
  return image;
}

// ordered_json keeps the order of insertion, so a new member has to be added at its sorted place.
// Call this only after checkGroupCreate, which guarantees an image and settles the counts.
ordered_json groupCreateBody(const GroupCreateAsked& a, const std::vector<std::string>& envList,
                             const std::string& image) {
  // Members in ascending key order: the service reads them as one sorted map.
  ordered_json body = ordered_json::object();
  // The switches are sent as the texts "true" and "false", not as JSON booleans.
  body["AntiAffinity"] = a.antiAffinity ? "true" : "false";
  body["Autorecovery"] = a.autoRecovery ? "true" : "false";
  // Skips the image; an image without a command gives an empty list, not null.
  body["Cmd"] = ordered_json(std::vector<std::string>(a.args.begin() + 1, a.args.end()));
  body["CpuShares"] = 1024;
  body["Env"] = listOrNull(envList, !a.envs.empty() || !a.envFiles.empty());
  body["Image"] = image;
  if (!a.bind.empty()) body["KestrixApp"] = a.bind;
  body["Memory"] = a.memory;
  body["Name"] = a.name;
  // 256 MB gives 4 CPUs, and the largest size, 16384 MB, gives 256.
  body["NumberCpus"] = a.memory / kMemoryPerCpu;
  // The three are matched by position and all are strings, so a swapped pair would still compile.
  body["NumberInstances"] = instanceJson({a.desired, a.maxCount, a.minCount});
  if (!a.publish.empty()) {
    std::int64_t port = 0;
    body["Port"] = parseDecimal(a.publish, port) ? port : 0;
  }
  if (a.publishAll) body["PublishAllPorts"] = "true";
  // A route needs both parts; with only one of them no Route is sent.
  if (!a.host.empty() && !a.domain.empty()) {
    body["Route"] = ordered_json::object();
    body["Route"]["domain"] = a.domain;
    body["Route"]["host"] = a.host;
  }
  body["Volumes"] = listOrNull(a.volumes, !a.volumes.empty());
  body["WorkingDir"] = "";
  return body;
}

// The name and the counts shown are those of the request, after checkGroupCreate has adjusted
// them; the id and the warnings come from the service's answer.
void reportGroupCreated(const CommandEnv& env, const GroupCreateAsked& a, const std::string& answer) {
  auto& ui = *env.ui;
  ui.Ok();
  ui.Say(T("Group creation was requested."));
  CreateInfo info = decodeCreateInfo(answer);
  if (!info.Warnings.empty()) ui.Warn(env.shown("[" + joinWords(info.Warnings, " ") + "]"));
  ui.Say(
      T("Created group \"{{.Name}}\" (id: {{.ID}}).", {{"Name", kestrix::terminal::CommandColor(a.name)},
                                                       {"ID", kestrix::terminal::CommandColor(env.shown(info.ID))}}));
  ui.Say(T("Minimum container instances: ") + a.minCount);
  ui.Say(T("Maximum container instances: ") + a.maxCount);
  ui.Say(T("Desired container instances: ") + a.desired);
}

}  // namespace

namespace groups {

void GroupCreate(const CommandEnv& env, const Words& words) {
  GroupCreateAsked asked = readGroupCreateWords(words);
  const std::vector<std::string> envList = groupCreateEnvList(env, asked);
  // Changes the counts in asked, so it must run before the body is built and the result reported.
  const std::string image = checkGroupCreate(env, asked);
  env.debugLog("Requesting route map:", {"True"});
  env.debugLog("HostName:", {asked.host});
  env.debugLog("Domain:", {asked.domain});

  ServiceCall call{Method::Post, "/containers/groups", groupCreateBody(asked, envList, image)};
  // The key and the token go along only when an app is to be bound and a key is at hand.
  if (!asked.bind.empty() && !env.apiKey.empty()) {
    call.extraHeaders = {{"X-API-Key", env.apiKey}, {"X-CF-Token", env.token}};
  }
  reportGroupCreated(env, asked, callService(env, call).body);
}

// Unlike in group-create the counts have no defaults, so one that was not typed stays empty and is
// left out of the request.
void GroupUpdate(const CommandEnv& env, const Words& words) {
  options::FlagSet flags("plugin_command");
  std::string minCount, maxCount, desired;
  arrayFlags envs;
  flags.StringVar(&minCount, {"min"}, "", T("Minimum Instances"));
  flags.StringVar(&maxCount, {"max"}, "", T("Maximum Instances"));
  flags.StringVar(&desired, {"desired"}, "", T("Desired Instances"));
  flags.ArrayVar(&envs, {"e"}, T("Environment Variables (shorthand)"));
  flags.Parse(afterFirst(words));

  // At least one change must be asked for, or there would be nothing to send.
  if (minCount.empty() && maxCount.empty() && desired.empty() && envs.empty()) usageFailure(env, "group-update");
  // The name is the one word after the options; "--min 2" alone must not
  // change a group named "2".
  if (flags.Args().size() != 1) usageFailure(env, "group-update");
  const std::string name = flags.Args()[0];
  requireName(env, name, "GROUP_NAME");
  if (kestrix::Error bad = CheckEnvValues(envs)) env.ui->Failed(bad.message());

  normaliseCounts(env, {&desired, &maxCount, &minCount});
  ordered_json body = ordered_json::object();
  // With only -e given this is an empty object, as all three counts are left out.
  body["NumberInstances"] = instanceJson({desired, maxCount, minCount});
  body["Environment"] = listOrNull(envs, !envs.empty());
  auto res = callService(env, {Method::Patch, "/containers/groups/" + pathSegment(name), body});
  env.debugLog("response body:", {res.body});
  env.ui->Ok();
  env.ui->Say(T("Group update was requested."));
}

ServiceCall groupRemove(const std::string& name, bool force) {
  return {Method::Delete, "/containers/groups/" + pathSegment(name) + (force ? "?force=true" : "")};
}

void GroupRemove(const CommandEnv& env, const Words& words) {
  auto progress = kestrix::terminal::Progress::ForStderr();
  GroupRemove(env, words, progress);
}

void GroupRemove(const CommandEnv& env, const Words& words, kestrix::terminal::Progress& progress) {
  options::FlagSet flags("plugin_command");
  bool force = false;
  flags.BoolVar(&force, {"f"}, false, T("Force Deletion"));
  flags.BoolVar(&force, {"force"}, false, T("Force Deletion"));
  flags.Parse(afterFirst(words));
  const Words names = flags.Args();
  // With no names the command ends quietly, without a request or a message.
  if (names.empty()) return;
  requireNames(env, names, "GROUP_NAME");

  // Built in the order of names, which lets the report below match a result to its group by index.
  std::vector<ServiceCall> calls;
  calls.reserve(names.size());
  for (const auto& name : names) calls.push_back(groupRemove(name, force));
  const EachOutcome result = callEach(env, calls, [&](std::size_t done, std::size_t total) {
    progress.Update(
        T("{{.Done}} of {{.Total}} done", {{"Done", std::to_string(done)}, {"Total", std::to_string(total)}}));
  });
  // The progress line must be gone before the results are printed.
  progress.Clear();

  auto& ui = *env.ui;
  auto requested = [](const std::string& name) {
    return T("Group removal for '{{.Name}}' was requested.", {{"Name", name}});
  };
  if (!result.failed) {
    for (const auto& name : names) {
      ui.Ok();
      ui.Say(requested(name));
    }
    return;
  }
  // One line for each group in the order typed. An empty message marks a call that succeeded: if
  // the second of three fails, lines one and three say the removal was requested and line two
  // gives its error. No OK is printed in this case.
  std::vector<std::string> report;
  for (std::size_t i = 0; i < names.size(); ++i) {
    report.push_back(result.messages[i].empty() ? requested(names[i]) : result.messages[i]);
  }
  failedWithReasons(env, joinWords(report, "\n"), result.reasons);
}

void ServiceBindAction(const CommandEnv& env, const Words& words) {
  ServiceBindAction(env, words.size() > 1 ? words[1] : "", words);
}

void ServiceBindAction(const CommandEnv& env, const std::string& action, const Words& words) {
  // Also keeps size() - 2 below from wrapping round, as it is unsigned.
  if (words.size() < 2) usageFailure(env, "service-" + action);
  const std::string& group = words[words.size() - 2];
  const std::string& service = words.back();
  requireName(env, group, "GROUP_NAME");
  requireName(env, service, "SERVICE_NAME");
  ordered_json operation = ordered_json::object();
  // An empty action is left out of the request, not sent as an empty text.
  if (!action.empty()) operation["Action"] = action;
  // The service name travels as a list of one.
  operation["Services"] = ordered_json::array({service});
  ordered_json body = ordered_json::object();
  body["KestrixServices"] = operation;
  auto res = callService(env, {Method::Patch, "/containers/groups/" + pathSegment(group), body});
  env.debugLog("response body:", {res.body});
  env.ui->Ok();
  env.ui->Say(T("Service {{.ServiceName}} successfully requested.", {{"ServiceName", action}}));
}

}  // namespace groups

}  // namespace vc
