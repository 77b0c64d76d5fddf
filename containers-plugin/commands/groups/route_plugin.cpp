// Routes of container groups: map and unmap a host name within a domain.
#include <nlohmann/json.hpp>

#include "containers-plugin/kit/service_call.hpp"
#include "containers-plugin/commands/groups/group_plugin.hpp"
#include "containers-plugin/i18n/i18n.hpp"
#include "containers-plugin/kit/options.hpp"
#include "containers-plugin/kit/usage.hpp"
#include "kestrix-cli-sdk/kestrix/terminal/ui.hpp"

namespace vc::groups {

namespace {

// What both route commands read from the command line. parseRoute fills it and sendRoute turns it
// into the path and body of the request.
struct RouteRequest {
  std::string group;
  std::string domain;
  std::string host;
};

// command is "route-map" or "route-unmap"; words begin with "map" or "unmap".
RouteRequest parseRoute(const CommandEnv& env, const std::string& command, const Words& words) {
  options::FlagSet flags("plugin_command");
  RouteRequest r;
  // The long and the short spelling are separate flags bound to the same field, so the code below
  // need not know which was typed.
  flags.StringVar(&r.domain, {"domain"}, "", T("domain name for the route"));
  flags.StringVar(&r.domain, {"d"}, "", T("domain name for the route (shorthand)"));
  flags.StringVar(&r.host, {"hostname"}, "", T("host name for the route"));
  flags.StringVar(&r.host, {"n"}, "", T("host name for the route (shorthand)"));
  flags.Parse(afterFirst(words));
  env.debugLog("parsedDomain", {r.domain});
  env.debugLog("parsedHost", {r.host});
  // Options come first: a name followed by options leaves extra words.
  if (flags.Args().size() != 1) usageFailure(env, command);
  // Index 0 relies on the count check just above.
  r.group = flags.Args()[0];
  requireName(env, r.group, "GROUP_NAME");
  env.debugLog("parsedGroupName", {r.group});
  return r;
}

// The group goes into the path, the domain and host into the body. An omitted host is still sent,
// as an empty text. action is the last path part, "maproute" or "unmaproute", and differs from the
// command name that parseRoute needs for its usage text.
void sendRoute(const CommandEnv& env, const RouteRequest& r, const std::string& action) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["domain"] = r.domain;
  body["host"] = r.host;
  auto res = callService(env, {Method::Post, "/containers/groups/" + pathSegment(r.group) + "/" + action, body});
  env.debugLog("response body:", {res.body});
}

}  // namespace

void RouteMap(const CommandEnv& env, const Words& words) {
  RouteRequest r = parseRoute(env, "route-map", words);
  sendRoute(env, r, "maproute");
  const std::string fullName = r.host.empty() ? r.domain : r.host + "." + r.domain;
  env.ui->Ok();
  env.ui->Say(T("Map route request was submitted for mapping '{{.Name}}' to '{{.FullName}}'.",
                {{"Name", r.group}, {"FullName", fullName}}));
}

// Takes the same options as RouteMap, but its message names just the group, so no full host name
// is put together.
void RouteUnmap(const CommandEnv& env, const Words& words) {
  RouteRequest r = parseRoute(env, "route-unmap", words);
  sendRoute(env, r, "unmaproute");
  env.ui->Ok();
  env.ui->Say(T("Unmap route request was submitted for '{{.Name}}'.", {{"Name", r.group}}));
}

}  // namespace vc::groups
