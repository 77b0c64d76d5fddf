// The info report: local settings, the service's versions, the namespace,
// the space's quota and usage, bound addresses and the system messages.
#include "containers-plugin/commands/account/account_plugin.hpp"

#include <sys/types.h>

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

namespace {

// The version call's three members.
void readVersion(const std::string& body, InfoReport& report) {
  const Json obj = fields::parseObject(body);
  fields::text(obj, "Version", report.version);
  fields::text(obj, "BuildId", report.buildId);
  fields::text(obj, "BuildTime", report.buildTime);
}

std::string versionText(const InfoReport& report) {
  return report.version + " " + report.buildId + " " + report.buildTime;
}

struct BoundAddress {
  std::string container;
};

const jsonlist::Schema<BoundAddress>& boundSchema() {
  static const auto schema = jsonlist::Schema<BoundAddress>().object(
      "Bindings", jsonlist::Schema<BoundAddress>().text(
                      "ContainerId", [](BoundAddress & a) -> auto& { return a.container; }));
  return schema;
}

// The IP list as the report needs it: its bound addresses counted as the
// body arrives, so that no part of a long list is kept.
class BoundCounter {
 public:
  BoundCounter() : stream_(boundSchema(), [this](const BoundAddress& a) { bound_ += a.container.empty() ? 0 : 1; }) {}
  void feed(std::string_view piece) { stream_.feed(piece); }
  // Once the body is in: the count, 0 for a body that is no list.
  std::int64_t count() { return stream_.finish() ? bound_ : 0; }

 private:
  std::int64_t bound_ = 0;
  jsonlist::RecordStream<BoundAddress> stream_;
};

std::int64_t boundCount(const std::string& body) {
  BoundCounter counter;
  counter.feed(body);
  return counter.count();
}

struct SystemMessage {
  std::string message, created;
};

void putMessageText(std::FILE* f, const std::string& text) {
  const auto length = static_cast<std::uint64_t>(text.size());
  std::fwrite(&length, sizeof length, 1, f);
  std::fwrite(text.data(), 1, text.size(), f);
}

std::string getMessageText(std::FILE* f) {
  std::uint64_t length = 0;
  if (std::fread(&length, sizeof length, 1, f) != 1) return {};
  std::string text(static_cast<std::size_t>(length), '\0');
  if (length > 0 && std::fread(text.data(), 1, text.size(), f) != text.size()) return {};
  return text;
}

}  // namespace

void MessageList::emplace_back(std::string text, std::string created) {
  // A message costs its texts and its place in the list, so that a list of
  // empty messages is bounded too.
  const std::size_t bytes = text.size() + created.size() + sizeof(Message);
  if (spilled_ == 0 && (keptBytes_ + bytes <= keepBytes_ || fileFailed_)) {
    keptBytes_ += bytes;
    kept_.emplace_back(std::move(text), std::move(created));
    return;
  }
  if (!file_) {
    // Unlinked at once and readable by its owner only: nothing is left behind.
    file_.reset(std::tmpfile(), [](std::FILE* f) { std::fclose(f); });
    if (!file_) {
      fileFailed_ = true;
      keptBytes_ += bytes;
      kept_.emplace_back(std::move(text), std::move(created));
      return;
    }
  }
  std::FILE* f = file_.get();
  // Reading moved the position; writing goes on at the end.
  if (reading_ && ::fseeko(f, 0, SEEK_END) != 0) return;
  reading_ = false;
  putMessageText(f, text);
  putMessageText(f, created);
  ++spilled_;
}

MessageList::Message MessageList::operator[](std::size_t i) const {
  if (i < kept_.size()) return kept_[i];
  std::FILE* f = file_.get();
  const std::size_t at = i - kept_.size();
  if (f == nullptr || at >= spilled_) return {};
  if (!reading_ || at < readNext_) {
    if (::fseeko(f, 0, SEEK_SET) != 0) return {};
    reading_ = true;
    readNext_ = 0;
  }
  for (; readNext_ < at; ++readNext_) {
    getMessageText(f);
    getMessageText(f);
  }
  std::string text = getMessageText(f);
  std::string created = getMessageText(f);
  ++readNext_;
  return {std::move(text), std::move(created)};
}

void MessageList::clear() {
  kept_.clear();
  keptBytes_ = 0;
  spilled_ = 0;
  file_.reset();
  fileFailed_ = false;
  reading_ = false;
  readNext_ = 0;
}

namespace {

// The messages call's records, decoded as the body arrives; only their
// texts are kept. "[]" alone shows no block at all.
class MessageReader {
 public:
  explicit MessageReader(InfoReport& report)
      : report_(report),
        stream_(schema(), [this](const SystemMessage& m) { report_.messages.emplace_back(m.message, m.created); }) {
    report_.messages.clear();
  }
  void feed(std::string_view piece) {
    if (head_.size() < 3) head_ += piece.substr(0, 3 - head_.size());
    bytes_ += piece.size();
    stream_.feed(piece);
  }
  void finish() {
    if (!stream_.finish()) report_.messages.clear();
    report_.messageBlock = !(bytes_ == 2 && head_ == "[]");
  }

 private:
  static const jsonlist::Schema<SystemMessage>& schema() {
    static const auto messages = jsonlist::Schema<SystemMessage>()
                                     .text(
                                         "message", [](SystemMessage & m) -> auto& { return m.message; })
                                     .text(
                                         "created_date", [](SystemMessage & m) -> auto& { return m.created; });
    return messages;
  }

  InfoReport& report_;
  std::string head_;  // the body's first bytes, enough to tell "[]"
  std::size_t bytes_ = 0;
  jsonlist::RecordStream<SystemMessage> stream_;
};

void readMessages(const std::string& body, InfoReport& report) {
  MessageReader reader(report);
  reader.feed(body);
  reader.finish();
}

void printMessages(const CommandEnv& env, const InfoReport& report) {
  if (!report.messageBlock) return;
  const std::string title = T("* SYSTEM MESSAGE *");
  const std::string stars(calculateWidth(title), '*');
  env.ui->Say(stars);
  env.ui->Say(title);
  env.ui->Say(stars);
  for (std::size_t i = 0; i < report.messages.size(); ++i) {
    const auto [message, created] = report.messages[i];
    env.ui->Say(env.shown(message) + T(" || Creation Time: ") + env.shown(created));
  }
}

enum InfoCall { kVersion, kNamespace, kUsage, kIps, kMessages };

// The five calls, sent side by side: the messages need no other answer, so
// they travel with the rest instead of a round trip of their own. The IP
// list and the messages, the two that may be long, are read as they arrive.
struct InfoCalls {
  explicit InfoCalls(InfoReport& report) : messages(report) {}
  std::vector<ServiceAnswer> sent;
  BoundCounter ips;
  MessageReader messages;
};

void sendInfoCalls(const CommandEnv& env, InfoCalls& calls) {
  env.debugLog("spaceId", {env.space});
  std::vector<BodyPieces> bodies(kMessages + 1);
  bodies[kIps] = [&calls](std::string_view piece) { calls.ips.feed(piece); };
  bodies[kMessages] = [&calls](std::string_view piece) { calls.messages.feed(piece); };
  calls.sent = sendSideBySide(env,
                              {{Method::Get, "/containers/version"},
                               {Method::Get, "/registry/namespaces"},
                               {Method::Get, "/containers/usage"},
                               {Method::Get, "/containers/floating-ips?all=true"},
                               {Method::Get, "/containers/messages"}},
                              bodies);
}

// The rows' answers, checked in the order the rows need them: the first
// failure ends the command with its message alone, before anything of the
// report is shown.
void readRows(const CommandEnv& env, InfoCalls& calls, InfoReport& report) {
  std::vector<ServiceAnswer>& sent = calls.sent;
  report.usage = decodeUsage(checkedAnswer(env, sent[kUsage]).body);
  readVersion(checkedAnswer(env, sent[kVersion]).body, report);
  report.ns = getNamespace(checkedAnswer(env, sent[kNamespace]).body);
  checkedAnswer(env, sent[kIps]);
  report.publicIpsBound = calls.ips.count();
}

// The messages' answer, judged last, and their records.
void readMessageRows(const CommandEnv& env, InfoCalls& calls) {
  checkedAnswer(env, calls.sent[kMessages]);
  calls.messages.finish();
}

void addRows(const CommandEnv& env, const InfoReport& report, kestrix::terminal::Table& table) {
  const std::vector<std::string> usage = getUsage(report.usage);
  table.Add({T("VXS API Version"), env.shown(versionText(report))});
  table.Add({T("Namespace"), env.shown(report.ns)});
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
  table.Add({T("Public IPs bound"), std::to_string(report.publicIpsBound)});
}

// The rows from the service, the table printed, then the messages: their
// answer is judged only once the table is out.
void printReportTable(const CommandEnv& env, InfoCalls& calls, InfoReport& report, kestrix::terminal::Table& table) {
  addRows(env, report, table);
  table.Print();
  readMessageRows(env, calls);
  printMessages(env, report);
}

}  // namespace

std::string getVxsApiVersion(const std::string& body) {
  InfoReport report;
  readVersion(body, report);
  return versionText(report);
}

std::string getNamespace(const std::string& body) {
  std::string ns;
  fields::text(fields::parseObject(body), "namespace", ns);
  return ns;
}

std::string getIpBind(const std::string& body) { return std::to_string(boundCount(body)); }

std::vector<std::string> GetRawUsage(const CommandEnv& env) {
  return getUsage(decodeUsage(callService(env, {Method::Get, "/containers/usage"}).body));
}

void getMessage(const CommandEnv& env, const std::string& body) {
  InfoReport report;
  readMessages(body, report);
  printMessages(env, report);
}

void runParallel(const CommandEnv& env, kestrix::terminal::Table& table) {
  InfoReport report;
  InfoCalls calls(report);
  sendInfoCalls(env, calls);
  readRows(env, calls, report);
  printReportTable(env, calls, report, table);
}

const JsonMembers& infoJsonMembers() {
  static const JsonMembers members = {
      {"time", "the time of the report: ISO 8601 text in UTC"},
      {"debugMode",
       "the value of KESTRIX_TRACE (empty when unset) once init has stored a registry host; \"false\" before "
       "that, whatever the trace setting"},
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

namespace {

// A message as the report's document writes it.
nlohmann::ordered_json messageRecord(const std::pair<std::string, std::string>& m) {
  return {{"message", m.first}, {"created", m.second}};
}

// The report's members before its messages.
nlohmann::ordered_json infoMembers(const InfoReport& r) {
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
          {"publicIpsBound", r.publicIpsBound}};
}

// The report's document with its messages written one at a time: a long
// list of them is held as texts only, never as a tree as well.
void printInfoJson(const CommandEnv& env, const InfoReport& report) {
  printJsonWithList(env, infoMembers(report), "messages", report.messages.size(),
                    [&report](std::size_t i) { return messageRecord(report.messages[i]); });
}

}  // namespace

nlohmann::ordered_json infoRecord(const InfoReport& r) {
  nlohmann::ordered_json record = infoMembers(r);
  nlohmann::ordered_json& messages = record["messages"] = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < r.messages.size(); ++i) messages.push_back(messageRecord(r.messages[i]));
  return record;
}

void GetInfo(const CommandEnv& env, const Words&) {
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

  InfoCalls calls(report);
  sendInfoCalls(env, calls);
  readRows(env, calls, report);
  if (env.json) {
    // Nothing is printed before every answer is in; the messages are still
    // checked last, so the same failure ends the command in both forms.
    readMessageRows(env, calls);
    printInfoJson(env, report);
    return;
  }
  std::unique_ptr<kestrix::terminal::Table> table = env.ui->Table({" ", " "});
  table->Add({T("Date/Time"), localTimeText(now)});
  table->Add({T("Debug mode"), report.debugMode});
  table->Add({T("VXS host/url"), report.serviceUrl});
  table->Add({T("Registry host"), report.registryHost});
  table->Add({T("Kestrix api host/url"), report.apiEndpoint});
  if (!report.orgName.empty()) table->Add({T("Kestrix Org"), report.orgName + "(" + report.orgGuid + ")"});
  if (!report.spaceName.empty()) table->Add({T("Kestrix Space"), report.spaceName + "(" + report.spaceGuid + ")"});
  table->Add({T("VXS CLI Version"), report.pluginVersion});
  printReportTable(env, calls, report, *table);
}

}  // namespace vc::account
