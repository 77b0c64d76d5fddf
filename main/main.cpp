// Process entry. Start-up runs here, in this order, so that it is visible:
// UI and colours, temporary directory, locale and T, trace logger, help
// text, switches; then the plugin object is handed to Start.
#include <signal.h>

#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "containers-plugin/i18n/i18n.hpp"
#include "containers-plugin/core/complete_names.hpp"
#include "containers-plugin/core/kx_catalogue.hpp"
#include "containers-plugin/core/kx_plugin.hpp"
#include "containers-plugin/kit/service_call.hpp"
#include "containers-plugin/kit/switches.hpp"
#include "main/build_stamp.hpp"
#include "kestrix-cli-sdk/common/abort/abort.hpp"
#include "kestrix-cli-sdk/common/rest/limits.hpp"
#include "kestrix-cli-sdk/common/rest/transport.hpp"
#include "kestrix-cli-sdk/kestrix/configuration/config_helpers/helpers.hpp"
#include "kestrix-cli-sdk/kestrix/configuration/core_config/config_repository.hpp"
#include "kestrix-cli-sdk/kestrix/terminal/progress.hpp"
#include "kestrix-cli-sdk/kestrix/terminal/ui.hpp"
#include "kestrix-cli-sdk/kestrix/trace/trace.hpp"
#include "kestrix-cli-sdk/plugin/plugin.hpp"

namespace {

struct HostSettings {
  std::string locale;
  int httpTimeout = 0;
};

HostSettings hostSettings() {
  // A damaged host configuration must not stop the language choice.
  auto repo = kestrix::configuration::core_config::NewCoreConfig([](const kestrix::Error&) {});
  return {repo->Locale(), repo->HTTPTimeout()};
}

// A request that waits in silence says so on the terminal, in the user's
// language, and the note goes once it is no longer silent.
void drawWaitNote(const void* transfer, const std::optional<kestrix::rest::Silence>& silence) {
  if (silence) {
    kestrix::terminal::ShowWaitNote(transfer, vc::silenceNote(*silence));
  } else {
    kestrix::terminal::ClearWaitNote(transfer);
  }
}

#ifdef VC_TEST_STALL_HOOK
// Builds with the tests only: an end-to-end test shortens the stall limit, so
// that a wait past it takes seconds, not minutes. Whole seconds, 1 to 119.
void applyTestStallLimit() {
  const char* value = std::getenv("VC_TEST_STALL_SECONDS");
  if (value == nullptr) return;
  const std::string text(value);
  if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos) return;
  const long seconds = std::stol(text);
  if (seconds < 1 || seconds >= kestrix::rest::Limits{}.stallSeconds) return;
  kestrix::rest::Limits limits = kestrix::rest::DefaultLimits();
  limits.stallSeconds = seconds;
  kestrix::rest::SetDefaultLimits(limits);
}
#endif

}  // namespace

// Caught, not ignored: a write to a closed pipe then fails with EPIPE, which
// the exit reports (status 1 and a line on standard error) instead of a
// silent death by SIGPIPE; and a caught signal is back to its default in
// the docker tool this process starts, where an ignored one would stay so.
void onBrokenPipe(int) {}

int main(int argc, char** argv) {
  struct sigaction brokenPipe {};
  brokenPipe.sa_handler = onBrokenPipe;
  sigemptyset(&brokenPipe.sa_mask);
  sigaction(SIGPIPE, &brokenPipe, nullptr);
  std::vector<std::string> args(argv + 1, argv + argc);
  // The completion scripts' word prints names or nothing: a failure that ends
  // the process here (a damaged configuration file, say) must not print either.
  const bool completing = !args.empty() && args[0] == vc::kCompleteWord;
  try {
    kestrix::terminal::InitStdUI();
    kestrix::configuration::config_helpers::InitKestrixTmpDir();
    HostSettings host = hostSettings();
    vc::i18n::Init(host.locale, vc::i18n::PosixDetector());
    kestrix::rest::SetConnectTimeoutSeconds(host.httpTimeout);
#ifdef VC_TEST_STALL_HOOK
    applyTestStallLimit();
#endif
    // Standard error is the user's terminal while a shell completes a word.
    if (!completing) kestrix::rest::SetSilenceWatcher(drawWaitNote);
    kestrix::trace::SetLogger(kestrix::trace::NewLogger(""));
    vc::BuildHelpContent();
    const vc::Switches switches = vc::ReadSwitches();

    vc::MultiCmd plugin(switches);
    plugin.build = vc::ThisBuild();
    kestrix::plugin::Start(plugin, args);
  } catch (const kestrix::Abort& abort) {
    if (completing) kestrix::ExitProcess(0);
    kestrix::ExitProcess(kestrix::HandleAbort(abort, std::cout));
  } catch (const std::bad_alloc&) {
    if (completing) kestrix::ExitProcess(0);
    std::cerr << "Error: out of memory" << std::endl;
    kestrix::ExitProcess(1);
  } catch (const std::exception& e) {
    // Anything no layer below could handle ends here, once, with a message
    // instead of an abort and a core file.
    if (completing) kestrix::ExitProcess(0);
    std::cerr << "Error: " << e.what() << std::endl;
    kestrix::ExitProcess(1);
  }
  kestrix::ExitProcess(0);
}
