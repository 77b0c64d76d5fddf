// The registry namespace, and the two commands that act on the space as a
// whole: unprovision and reprovision.
#include <algorithm>
#include <cctype>

#include "containers-plugin/commands/account/account_plugin.hpp"
#include "containers-plugin/kit/service_call.hpp"
#include "containers-plugin/kit/json_fields.hpp"
#include "containers-plugin/i18n/i18n.hpp"
#include "containers-plugin/kit/options.hpp"
#include "containers-plugin/kit/usage.hpp"
#include "kestrix-cli-sdk/common/abort/abort.hpp"
#include "kestrix-cli-sdk/kestrix/terminal/ui.hpp"

namespace vc::account {

namespace {

// Cuts blanks from both ends, keeping those inside. For " yes\n" first is 1 and the last non-blank
// is at 3, so 3 - 1 + 1 = 3 characters remain.
std::string trimmed(const std::string& text) {
  const char* blanks = " \t\r\n\v\f";
  std::size_t first = text.find_first_not_of(blanks);
  // Empty or all-blank text ends here: substr would throw if it were given npos as its start.
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The sizes are compared first because std::equal reads as many characters of b as a has. The
// casts matter too: tolower is undefined for a negative char, which a byte of a non-ASCII answer
// can be.
bool equalsIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

void forceOption(options::FlagSet& flags, bool* force) { flags.BoolVar(force, {"f", "force"}, false, T("Force")); }

}  // namespace

// Both callers drop the result, so a refusal has to leave through Failed and not come back: the
// lines after it announce success and let the deletion go ahead. An empty answer counts as a
// refusal.
bool ConfirmationPrompt(const CommandEnv& env, const std::string& promptMessage, const std::string& successMessage,
                        const std::string& abortMessage) {
  const std::string answer = env.ui->Ask(promptMessage + T("Type '{{.Yes}}' to continue", {{"Yes", "yes"}}));
  if (!equalsIgnoringCase(trimmed(answer), "yes")) env.ui->Failed(abortMessage);
  env.ui->Say(successMessage);
  return true;
}

void GetNamespace(const CommandEnv& env, const Words&) {
  const auto res = callService(env, {Method::Get, "/registry/namespaces"});
  env.ui->Say(env.shown(getNamespace(res.body)));
}

void SetNamespace(const CommandEnv& env, const Words& words) {
  if (words.size() != 2) usageFailure(env, "namespace-set");
  // The name is checked before it becomes part of the request path.
  requireName(env, words[1], "NAMESPACE");
  ServiceCall call{Method::Put, "/registry/namespaces/" + pathSegment(words[1])};
  call.alwaysTokenHeaders = true;
  const auto res = callService(env, call);
  // Shows the namespace the service answered with, not the word typed; the line is empty when the
  // answer has no such member.
  env.ui->Say(env.shown(getNamespace(res.body)));
}

void UnprovisionSpace(const CommandEnv& env, const Words& words) {
  bool force = false;
  options::FlagSet flags("plugin_command");
  forceOption(flags, &force);
  flags.Parse(afterFirst(words));
  env.debugLog("force:", {force ? "true" : "false"});

  // The question comes before the request is built, so a refusal leaves the space untouched; -f
  // skips it.
  if (!force) {
    ConfirmationPrompt(env, T("Unprovisioning will cause all groups and containers to be deleted."),
                       T("Proceeding to unprovision the service..."), T("Canceling unprovision operation"));
  }
  env.ui->Warn(T("Removing Vorlan Containers. This may take a few moments..."));
  ServiceCall call{Method::Delete, "/service/instance"};
  call.alwaysTokenHeaders = true;
  // Removing every container of the space may take the service minutes: a
  // stall limit would report its success as a failure.
  call.waitsLong = true;
  callService(env, call);  // the answer carries nothing the user needs
  env.ui->Ok();
}

// Binds the initialisation step to env.initialise. When that is unset the step does nothing, and
// the location is still validated afterwards. Holding env by reference is fine, as the callback is
// used only during this call.
void ReprovisionSpace(const CommandEnv& env, const Words& words) {
  ReprovisionSpace(env, words, [&env](const Words& initWords) {
    if (env.initialise != nullptr) env.initialise(env, initWords);
  });
}

// Moves the space, then initialises again, then asks the service where the space now is. The order
// matters: the last two steps concern the new location, and a failure thrown by the initialisation
// skips the validation.
void ReprovisionSpace(const CommandEnv& env, const Words& words, const std::function<void(const Words&)>& initialise) {
  // reprovision [TARGET] [-f]: the switch may stand before or after the target.
  bool force = false;
  options::FlagSet flags("plugin_command");
  forceOption(flags, &force);
  flags.Parse(afterFirst(words));
  // Sent when no target is given; only a target from the command line goes through requireName.
  std::string target = "default";
  if (!flags.Args().empty()) {
    target = flags.Args()[0];
    // Kept apart from force and joined by "or", so a switch before the target still counts when
    // none follows it. For "reprovision X -f" the first parse leaves X and -f, and the second sees
    // only -f.
    bool forceAfter = false;
    options::FlagSet trailing("plugin_command");
    forceOption(trailing, &forceAfter);
    trailing.Parse(afterFirst(flags.Args()));
    force = force || forceAfter;
    // A second target is a typing slip on a command that deletes everything.
    if (!trailing.Args().empty()) usageFailure(env, "reprovision");
    requireName(env, target, "TARGET_CLOUD_ID");
  }
  env.debugLog("force:", {force ? "true" : "false"});

  if (!force) {
    ConfirmationPrompt(env, T("Reprovisioning will cause all groups and containers to be deleted."),
                       T("Proceeding to reprovision the service..."), T("Canceling reprovision operation"));
  }
  env.ui->Warn(T("Removing Vorlan containers and relocating service location. This may take a few moments..."));
  ServiceCall call{Method::Put, "/service/reprovision/" + pathSegment(target)};
  call.alwaysTokenHeaders = true;
  // As for unprovision; a success cut short here would also skip the initialisation.
  call.waitsLong = true;
  const auto res = callService(env, call);
  const fields::Json shownAnswer = fields::parseValue(res.body);
  // Replacing invalid UTF-8 keeps dump from throwing, which at this point would end the command
  // with the space already moved but not initialised.
  env.ui->Say(env.shownDocument(shownAnswer.dump(4, ' ', false, nlohmann::json::error_handler_t::replace)));
  env.ui->Say("");
  env.ui->Ok();

  env.ui->Warn(T("Updating login tokens for new service location..."));
  try {
    initialise(words);
  } catch (const kestrix::Abort& ended) {
    // An initialisation that stops early without failing leaves the rest to do.
    if (ended.kind != kestrix::Abort::Kind::Status || ended.status != 0) throw;
  }
  env.ui->Ok();

  env.ui->Warn(T("Validating service location..."));
  // A fresh request after the initialisation, so the location shown is the service's own report
  // and not an echo of target. Index 9 is the environment name, the last of the ten texts getUsage
  // builds.
  const std::vector<std::string> usage = GetRawUsage(env);
  env.ui->Say(T("Service location is set to: {{.Location}}", {{"Location", env.shown(usage[9])}}));
  env.ui->Ok();
}

}  // namespace vc::account
