/*
 * Gives a command handler its derived paths, its output stream, its text display rules and its
 * access to the saved settings, all worked out from the fields of CommandEnv. Listings write
 * through output and pass service text through shown or shownDocument first, which change it only
 * when terminalOut is set. Settings calls are forwarded with the host's context.
 */
#include "containers-plugin/kit/command_env.hpp"

#include <ostream>

#include "containers-plugin/i18n/i18n.hpp"
#include "containers-plugin/kit/settings.hpp"
#include "kestrix-cli-sdk/kestrix/terminal/ui.hpp"
#include "kestrix-cli-sdk/kestrix/terminal/visible.hpp"
#include "kestrix-cli-sdk/kestrix/trace/trace.hpp"

namespace vc {

// Takes ASCII letters and digits without asking the locale, so a '/' or '.' can't reach a path. An
// empty GUID passes, and certDir relies on that when no space is targeted.
bool validSpaceGuid(std::string_view space) {
  for (unsigned char c : space) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string CommandEnv::certDir() const {
  if (!validSpaceGuid(space)) {
    ui->Failed(T("The targeted space GUID \"{{.ID}}\" is not valid. Target the space again with \"{{.Command}}\".",
                 {{"ID", kestrix::terminal::Shown(space)},
                  {"Command", kestrix::terminal::CommandColor("kestrix target -s SPACE")}}));
  }
  const std::string host = service.certFolderName();
  std::string tail;
  // With host "h" and space "s" the tail is "h/s"; with both empty it stays empty, so the folder
  // is certs/ itself and not "certs//".
  if (!host.empty() || !space.empty()) tail = host + "/" + space;
  std::string dir = home + "/.vcx/certs/" + tail;
  debugLog("cert_home", {dir});
  return dir;
}

std::string CommandEnv::dockerHome() const { return home + "/.vcx"; }

// ui must be set whenever out is null.
std::ostream& CommandEnv::output() const { return out != nullptr ? *out : ui->Writer(); }

std::string CommandEnv::shown(std::string_view serviceText) const {
  if (!terminalOut) return std::string(serviceText);
  return kestrix::terminal::Shown(serviceText);
}

std::string CommandEnv::shownDocument(std::string_view serviceText) const {
  if (!terminalOut) return std::string(serviceText);
  return kestrix::terminal::Shown(serviceText, kestrix::terminal::Layout::Lines);
}

void CommandEnv::debugLog(const std::string& label, const std::vector<std::string>& values) const {
  if (!debug) return;
  std::string line = label;
  for (const auto& v : values) {
    line += ' ';
    line += v;
  }
  kestrix::trace::Logger().Println(line);
}

void CommandEnv::setConfig(const std::string& regHost) const { vc::setConfig(context, regHost); }

std::pair<std::string, std::string> CommandEnv::getConfig() const {
  return vc::getConfig(context, service.registryHost(), traceSetting);
}

}  // namespace vc
