// Process entry. Start-up runs here, in this order, so that it is visible:
// UI and colours, temporary directory, locale and T, trace logger, help
// text, switches; then the plugin object is handed to Start.
#include <iostream>
#include <string>
#include <vector>

#include "containers-plugin/i18n/i18n.hpp"
#include "containers-plugin/kx_plugin.hpp"
#include "containers-plugin/kx_util.hpp"
#include "kestrix-cli-sdk/common/abort/abort.hpp"
#include "kestrix-cli-sdk/kestrix/configuration/config_helpers/helpers.hpp"
#include "kestrix-cli-sdk/kestrix/configuration/core_config/config_repository.hpp"
#include "kestrix-cli-sdk/kestrix/terminal/ui.hpp"
#include "kestrix-cli-sdk/kestrix/trace/trace.hpp"
#include "kestrix-cli-sdk/plugin/plugin.hpp"

namespace {

std::string hostLocale() {
  // A damaged host configuration must not stop the language choice.
  auto repo = kestrix::configuration::core_config::NewCoreConfig([](const kestrix::Error&) {});
  return repo->Locale();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    kestrix::terminal::InitStdUI();
    kestrix::configuration::config_helpers::InitKestrixTmpDir();
    vc::i18n::Init(hostLocale(), vc::i18n::PosixDetector());
    kestrix::trace::SetLogger(kestrix::trace::NewLogger(""));
    vc::BuildHelpContent();
    vc::InitSwitches();

    vc::MultiCmd plugin;
    kestrix::plugin::Start(plugin, args);
  } catch (const kestrix::Abort& abort) {
    kestrix::ExitProcess(kestrix::HandleAbort(abort, std::cout));
  }
  kestrix::ExitProcess(0);
}
