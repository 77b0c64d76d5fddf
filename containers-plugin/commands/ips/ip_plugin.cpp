// Public IP addresses of the space: list, request, release, bind, unbind.
#include "containers-plugin/commands/ips/ip_plugin.hpp"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "containers-plugin/kit/service_call.hpp"
#include "containers-plugin/i18n/i18n.hpp"
#include "containers-plugin/kit/json_fields.hpp"
#include "containers-plugin/kit/listing.hpp"
#include "containers-plugin/kit/options.hpp"
#include "containers-plugin/kit/usage.hpp"
#include "kestrix-cli-sdk/kestrix/terminal/color.hpp"
#include "kestrix-cli-sdk/kestrix/terminal/progress.hpp"
#include "kestrix-cli-sdk/kestrix/terminal/ui.hpp"

namespace vc::ips {

namespace {

// Built once, on the first call, and shared by the table and JSON paths. The inner schema for
// "Bindings" is also over IPListStruct, so its accessor starts from the whole record and reaches
// down into Bindings. The accessors need the `auto&` return type: with plain `auto` they would
// hand back a copy instead of the record's own field.
const jsonlist::Schema<IPListStruct>& ipSchema() {
  using I = IPListStruct;
  using jsonlist::Schema;
  static const auto schema =
      Schema<I>()
          .object("Bindings", Schema<I>().text(
                                  "ContainerId", [](I & i) -> auto& { return i.Bindings.Containerid; }))
          .text(
              "IpAddress", [](I & i) -> auto& { return i.Ipaddress; });
  return schema;
}

}  // namespace

std::vector<IPListStruct> decodeIPs(const std::string& body) { return jsonlist::decode(body, ipSchema()); }

// The names here must match the keys ipRecord writes; change the two together.
const JsonMembers& ipJsonMembers() {
  static const JsonMembers members = {
      {"address", "the public IP address"},
      {"containerId", "the ID of the container instance it is bound to; empty when unbound"},
  };
  return members;
}

// The ordered JSON type keeps address ahead of containerId, the order ipJsonMembers lists them in.
nlohmann::ordered_json ipRecord(const IPListStruct& ip) {
  return {{"address", ip.Ipaddress}, {"containerId", ip.Bindings.Containerid}};
}

namespace {

// The words after the sub-command word. --json (taken off the words before)
// excludes -q.
bool quietFlag(const Words& words, bool json = false) {
  options::FlagSet flags("plugin_command");
  bool quiet = false;
  flags.BoolVar(&quiet, {"q"}, false, T("Short IP"));
  flags.Parse(afterFirst(words));
  // Has to follow Parse, which is what sets quiet. IPRequest leaves json at its default of false,
  // so this check concerns IPList alone.
  if (json && quiet) flags.Fail("flag -q cannot be used with --json");
  return quiet;
}

// Shared by bind and unbind, which differ only in the last path segment and the success text. The
// path reverses the order of the words: {"bind", A, C} posts to /containers/C/floating-ips/A/bind.
// A missing word becomes an empty string for requireName to deal with, instead of an index past
// the end, and words after the third are ignored.
void bindChange(const CommandEnv& env, const Words& words, const char* action, const std::string& done) {
  const std::string address = words.size() > 1 ? words[1] : std::string();
  const std::string container = words.size() > 2 ? words[2] : std::string();
  requireName(env, address, "IP_ADDRESS");
  requireName(env, container, "CONTAINER_INSTANCE_ID");
  auto res = callService(env, {Method::Post, "/containers/" + pathSegment(container) + "/floating-ips/" +
                                                 pathSegment(address) + "/" + action});
  env.debugLog("response body", {res.body});
  env.ui->Ok();
  env.ui->Say(done);
}

}  // namespace

// Fills in a Listing and leaves the request and the choice of output form to listing(). The
// callbacks hold references to env and ui, so ips must not be kept beyond this call.
void IPList(const CommandEnv& env, const Words& words) {
  const bool quiet = quietFlag(words, env.json);
  auto& ui = *env.ui;
  Listing<IPListStruct> ips;
  ips.schema = &ipSchema();
  ips.record = ipRecord;
  ips.headers = {T("IP Address"), T("Container ID")};
  ips.row = [&env](const IPListStruct& ip, kestrix::terminal::TableRows& rows) {
    rows.Add({env.shown(ip.Ipaddress), env.shown(ip.Bindings.Containerid)});
  };
  ips.column = [&env](const IPListStruct& ip) { return env.shown(ip.Ipaddress); };
  ips.beforeTable = [&](std::size_t count) {
    ui.Say(T("Listing IP addresses in '{{.Org}}'...", {{"Org", kestrix::terminal::CommandColor(env.orgName)}}));
    ui.Say(T("Number of allocated public IP addresses: {{.Number}}", {{"Number", std::to_string(count)}}) + "\n");
  };
  ips.afterTable = [&ui] { ui.Say(""); };
  listing(env, "/containers/floating-ips?all=true", listingForm(env, quiet), ips);
}

void IPRequest(const CommandEnv& env, const Words& words) {
  const bool quiet = quietFlag(words);
  auto res = callService(env, {Method::Post, "/containers/floating-ips/request"});
  const std::string& body = res.body;
  // For the six-character body "abcd", quotes included, substr(1, 4) gives abcd. Without the size
  // test an empty body would make substr throw, since position 1 lies past its end.
  if (quiet) {
    // The body is the address as a JSON string; anything shorter than a
    // pair of quotes has nothing to strip and is shown as it came.
    env.ui->Say(env.shown(body.size() >= 2 ? body.substr(1, body.size() - 2) : body));
    return;
  }
  env.ui->Ok();
  env.ui->Say(T("IP address {{.IPAddress}} was obtained.", {{"IPAddress", env.shown(body)}}));
}

void IPRelease(const CommandEnv& env, const Words& words) {
  auto progress = kestrix::terminal::Progress::ForStderr();
  IPRelease(env, words, progress);
}

// Sends one release per address, then reports in the order the addresses were given. If none
// failed, each address gets its own OK and line; otherwise all outcomes go into a single failure
// report.
void IPRelease(const CommandEnv& env, const Words& words, kestrix::terminal::Progress& progress) {
  const Words addresses = afterFirst(words);
  requireNames(env, addresses, "IP_ADDRESS");
  std::vector<ServiceCall> calls;
  calls.reserve(addresses.size());
  // Calls are built in the order of addresses, so the same index later pairs a result message with
  // its address.
  for (const auto& a : addresses) {
    calls.push_back({Method::Post, "/containers/floating-ips/" + pathSegment(a) + "/release"});
  }
  const EachOutcome result = callEach(env, calls, [&](std::size_t done, std::size_t total) {
    progress.Update(
        T("{{.Done}} of {{.Total}} done", {{"Done", std::to_string(done)}, {"Total", std::to_string(total)}}));
  });
  // Clears the counter before any result is printed, so the two don't share a line.
  progress.Clear();

  auto released = [&](const std::string& a) {
    return T("IP address {{.IPAddress}} was released.", {{"IPAddress", a}});
  };
  if (!result.failed) {
    for (const auto& a : addresses) {
      env.ui->Ok();
      env.ui->Say(released(a));
    }
    return;
  }
  // An empty message marks a release that succeeded. With three addresses of which the second
  // failed, the report reads released, the failure message, released, joined by two newlines with
  // none at either end.
  std::string report;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (i > 0) report += "\n";
    report += result.messages[i].empty() ? released(addresses[i]) : result.messages[i];
  }
  failedWithReasons(env, report, result.reasons);
}

void IPBind(const CommandEnv& env, const Words& words) {
  bindChange(env, words, "bind", T("The IP address was bound successfully."));
}

// Takes the container as well as the address, just as IPBind does.
void IPUnbind(const CommandEnv& env, const Words& words) {
  bindChange(env, words, "unbind", T("The IP address was unbound successfully."));
}

}  // namespace vc::ips
