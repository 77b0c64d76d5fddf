/*
 * Runs the local docker tool with the service's connection words placed before what the user
 * typed. VcDocker checks the certificate directory, or in developer mode names docker's own TLS
 * variables for removal, then has dockerWords build the command line and turns a failed run into
 * an abort. CopyImage takes the same path: it writes a one-line Dockerfile into a fresh directory
 * and has VcDocker build and tag it.
 */
#include "containers-plugin/commands/docker/docker_plugin.hpp"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "containers-plugin/kit/docker_tool.hpp"
#include "containers-plugin/i18n/i18n.hpp"
#include "kestrix-cli-sdk/common/abort/abort.hpp"
#include "kestrix-cli-sdk/common/file_helpers/file_helpers.hpp"
#include "kestrix-cli-sdk/kestrix/terminal/color.hpp"
#include "kestrix-cli-sdk/kestrix/terminal/ui.hpp"
#include "kestrix-cli-sdk/kestrix/terminal/visible.hpp"

namespace vc::passthrough {

namespace fs = std::filesystem;

namespace {

// A name that goes into a build description as one line of text.
bool oneLine(std::string_view name) {
  // Reading the bytes as unsigned keeps UTF-8 names valid: where char is signed, bytes from 0x80
  // up would be negative and pass for control characters.
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

}  // namespace

Words dockerWords(const CommandEnv& env, const Words& args) {
  Words words;
  if (env.service.developerMode) {
    words.push_back("-H=" + env.service.authority() + env.service.path);
  } else {
    const std::string dir = env.certDir();
    words = {"--tlsverify", "--tlscacert=" + dir + "/ca.pem", "--tlscert=" + dir + "/cert.pem",
             "--tlskey=" + dir + "/key.pem", "-H=" + env.service.dockerHost()};
  }
  // The user's words begin here, after one connection word in developer mode and five otherwise.
  const std::size_t first = words.size();
  // args[0] is the leading "vc" and is dropped, so {"vc", "run", "web"} ends in "run -d web".
  if (args.size() > 1) words.insert(words.end(), args.begin() + 1, args.end());
  // A container started through the service runs detached unless asked to
  // be interactive.
  if (words.size() > first + 1 && words[first] == "run" && words[first + 1] != "-it")
    words.insert(words.begin() + static_cast<std::ptrdiff_t>(first) + 1, "-d");
  return words;
}

void VcDocker(const CommandEnv& env, const Words& args) {
  DockerRun run;
  if (env.service.developerMode) {
    run.unsetEnv = {"DOCKER_CERT_PATH", "DOCKER_TLS_VERIFY"};
    if (env.service.url().find("containers") != std::string::npos) env.ui->Failed("unset VC_DEV and try again.");
  } else {
    std::error_code ec;
    // A missing directory sets ec as well, so the type is tested first; otherwise the user would
    // get the bare system error without the hint to initialize.
    auto st = fs::status(env.certDir(), ec);
    if (st.type() == fs::file_type::not_found) {
      env.ui->Failed(T("The Vorlan Containers CLI must be initialized. Enter \"{{.Command}}\" to initialize it.\n",
                       {{"Command", kestrix::terminal::CommandColor("kestrix vc init")}}));
    }
    if (ec) env.ui->Failed(env.certDir() + ": " + ec.message());
  }
  run.words = dockerWords(env, args);
  env.debugLog("Handled by Docker CLi", run.words);
  env.debugLog("Current in args", args);
  run.input = DockerRun::Input::Shared;
  run.output = DockerRun::Output::ToStdout;

  DockerResult res = env.docker->Run(run);
  if (res.ok()) return;
  // Any other failure, such as docker's status 125, becomes status 1 with no message from here.
  if (res.started && res.status == 1) env.ui->Failed(T("Command failed"));
  throw kestrix::Abort::Status(1);
}

void CopyImage(const CommandEnv& env, const Words& words) {
  const std::string source = words.size() > 1 ? words[1] : "";
  const std::string destination = words.size() > 2 ? words[2] : "";
  // The name completes a FROM line, where a line feed would start another instruction.
  if (!oneLine(source)) {
    env.ui->Failed(
        T("The image name \"{{.Name}}\" is not valid: it must be a single line. Check the name and try "
          "again.",
          {{"Name", kestrix::terminal::Shown(source)}}));
  }
  const std::string pattern = (fs::path(env.tempDir) / "docker-XXXXXX").string();
  std::string tmpl = pattern;  // a failed mkdtemp may leave it changed
  if (::mkdtemp(tmpl.data()) == nullptr) {
    // The reason is taken at once: building the message may change errno.
    const int cause = errno;
    env.ui->Failed(env.shown("mkdtemp " + pattern + ": " + std::generic_category().message(cause)));
  }
  const std::string dockerfile = tmpl + "/Dockerfile";
  if (auto err = kestrix::file_helpers::WriteFileAtomic(dockerfile, "FROM " + source + "\n", 0644))
    env.ui->Failed(err.message());
  // The new directory is the build context; "vc" fills the place that dockerWords drops.
  VcDocker(env, {"vc", "build", "--tag", destination, tmpl});
}

}  // namespace vc::passthrough
