// wait-status: asks for a container's or group's status until the service
// says it has settled.
#include <chrono>
#include <cmath>
#include <memory>

#include "containers-plugin/commands/account_plugin.hpp"
#include "containers-plugin/kit/common_util.hpp"
#include "containers-plugin/i18n/i18n.hpp"
#include "containers-plugin/kit/json_fields.hpp"
#include "containers-plugin/kit/usage.hpp"
#include "kestrix-cli-sdk/kestrix/terminal/progress.hpp"
#include "kestrix-cli-sdk/kestrix/terminal/ui.hpp"

namespace vc::account {

ContainerStatus decodeStatus(const std::string& body) {
  ContainerStatus status;
  const fields::Json obj = fields::parseObject(body);
  fields::text(obj, "NameOrId", status.NameOrID);
  fields::boolean(obj, "Transient", status.Transient);
  fields::text(obj, "Status", status.Status);
  return status;
}

std::string secondsText(double seconds) {
  const long long tenths = seconds > 0 ? std::llround(seconds * 10) : 0;
  // The separator is the catalogue's, so a German reader sees "2,5".
  return T("{{.Whole}}.{{.Tenths}}", {{"Whole", std::to_string(tenths / 10)}, {"Tenths", std::to_string(tenths % 10)}});
}

void WaitStatus(const CommandEnv& env, const Words& words) {
  kestrix::terminal::Progress progress = kestrix::terminal::Progress::ForStderr();
  WaitStatus(env, words, progress);
}

void WaitStatus(const CommandEnv& env, const Words& words, kestrix::terminal::Progress& progress) {
  if (words.size() < 3) usageFailure(env, "wait-status");
  const std::string& name = words[2];
  requireName(env, name, "NAME");

  // Built once (URL, certificate directory, key pair); every poll sends a
  // fresh copy, over the connection and TLS session its certificate keeps.
  const PreparedCall prepared(env, {Method::Get, "/containers/" + pathSegment(name) + "/status"});

  const auto started = std::chrono::steady_clock::now();
  for (long polls = 1;; ++polls) {
    const ContainerStatus status = decodeStatus(prepared.send().body);
    env.debugLog("Transient:", {status.Transient ? "true" : "false", "Status:", status.Status});
    if (!status.Transient) break;

    const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - started;
    progress.Update(T("Waiting for {{.Name}}: {{.Status}} (request {{.Count}}, {{.Seconds}} s)",
                      {{"Name", name},
                       {"Status", status.Status},
                       {"Count", std::to_string(polls)},
                       {"Seconds", secondsText(waited.count())}}));
  }
  progress.Clear();
  env.ui->Ok();
}

}  // namespace vc::account
