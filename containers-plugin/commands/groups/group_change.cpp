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

constexpr std::int64_t kMemorySizes[] = {64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384};
// The smallest size buys one CPU.
constexpr std::int64_t kMemoryPerCpu = 64;
constexpr const char* kPublicImages[] = {"pellamyr", "drossik", "alvetta", "quintaro"};

std::string trimAll(std::string s, char c) {
  std::size_t from = s.find_first_not_of(c);
  if (from == std::string::npos) return std::string();
  return s.substr(from, s.find_last_not_of(c) - from + 1);
}

// An optional sign and decimal digits, the whole text, within 64 bits.
bool parseDecimal(const std::string& text, std::int64_t& out) {
  const char* first = text.data();
  const char* last = first + text.size();
  if (first != last && *first == '+') {
    ++first;
    if (first != last && *first == '-') return false;
  }
  if (first == last) return false;
  auto [ptr, ec] = std::from_chars(first, last, out);
  return ec == std::errc() && ptr == last;
}

// A count already checked by trimQuote; empty reads as 0.
std::int64_t countValue(const std::string& count) {
  std::int64_t n = 0;
  return parseDecimal(count, n) ? n : 0;
}

[[noreturn]] void notANumber(const CommandEnv& env) {
  env.ui->Failed(T("max, min, desired value has to be a number"));
  kestrix::terminal::PanicQuietly();  // Failed never returns; this tells the compiler so
}

void normaliseCounts(const CommandEnv& env, std::initializer_list<std::string*> counts) {
  for (std::string* count : counts) {
    auto trimmed = trimQuote(*count);
    if (trimmed.err) notANumber(env);
    *count = trimmed.value;
  }
}

ordered_json instanceJson(const Instance& in) {
  ordered_json out = ordered_json::object();
  if (!in.Desired.empty()) out["Desired"] = in.Desired;
  if (!in.Max.empty()) out["Max"] = in.Max;
  if (!in.Min.empty()) out["Min"] = in.Min;
  return out;
}

ordered_json listOrNull(const std::vector<std::string>& items, bool given) {
  return given ? ordered_json(items) : ordered_json(nullptr);
}

// The registry as an image reference names it: a host, never a URL.
std::string registryHost(std::string address) {
  for (const char* scheme : {"https://", "http://"}) {
    if (address.rfind(scheme, 0) == 0) return address.substr(std::string_view(scheme).size());
  }
  return address;
}

}  // namespace

kestrix::Result<std::string> trimQuote(const std::string& value) {
  if (value.empty()) return {value, {}};
  std::int64_t n = 0;
  if (!parseDecimal(trimAll(trimAll(value, '\''), '"'), n)) {
    return {{}, kestrix::Error("max, min, desired value has to be a number")};
  }
  return {std::to_string(n), {}};
}

bool isPublicImage(const std::string& image) {
  for (const char* p : kPublicImages) {
    if (image == p) return true;
  }
  return false;
}

std::string processImage(const std::string& image, const std::string& registry) {
  if (image.find(registry) != std::string::npos) return image;
  if (image.find('/') != std::string::npos || isPublicImage(image)) return registry + "/" + image;
  return image;
}

CreateInfo decodeCreateInfo(const std::string& body) {
  CreateInfo info;
  fields::Json j = fields::parseObject(body);
  fields::text(j, "Id", info.ID);
  if (const fields::Json* w = fields::member(j, "Warnings"); w != nullptr && w->is_array()) {
    for (const auto& item : *w) info.Warnings.push_back(item.is_string() ? item.get<std::string>() : item.dump());
  }
  return info;
}

namespace groups {

void GroupCreate(const CommandEnv& env, const Words& words) {
  options::FlagSet flags("plugin_command");
  std::string name, host, domain, publish, minCount, maxCount, desired, bind;
  std::int64_t memory = 256;
  arrayFlags envs, envFiles, volumes;
  bool autoRecovery = false, antiAffinity = false, publishAll = false;
  flags.StringVar(&name, {"name"}, "", T("Group Name"));
  flags.StringVar(&host, {"n"}, "", T("Host Name (shorthand)"));
  flags.StringVar(&host, {"hostname"}, "", T("Host Name"));
  flags.StringVar(&domain, {"d"}, "", T("Domain"));
  flags.StringVar(&domain, {"domain"}, "", T("Domain"));
  flags.IntVar(&memory, {"memory"}, 256, T("Memory"));
  flags.IntVar(&memory, {"m"}, 256, T("Memory (shorthand)"));
  flags.ArrayVar(&envs, {"env"}, T("Environment Variables"));
  flags.ArrayVar(&envs, {"e"}, T("Environment Variables (shorthand)"));
  flags.ArrayVar(&envFiles, {"env-file"}, T("Environment Variables File"));
  flags.StringVar(&publish, {"publish"}, "", T("publish port"));
  flags.StringVar(&publish, {"p"}, "", T("publish port (shorthand)"));
  flags.ArrayVar(&volumes, {"volume"}, T("Volume"));
  flags.ArrayVar(&volumes, {"v"}, T("Volume (shorthand)"));
  flags.StringVar(&minCount, {"min"}, "1", T("Minimum Instances"));
  flags.StringVar(&maxCount, {"max"}, "", T("Maximum Instances"));
  flags.StringVar(&desired, {"desired"}, "2", T("Desired Instances"));
  flags.BoolVar(&autoRecovery, {"auto"}, false, T("Auto Recovery"));
  flags.BoolVar(&antiAffinity, {"anti"}, false, T("Anti Affinity"));
  flags.BoolVar(&publishAll, {"P"}, false, T("Publish All Ports"));
  flags.StringVar(&bind, {"bind"}, "", T("App"));
  flags.Parse(afterFirst(words));
  auto& ui = *env.ui;

  // Values typed one by one come after the files', so they win.
  std::vector<std::string> envList = envs;
  if (!envFiles.empty()) {
    env.debugLog("env-files:", envFiles);
    auto merged = readKVStrings(envFiles, envs);
    if (merged.err) {
      if (merged.err.code() == kestrix::Error::Code::InvalidText) ui.Failed(merged.err.message());
      ui.Warn(merged.err.message());
    } else {
      envList = merged.value;
    }
  }
  env.debugLog("env-files:", envFiles);
  if (kestrix::Error bad = CheckEnvValues(envs)) ui.Failed(bad.message());

  normaliseCounts(env, {&desired, &maxCount, &minCount});
  if (maxCount.empty()) maxCount = desired;
  if (countValue(maxCount) < countValue(desired)) desired = maxCount;

  const std::string registry = registryHost(env.getConfig().first);

  if (name.empty()) {
    ui.Failed(
        T("Specify a name for your group by using the '{{.Option}}' option and try again.", {{"Option", "--name"}}));
  }
  for (const auto& v : volumes) {
    std::size_t colon = v.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= v.size()) {
      ui.Failed(T("Invalid '{{.Option}}' or '{{.ShortOption}}' option syntax. Try again.",
                  {{"Option", "--volume"}, {"ShortOption", "-v"}}));
    }
  }
  if (std::find(std::begin(kMemorySizes), std::end(kMemorySizes), memory) == std::end(kMemorySizes)) {
    std::vector<std::string> sizes;
    for (std::int64_t m : kMemorySizes) sizes.push_back(std::to_string(m));
    ui.Failed(
        T("The configuration request was not valid. Allowed memory configurations in MB are:\n"
          "{{.Flavors}}\nTry again.",
          {{"Flavors", "[" + joinWords(sizes, " ") + "]"}}));
  }
  const auto& args = flags.Args();
  if (args.empty()) ui.Failed(T("Specify an image for your group and try again."));
  env.debugLog("Image", {args[0]});
  const std::string image = processImage(args[0], registry);
  env.debugLog("Processed Image", {image});

  // Members in ascending key order: the service reads them as one sorted map.
  ordered_json body = ordered_json::object();
  body["AntiAffinity"] = antiAffinity ? "true" : "false";
  body["Autorecovery"] = autoRecovery ? "true" : "false";
  body["Cmd"] = ordered_json(std::vector<std::string>(args.begin() + 1, args.end()));
  body["CpuShares"] = 1024;
  body["Env"] = listOrNull(envList, !envs.empty() || !envFiles.empty());
  body["Image"] = image;
  if (!bind.empty()) body["KestrixApp"] = bind;
  body["Memory"] = memory;
  body["Name"] = name;
  body["NumberCpus"] = memory / kMemoryPerCpu;
  body["NumberInstances"] = instanceJson({desired, maxCount, minCount});
  if (!publish.empty()) {
    std::int64_t port = 0;
    body["Port"] = parseDecimal(publish, port) ? port : 0;
  }
  if (publishAll) body["PublishAllPorts"] = "true";
  env.debugLog("Requesting route map:", {"True"});
  env.debugLog("HostName:", {host});
  env.debugLog("Domain:", {domain});
  if (!host.empty() && !domain.empty()) {
    body["Route"] = ordered_json::object();
    body["Route"]["domain"] = domain;
    body["Route"]["host"] = host;
  }
  body["Volumes"] = listOrNull(volumes, !volumes.empty());
  body["WorkingDir"] = "";

  ServiceCall call{Method::Post, "/containers/groups", body};
  if (!bind.empty() && !env.apiKey.empty()) {
    call.extraHeaders = {{"X-API-Key", env.apiKey}, {"X-CF-Token", env.token}};
  }
  auto res = callService(env, call);

  ui.Ok();
  ui.Say(T("Group creation was requested."));
  CreateInfo info = decodeCreateInfo(res.body);
  if (!info.Warnings.empty()) ui.Warn(env.shown("[" + joinWords(info.Warnings, " ") + "]"));
  ui.Say(T(
      "Created group \"{{.Name}}\" (id: {{.ID}}).",
      {{"Name", kestrix::terminal::CommandColor(name)}, {"ID", kestrix::terminal::CommandColor(env.shown(info.ID))}}));
  ui.Say(T("Minimum container instances: ") + minCount);
  ui.Say(T("Maximum container instances: ") + maxCount);
  ui.Say(T("Desired container instances: ") + desired);
}

void GroupUpdate(const CommandEnv& env, const Words& words) {
  options::FlagSet flags("plugin_command");
  std::string minCount, maxCount, desired;
  arrayFlags envs;
  flags.StringVar(&minCount, {"min"}, "", T("Minimum Instances"));
  flags.StringVar(&maxCount, {"max"}, "", T("Maximum Instances"));
  flags.StringVar(&desired, {"desired"}, "", T("Desired Instances"));
  flags.ArrayVar(&envs, {"e"}, T("Environment Variables (shorthand)"));
  flags.Parse(afterFirst(words));

  if (minCount.empty() && maxCount.empty() && desired.empty() && envs.empty()) usageFailure(env, "group-update");
  // The name is the one word after the options; "--min 2" alone must not
  // change a group named "2".
  if (flags.Args().size() != 1) usageFailure(env, "group-update");
  const std::string name = flags.Args()[0];
  requireName(env, name, "GROUP_NAME");
  if (kestrix::Error bad = CheckEnvValues(envs)) env.ui->Failed(bad.message());

  normaliseCounts(env, {&desired, &maxCount, &minCount});
  ordered_json body = ordered_json::object();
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
  if (names.empty()) return;
  requireNames(env, names, "GROUP_NAME");

  std::vector<ServiceCall> calls;
  calls.reserve(names.size());
  for (const auto& name : names) calls.push_back(groupRemove(name, force));
  const EachOutcome result = callEach(env, calls, [&](std::size_t done, std::size_t total) {
    progress.Update(
        T("{{.Done}} of {{.Total}} done", {{"Done", std::to_string(done)}, {"Total", std::to_string(total)}}));
  });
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
  if (words.size() < 2) usageFailure(env, "service-" + action);
  const std::string& group = words[words.size() - 2];
  const std::string& service = words.back();
  requireName(env, group, "GROUP_NAME");
  requireName(env, service, "SERVICE_NAME");
  ordered_json operation = ordered_json::object();
  if (!action.empty()) operation["Action"] = action;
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
