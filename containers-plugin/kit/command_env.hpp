#pragma once
// Everything a command handler needs, built once by the dispatcher and passed
// in: where the service is, who is asking, the switches, the terminal, the
// docker tool and the plugin's settings. Handlers read nothing else, so a
// test builds a CommandEnv of its own and calls a family function directly.
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "containers-plugin/kit/service_address.hpp"
#include "containers-plugin/kit/service.hpp"

namespace kestrix::plugin {
class PluginContext;
}
namespace kestrix::terminal {
class UI;
}

namespace vc {

class DockerTool;
using Words = std::vector<std::string>;

struct CommandEnv {
  // The container service; its developerMode says how calls authenticate.
  ServiceAddress service;

  // Who is asking, as the host's configuration has it.
  std::string token;  // the access token without its type word
  std::string space;  // GUID of the current space
  std::string spaceName;
  std::string orgGuid;
  std::string orgName;
  std::string user;
  std::string apiEndpoint;  // after the https rule
  std::string apiVersion;

  // "X-Auth-Token" and "X-Auth-Project-Id"; each service call takes a copy.
  HeaderMap header;

  bool debug = false;            // KESTRIX_TRACE at start
  std::string traceSetting;      // KESTRIX_TRACE as the command sees it (after -v)
  std::string apiKey;            // API_KEY, sent with a group's creation when set
  bool terminalOut = false;      // standard output is a terminal
  bool json = false;             // --json: the listing is printed as one JSON document
  bool quietReasons = false;     // no transport reason on standard error (the completion word)
  Words typed;                   // the words after "kestrix vc", as the user typed them
  std::string home;              // the user's home directory
  std::string tempDir = "/tmp";  // where cpi builds: TMPDIR, TMP, TEMP or TEMPDIR, else /tmp

  // The container service behind the seam: every call goes through it, by
  // way of the service-call recipe. Trace lines (KESTRIX_TRACE) go to trace.
  Service* remote = nullptr;
  TraceSink trace;

  kestrix::terminal::UI* ui = nullptr;
  // Where a listing writes its values and its --json document: standard
  // output, also under --json, when ui writes every message to standard
  // error. None: ui's own writer.
  std::ostream* out = nullptr;
  // Where a failure is told once a listing has begun to write its values,
  // so that no message mixes into them: standard error. None: ui.
  kestrix::terminal::UI* errUi = nullptr;
  DockerTool* docker = nullptr;
  // The host's context: the plugin settings live there. May be null in tests,
  // which then have no saved settings.
  kestrix::plugin::PluginContext* context = nullptr;

  // The usage line of a command ("group-update"), from the command table.
  std::string (*usageOf)(const std::string& command) = nullptr;
  // init, for a command that has to run it again (reprovision).
  void (*initialise)(const CommandEnv& env, const Words& words) = nullptr;

  // home/.vcx/certs/<service>/<space>. A space GUID that could step out of
  // that folder ends the command before anything is read or written.
  std::string certDir() const;
  // home/.vcx
  std::string dockerHome() const;
  // out, else ui's writer.
  std::ostream& output() const;
  // Text that came from the service, made safe for the terminal when standard
  // output is one (kestrix::terminal::Shown); piped output stays byte for
  // byte. shown is for a name, a status, a table cell or a message line:
  // every control, line feed and tab included, is shown as an escape.
  // shownDocument is for a body printed again as it came (an inspected
  // group's JSON): its own line feeds and tabs stay.
  std::string shown(std::string_view serviceText) const;
  std::string shownDocument(std::string_view serviceText) const;
  // One trace line of the label and values when the debug switch is on.
  void debugLog(const std::string& label, const std::vector<std::string>& values) const;

  // The plugin's settings: the registry host, saved with the fixed members.
  void setConfig(const std::string& regHost) const;
  // The saved registry host and the trace setting; else the service's
  // registry host and "false".
  std::pair<std::string, std::string> getConfig() const;
};

// A space GUID names a folder: only letters, digits, '-' and '_'.
bool validSpaceGuid(std::string_view space);

}  // namespace vc
