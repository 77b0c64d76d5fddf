#include "containers-plugin/kit/command_env.hpp"

#include "containers-plugin/i18n/i18n.hpp"
#include "containers-plugin/kit/kx_util.hpp"
#include "kestrix-cli-sdk/kestrix/terminal/ui.hpp"
#include "kestrix-cli-sdk/kestrix/terminal/visible.hpp"
#include "kestrix-cli-sdk/plugin/plugin_context.hpp"

namespace vc {

bool validSpaceGuid(std::string_view space) {
  for (unsigned char c : space) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

namespace {

std::string withoutScheme(std::string host) {
  for (const char* scheme : {"https://", "http://"}) {
    if (host.rfind(scheme, 0) == 0) return host.substr(std::string_view(scheme).size());
  }
  return host;
}

}  // namespace

std::string CommandEnv::certDir() const { return certHome(withoutScheme(vxsHost)); }

std::string CommandEnv::certDirFor(const std::string& url) const { return certHome(UrlParsing(url).host); }

std::string CommandEnv::certHome(const std::string& host) const {
  if (!validSpaceGuid(space)) {
    ui->Failed(T("The targeted space GUID \"{{.ID}}\" is not valid. Target the space again with \"{{.Command}}\".",
                 {{"ID", kestrix::terminal::Visible(space)},
                  {"Command", kestrix::terminal::CommandColor("kestrix target -s SPACE")}}));
  }
  std::string tail;
  if (!host.empty() || !space.empty()) tail = host + "/" + space;
  std::string dir = home + "/.vcx/certs/" + tail;
  debugLog("cert_home", {dir});
  return dir;
}

std::string CommandEnv::dockerHome() const { return home + "/.vcx"; }

std::string CommandEnv::shown(std::string_view serviceText) const {
  if (!terminalOut) return std::string(serviceText);
  return kestrix::terminal::Visible(serviceText);
}

void CommandEnv::debugLog(const std::string& label, const std::vector<std::string>& values) const {
  DebugLogWhen(debug, label, values);
}

void CommandEnv::setConfig(const std::string& regHost) const { vc::setConfig(context, regHost); }

std::pair<std::string, std::string> CommandEnv::getConfig() const { return vc::getConfig(context, vxsHost); }

void notImplemented(const CommandEnv& env, const char* handler) {
  env.ui->Failed(std::string(handler) + ": not implemented yet");
  kestrix::terminal::PanicQuietly();  // Failed never returns; this tells the compiler so
}

}  // namespace vc
