// The info report: local settings, the service's versions, the namespace,
// the space's quota and usage, bound addresses and the system messages.
#include "containers-plugin/commands/account/account_plugin.hpp"

#include <cstdio>
#include <memory>
#include <tuple>
#include <utility>

#include "containers-plugin/kit/service_call.hpp"
#include "containers-plugin/kit/time_text.hpp"
#include "containers-plugin/i18n/i18n.hpp"
#include "containers-plugin/kit/json_fields.hpp"
#include "kestrix-cli-sdk/kestrix/terminal/ui.hpp"

namespace vc::account {

namespace {

using fields::Json;

// The plugin's own version, as its metadata gives it to the host.
constexpr const char* kPluginVersion = "1.0.0";

}  // namespace

std::string procStr(std::int64_t n) { return n < 0 ? T("Unlimited") : std::to_string(n); }

std::size_t calculateWidth(std::string_view text) {
  std::size_t width = 0;
  std::size_t i = 0;
  auto continuation = [&](std::size_t at) {
    return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
  };
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t length = 1;
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
    }
    bool whole = true;
    for (std::size_t k = 1; k < length; ++k) whole = whole && continuation(i + k);
    if (!whole) length = 1;  // not the start of a valid character: one column, one byte
    width += length == 3 ? 2 : 1;
    i += length;
  }
  return width;
}

UsageInfo decodeUsage(const std::string& body) {
  UsageInfo info;
  Json obj = fields::parseObject(body);
  fields::text(obj, "Environment", info.Environment);
  if (const Json* limits = fields::member(obj, "Limits")) {
    fields::integer(*limits, "containers", info.limits.containers);
    fields::integer(*limits, "floating_ips", info.limits.floating_ips);
    fields::integer(*limits, "memory_MB", info.limits.memory_MB);
    fields::integer(*limits, "vcpu", info.limits.vcpu);
  }
  if (const Json* usage = fields::member(obj, "Usage")) {
    fields::integer(*usage, "containers", info.usage.containers);
    fields::integer(*usage, "floating_ips", info.usage.floating_ips);
    fields::integer(*usage, "memory_MB", info.usage.memory_MB);
    fields::integer(*usage, "running", info.usage.running);
    fields::integer(*usage, "vcpu", info.usage.vcpu);
  }
  return info;
}

std::vector<std::string> getUsage(const UsageInfo& info) {
  return {procStr(info.limits.containers),  procStr(info.usage.containers),
          procStr(info.usage.running),      procStr(info.limits.vcpu),
          procStr(info.usage.vcpu),         procStr(info.limits.memory_MB),
          procStr(info.usage.memory_MB),    procStr(info.limits.floating_ips),
          procStr(info.usage.floating_ips), info.Environment};
}

std::string getVxsApiVersion(const std::string& body) {
  Json obj = fields::parseObject(body);
  std::string version, buildId, buildTime;
  fields::text(obj, "Version", version);
  fields::text(obj, "BuildId", buildId);
  fields::text(obj, "BuildTime", buildTime);
  return version + " " + buildId + " " + buildTime;
}

std::string getNamespace(const std::string& body) {
  std::string ns;
  fields::text(fields::parseObject(body), "namespace", ns);
  return ns;
}

namespace {

std::int64_t boundCount(const std::string& body) {
  std::int64_t bound = 0;
  for (const Json& ip : fields::parseList(body)) {
    std::string container;
    if (const Json* bindings = fields::member(ip, "Bindings")) fields::text(*bindings, "ContainerId", container);
    if (!container.empty()) ++bound;
  }
  return bound;
}

}  // namespace

std::string getIpBind(const std::string& body) { return std::to_string(boundCount(body)); }

std::vector<std::string> GetRawUsage(const CommandEnv& env) {
  return getUsage(decodeUsage(callService(env, {Method::Get, "/containers/usage"}).body));
}

void getMessage(const CommandEnv& env, const std::string& body) {
  if (body == "[]") return;
  const std::string title = T("* SYSTEM MESSAGE *");
  const std::string stars(calculateWidth(title), '*');
  env.ui->Say(stars);
  env.ui->Say(title);
  env.ui->Say(stars);
  for (const Json& record : fields::parseList(body)) {
    std::string message, created;
    fields::text(record, "message", message);
    fields::text(record, "created_date", created);
    env.ui->Say(env.shown(message) + T(" || Creation Time: ") + env.shown(created));
  }
}

void runParallel(const CommandEnv& env, kestrix::terminal::Table& table) {
  env.debugLog("spaceId", {env.space});
  enum { kVersion, kNamespace, kUsage, kIps, kMessages };
  // The messages need no other answer, so they travel with the rest instead
  // of a round trip of their own; their answer is still judged after the
  // table. The rows' answers are checked in the order the rows need them:
  // the first failure ends the command with its message alone, before
  // anything of the table is shown.
  std::vector<ServiceAnswer> sent = sendSideBySide(env, {{Method::Get, "/containers/version"},
                                                         {Method::Get, "/registry/namespaces"},
                                                         {Method::Get, "/containers/usage"},
                                                         {Method::Get, "/containers/floating-ips?all=true"},
                                                         {Method::Get, "/containers/messages"}});
  const std::vector<std::string> usage = getUsage(decodeUsage(checkedAnswer(env, sent[kUsage]).body));
  const std::string version = getVxsApiVersion(checkedAnswer(env, sent[kVersion]).body);
  const std::string ns = getNamespace(checkedAnswer(env, sent[kNamespace]).body);
  const std::string bound = getIpBind(checkedAnswer(env, sent[kIps]).body);

  table.Add({T("VXS API Version"), env.shown(version)});
  table.Add({T("Namespace"), env.shown(ns)});
  table.Add({T("Environment name"), env.shown(usage[9])});
  table.Add({T("Containers limit"), usage[0]});
  table.Add({T("Containers usage"), usage[1]});
  table.Add({T("Containers running"), usage[2]});
  table.Add({T("CPU limit (cores)"), usage[3]});
  table.Add({T("CPU usage (cores)"), usage[4]});
  table.Add({T("Memory limit(MB)"), usage[5]});
  table.Add({T("Memory usage(MB)"), usage[6]});
  table.Add({T("Floating IPs limit"), usage[7]});
  table.Add({T("Floating IPs allocated"), usage[8]});
  table.Add({T("Public IPs bound"), bound});
  table.Print();

  getMessage(env, checkedAnswer(env, sent[kMessages]).body);
}

const JsonMembers& infoJsonMembers() {
  static const JsonMembers members = {
      {"time", "the time of the report: ISO 8601 text in UTC"},
      {"debugMode", "the trace setting as the report shows it (\"false\" when off)"},
      {"serviceUrl", "the container service's address"},
      {"registryHost", "the image registry's host"},
      {"apiEndpoint", "the host tool's API endpoint"},
      {"orgName", "the current organisation's name"},
      {"orgGuid", "its GUID"},
      {"spaceName", "the current space's name"},
      {"spaceGuid", "its GUID"},
      {"pluginVersion", "this plugin's version"},
      {"serviceVersion.version", "the service's version"},
      {"serviceVersion.buildId", "the service's build ID"},
      {"serviceVersion.buildTime", "the service's build time, as the service writes it"},
      {"namespace", "the registry namespace"},
      {"environment", "the service's environment name"},
      {"limits.containers", "how many containers the space may hold, a number; below 0: no limit"},
      {"limits.vcpu", "its CPU cores, in the same form"},
      {"limits.memoryMb", "its memory in MB, in the same form"},
      {"limits.floatingIps", "its public IP addresses, in the same form"},
      {"usage.containers", "the containers the space holds, a number"},
      {"usage.running", "those of them running, a number"},
      {"usage.vcpu", "the CPU cores they use, a number"},
      {"usage.memoryMb", "the memory in MB they use, a number"},
      {"usage.floatingIps", "the public IP addresses allocated, a number"},
      {"publicIpsBound", "how many of those are bound to a container, a number"},
      {"messages", "the service's system messages, a list of records"},
      {"messages[].message", "the message's text"},
      {"messages[].created", "when it was written, as the service writes it"},
  };
  return members;
}

nlohmann::ordered_json infoRecord(const InfoReport& r) {
  using ordered_json = nlohmann::ordered_json;
  ordered_json messages = ordered_json::array();
  for (const auto& [message, created] : r.messages) messages.push_back({{"message", message}, {"created", created}});
  const UsageInfo& u = r.usage;
  return {{"time", r.time},
          {"debugMode", r.debugMode},
          {"serviceUrl", r.serviceUrl},
          {"registryHost", r.registryHost},
          {"apiEndpoint", r.apiEndpoint},
          {"orgName", r.orgName},
          {"orgGuid", r.orgGuid},
          {"spaceName", r.spaceName},
          {"spaceGuid", r.spaceGuid},
          {"pluginVersion", r.pluginVersion},
          {"serviceVersion", {{"version", r.version}, {"buildId", r.buildId}, {"buildTime", r.buildTime}}},
          {"namespace", r.ns},
          {"environment", u.Environment},
          {"limits",
           {{"containers", u.limits.containers},
            {"vcpu", u.limits.vcpu},
            {"memoryMb", u.limits.memory_MB},
            {"floatingIps", u.limits.floating_ips}}},
          {"usage",
           {{"containers", u.usage.containers},
            {"running", u.usage.running},
            {"vcpu", u.usage.vcpu},
            {"memoryMb", u.usage.memory_MB},
            {"floatingIps", u.usage.floating_ips}}},
          {"publicIpsBound", r.publicIpsBound},
          {"messages", std::move(messages)}};
}

namespace {

// The report as one JSON object: the messages are read beside the other
// four calls, as nothing is printed before all have answered, and checked
// last, so the same failure ends the command as in the table form.
void infoJson(const CommandEnv& env, InfoReport report) {
  env.debugLog("spaceId", {env.space});
  enum { kVersion, kNamespace, kUsage, kIps, kMessages };
  const auto done = callSideBySide(env,
                                   {{Method::Get, "/containers/version"},
                                    {Method::Get, "/registry/namespaces"},
                                    {Method::Get, "/containers/usage"},
                                    {Method::Get, "/containers/floating-ips?all=true"},
                                    {Method::Get, "/containers/messages"}},
                                   {kUsage, kVersion, kNamespace, kIps, kMessages});
  report.usage = decodeUsage(done[kUsage].body);
  const Json version = fields::parseObject(done[kVersion].body);
  fields::text(version, "Version", report.version);
  fields::text(version, "BuildId", report.buildId);
  fields::text(version, "BuildTime", report.buildTime);
  report.ns = getNamespace(done[kNamespace].body);
  report.publicIpsBound = boundCount(done[kIps].body);
  for (const Json& record : fields::parseList(done[kMessages].body)) {
    std::string message, created;
    fields::text(record, "message", message);
    fields::text(record, "created_date", created);
    report.messages.emplace_back(std::move(message), std::move(created));
  }
  printJson(env, infoRecord(report));
}

}  // namespace

void GetInfo(const CommandEnv& env, const Words&) {
  if (env.json) {
    std::timespec now{};
    std::timespec_get(&now, TIME_UTC);
    InfoReport report;
    const nlohmann::ordered_json time = isoTime(now.tv_sec);
    if (time.is_string()) report.time = time.get<std::string>();
    std::tie(report.registryHost, report.debugMode) = env.getConfig();
    report.serviceUrl = env.service.url();
    report.apiEndpoint = env.apiEndpoint;
    report.orgName = env.orgName;
    report.orgGuid = env.orgGuid;
    report.spaceName = env.spaceName;
    report.spaceGuid = env.space;
    report.pluginVersion = kPluginVersion;
    return infoJson(env, std::move(report));
  }
  std::unique_ptr<kestrix::terminal::Table> table = env.ui->Table({" ", " "});
  std::timespec now{};
  std::timespec_get(&now, TIME_UTC);
  const auto [regHost, debugMode] = env.getConfig();

  table->Add({T("Date/Time"), localTimeText(now)});
  table->Add({T("Debug mode"), debugMode});
  table->Add({T("VXS host/url"), env.service.url()});
  table->Add({T("Registry host"), regHost});
  table->Add({T("Kestrix api host/url"), env.apiEndpoint});
  if (!env.orgName.empty()) table->Add({T("Kestrix Org"), env.orgName + "(" + env.orgGuid + ")"});
  if (!env.spaceName.empty()) table->Add({T("Kestrix Space"), env.spaceName + "(" + env.space + ")"});
  table->Add({T("VXS CLI Version"), kPluginVersion});

  runParallel(env, *table);
}

}  // namespace vc::account
