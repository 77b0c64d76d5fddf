/*
 * Prepares a machine to work with the container service. ShellInit settles the service address,
 * obtains and stores client certificates, writes a wrapper script and then has dockerSetup log
 * docker in to the registry and print hints. DevInit needs no certificates: it logs in to a
 * development registry and puts token headers into docker's own configuration. Both work on their
 * own copy of the environment, so a changed address or header lasts for that command. Errors that
 * end the command go through Failed, which does not return; lesser ones are warnings.
 */
#include "containers-plugin/commands/init/init_plugin.hpp"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "containers-plugin/kit/service_call.hpp"
#include "containers-plugin/kit/docker_tool.hpp"
#include "containers-plugin/i18n/i18n.hpp"
#include "containers-plugin/kit/json_fields.hpp"
#include "containers-plugin/kit/notice.hpp"
#include "containers-plugin/kit/options.hpp"
#include "containers-plugin/kit/usage.hpp"
#include "kestrix-cli-sdk/common/file_helpers/file_helpers.hpp"
#include "kestrix-cli-sdk/kestrix/configuration/cf_config/cf_config.hpp"
#include "kestrix-cli-sdk/kestrix/configuration/persistor.hpp"
#include "kestrix-cli-sdk/kestrix/terminal/color.hpp"
#include "kestrix-cli-sdk/kestrix/terminal/ui.hpp"
#include "kestrix-cli-sdk/kestrix/terminal/visible.hpp"
#include "kestrix-cli-sdk/common/json_bounded/json_bounded.hpp"

namespace vc::setup {

namespace fs = std::filesystem;
using kestrix::terminal::CommandColor;
using kestrix::terminal::Shown;

namespace {

// substr stops at the end of the text, so a text shorter than the prefix compares as different and
// does not throw.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Letters, digits, '.', '-' and '_', not starting with '.' or '-': a name
// that can neither step out of a folder nor pass for a docker option.
bool plainName(std::string_view name) {
  // The front test already refuses ".." by itself; the last test refuses two dots further in, as
  // in "a..b".
  if (name.empty() || name.front() == '.' || name.front() == '-' || contains(name, "..")) return false;
  for (unsigned char c : name) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// A host name, optionally with a developer installation's path after it.
bool validServiceHost(std::string_view host) {
  // Each piece between slashes must be a plain name: "host/a/b" is tested as "host", "a" and "b".
  // A trailing or doubled slash leaves an empty piece, which plainName refuses. A port must not be
  // in the text, as ':' is not allowed.
  std::size_t start = 0;
  while (true) {
    std::size_t slash = host.find('/', start);
    if (!plainName(host.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start)))
      return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// A registry is a host name with an optional port.
bool validRegistryHost(std::string_view host) {
  // Splits at the first colon: "reg.example.com:5000" gives a name and the port "5000". With a
  // second colon, as in "a:b:1", the port part is "b:1" and fails the digit test.
  std::size_t colon = host.find(':');
  if (colon == std::string_view::npos) return plainName(host);
  std::string_view port = host.substr(colon + 1);
  if (port.empty() || port.size() > 5) return false;
  for (char c : port)
    if (c < '0' || c > '9') return false;
  return plainName(host.substr(0, colon));
}

// command is the full command line shown in the hint, so each caller passes its own. The host is
// shown through Shown because it may be whatever the user typed.
[[noreturn]] void failBadHost(const CommandEnv& env, const std::string& host, const std::string& command) {
  env.ui->Failed(
      T("The service host \"{{.Host}}\" is not a valid host name. Run \"{{.Command}}\" with a valid host "
        "name.",
        {{"Host", Shown(host)}, {"Command", CommandColor(command)}}));
  kestrix::terminal::PanicQuietly();
}

[[noreturn]] void failCheck(const CommandEnv& env, const kestrix::Error& err) {
  env.ui->Failed(err.message());
  kestrix::terminal::PanicQuietly();  // Failed never returns; this tells the compiler so
}

// The docker client's configuration as an object, or why it is not one.
std::optional<nlohmann::ordered_json> parseConfigObject(const std::string& text, std::string& why) {
  // Bad JSON and JSON of the wrong kind end the same way: nothing returned and the reason in why.
  // On success why is left alone, so look at the result first.
  try {
    auto doc = kestrix::json_bounded::ParseOrThrow<nlohmann::ordered_json>(text);
    if (doc.is_object()) return doc;
    why = "the top level is not an object";
  } catch (const nlohmann::json::exception& e) {
    why = e.what();
  }
  return std::nullopt;
}

std::string dockerConfigPath(const CommandEnv& env) { return env.home + "/.docker/config.json"; }

void warnBadDockerConfig(const CommandEnv& env, const std::string& why) {
  env.ui->Warn(
      T("The Docker configuration file {{.Path}} is not a valid JSON object ({{.Error}}). Correct or "
        "remove it, then run the command again.",
        {{"Path", dockerConfigPath(env)}, {"Error", why}}));
}

// The docker client's configuration as it stands; a file that cannot be read
// or is no object is reported, and nothing is returned.
std::optional<nlohmann::ordered_json> readDockerConfig(const CommandEnv& env, const std::string& path) {
  // Each failure is reported here with its own message, so callers just stop on an empty result
  // and need not warn again.
  auto text = kestrix::file_helpers::ReadFile(path);
  if (text.err) {
    env.ui->Warn(text.err.message());
    return std::nullopt;
  }
  std::string why;
  auto doc = parseConfigObject(text.value, why);
  if (!doc) warnBadDockerConfig(env, why);
  return doc;
}

// Deletes the settings file of earlier versions; its absence is no news.
void removeOldSettings(const CommandEnv& env) {
  env.ui->Say(T("Deleting old configuration file..."));
  const fs::path old = env.dockerHome() + "/vc-cfg.ini";
  std::error_code ec;
  // symlink_status looks at a link itself and not at its target, so a link that points nowhere is
  // still found and removed. The error_code forms are used because the others would throw.
  if (!fs::exists(fs::symlink_status(old, ec))) return;
  fs::remove(old, ec);
  env.ui->Ok();
}

// "docker info" asks the daemon and not just the client program, so an installed docker without a
// running daemon is not enough.
bool dockerReachable(const CommandEnv& env) {
  DockerRun run;
  run.words = {"info"};
  return env.docker->Run(run).ok();
}

// A warning and not a failure, because the callers differ in what follows: dockerSetup goes on to
// save the registry and print the hints, while DevInit stops.
void warnDockerUnreachable(const CommandEnv& env) {
  env.ui->Warn(
      T("Your system was authenticated with the Vorlan Containers API,\nhowever the local Docker daemon is not "
        "reachable to authenticate it\nwith the Vorlan Containers registry. You can still run Vorlan Containers\non "
        "the cloud but will not be able to push or pull images."));
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  // An empty search text is found at every position, so the loop below would not end.
  // registryLogin passes the token here, whatever its length.
  if (from.empty()) return text;
  // The search goes on behind the inserted text, so a replacement that contains the search text is
  // not replaced again: "a" to "aa" turns "aba" into "aabaa" and stops.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Logs docker into the registry; the password travels on docker's standard
// input only, and is masked should docker ever repeat it.
void registryLogin(const CommandEnv& env, const std::string& regHost) {
  env.ui->Ok();
  env.ui->Say(T("\nAuthenticating with registry at host name {{.Host}}", {{"Host", Shown(regHost)}}));
  const std::string password = env.token + "|" + env.orgGuid;
  DockerResult res;
  // The host becomes a word of the docker command, where one starting with '-' would be read as an
  // option. If it fails the test docker is not started, and res.error leads into the same failure
  // message as a refused login.
  if (validRegistryHost(regHost)) {
    DockerRun run;
    run.words = {"login", "-u", "bearer", "--password-stdin", regHost};
    run.input = DockerRun::Input::Text;
    run.inputText = password;
    // The output is collected and not passed straight to the terminal, so that it can be masked
    // before it is shown.
    run.output = DockerRun::Output::Collect;
    res = env.docker->Run(run);
  } else {
    res.error = "not a registry host name";
  }
  if (!res.ok()) {
    // The whole password goes first, then the token alone. The other way round the token inside
    // the password would already be replaced, the password would no longer match, and the part
    // after '|' would stay readable.
    std::string output = replaceAll(res.output, password, kMaskedValue);
    output = replaceAll(output, env.token, kMaskedValue);
    env.ui->Failed(
        T("The attempt to authenticate with the Vorlan Containers registry at host name {{.Host}} "
          "failed.\n**** {{.Error}}\n****{{.Output}}\n\nThe Docker local daemon might not be running. You "
          "can still run Vorlan Containers on the cloud.",
          {{"Host", Shown(regHost)}, {"Error", res.error}, {"Output", env.shownDocument(output)}}));
  }
  env.ui->Ok();
  env.ui->Say(T("Your container was authenticated with the Vorlan Containers registry."));
}

std::string namespaceOf(const std::string& body) {
  auto doc = kestrix::json_bounded::Parse(body);
  // A body that is no object, or has no text under "namespace", gives an empty name; the
  // repository line then ends in a slash.
  if (!doc.is_object()) return "";
  auto it = doc.find("namespace");
  return it != doc.end() && it->is_string() ? it->get<std::string>() : "";
}

void showRepository(const CommandEnv& env, const std::string& regHost, const std::string& body) {
  env.ui->Prompt(T("Your private Kestrix repository is URL: {{.Host}}/{{.Namespace}}",
                   {{"Host", Shown(regHost)}, {"Namespace", env.shown(namespaceOf(body))}}));
}

// One line the way the usage hints print their blocks: blanks between the
// parts, a line feed after the last.
void printLine(const CommandEnv& env, const std::vector<std::string>& parts) {
  std::string line;
  // The blank is added when something is already on the line, so "a" and "b" give "a b". Parts may
  // hold line feeds of their own, as those of usageHints do.
  for (const auto& p : parts) line += (line.empty() ? "" : " ") + p;
  env.ui->Writer() << line << "\n";
}

// Filled step by step in ShellInit: host and port from the address, paths from getCerts, certDir
// last. writeWrapperScript and dockerSetup read nearly all of it, so they must come after that.
struct DockerSetup {
  std::string host;  // parsed service host
  std::string port;
  std::string certDir;
  CertPaths paths;
};

// Prints text and changes nothing: the variables take effect when the user pastes the commands.
// Each block sets the same three variables in the syntax of its shell.
void usageHints(const CommandEnv& env, const DockerSetup& s) {
  auto& w = env.ui->Writer();
  env.ui->Say(T("\nYou can choose from two ways to use the Docker CLI with Vorlan Containers:\n"));
  env.ui->Say(
      T("\nOption 1: This option allows you to use '{{.Command}}' for managing containers on Vorlan "
        "Containers while still using the Docker CLI directly to manage your local Docker host.\n\tUse this "
        "Cloud Foundry Vorlan Containers plug-in without affecting the local Docker environment:\n",
        {{"Command", CommandColor("kestrix vc")}}));
  w << T("\n\tExample Usage:");
  w << "\n\tkestrix vc ps"
    << "\n\tkestrix vc images\n";
  env.ui->Say(
      T("\nOption 2: Use the Docker CLI directly. In this shell, override the local Docker environment to "
        "connect to Vorlan Containers by setting these variables. Copy and paste the following "
        "commands:\n\tNote: Only Docker commands followed by (Docker) are supported with this option."));
  const std::string address = s.host + ":" + s.port;
  printLine(env,
            {T("\nIf you are using a Windows command prompt (cmd.exe), copy and paste the following "
               "commands:\n\n"),
             CommandColor("\tset DOCKER_HOST=tcp://" + address + "\n"),
             CommandColor("\tset DOCKER_CERT_PATH=" + s.certDir + "\n"), CommandColor("\tset DOCKER_TLS_VERIFY=1")});
  printLine(env, {T("\nIf you are using Windows PowerShell, copy and paste the following commands:\n\n"),
                  CommandColor("\t$Env:DOCKER_HOST=\"tcp://" + address + "\"\n"),
                  CommandColor("\t$Env:DOCKER_CERT_PATH=\"" + s.certDir + "\"\n"),
                  CommandColor("\t$Env:DOCKER_TLS_VERIFY=\"1\"")});
  // The values for a POSIX shell go through shellWord, so a certificate folder with a blank in its
  // name is still one word after pasting.
  printLine(env, {T("\nIf you are using a POSIX shell (sh, bash, zsh), copy and paste the following commands:\n\n"),
                  CommandColor("\texport DOCKER_HOST=" + shellWord("tcp://" + address) + "\n"),
                  CommandColor("\texport DOCKER_CERT_PATH=" + shellWord(s.certDir) + "\n"),
                  CommandColor("\texport DOCKER_TLS_VERIFY=1")});
  w << T("\n\tExample Usage:") << "\n\tdocker ps"
    << "\n\tdocker images\n"
    << "\n";
}

// The second half of init: docker check, registry login, namespace,
// settings, hints and a first start of docker with the TLS words.
void dockerSetup(const CommandEnv& env, const DockerSetup& s) {
  env.ui->Say(T("Checking local Docker configuration..."));
  // Asked early but used further down: a broken docker configuration ends the setup whether or not
  // the daemon runs.
  const bool reachable = dockerReachable(env);

  const std::string configPath = dockerConfigPath(env);
  if (kestrix::file_helpers::FileExists(configPath)) {
    auto doc = readDockerConfig(env, configPath);
    // The problem has been reported by now. Leaving here skips the login, which would have docker
    // work with the same file, and also the saved registry host and the hints.
    if (!doc) return;
    // The docker client adds these headers to its requests to the daemon, and addTokenHeaders
    // stores a token there, so an old one may still be in use after a later init.
    if (doc->contains("HttpHeaders")) {
      env.ui->Warn(
          T("You have HttpHeader setting in Docker config file, this may fail our authentication if you "
            "are using an expired token"));
    }
  }

  if (!reachable) {
    warnDockerUnreachable(env);
  } else {
    registryLogin(env, s.paths.regHost);
    auto res = callService(env, {Method::Get, "/registry/namespaces"});
    // The login has succeeded by this point, so an unknown namespace costs just the repository
    // line and the setup goes on.
    if (res.code == 200) {
      showRepository(env, s.paths.regHost, res.body);
    } else {
      env.ui->Warn(T("Failed to get your private Kestrix repository."));
    }
  }

  env.debugLog("cf_api", {env.apiEndpoint});
  env.debugLog("host", {s.host});
  env.debugLog("reg_host", {s.paths.regHost});
  // Done with or without a reachable docker, since cloud commands work without a local daemon.
  env.setConfig(s.paths.regHost);

  usageHints(env, s);

  DockerRun run;
  // These are global docker options with no command after them, and they match those in the
  // wrapper script: the same three files and the same host and port. Change both together.
  run.words = {"--tlsverify", "--tlscacert",   s.paths.caPath, "--tlscert",          s.paths.certPath,
               "--tlskey",    s.paths.keyPath, "-H",           s.host + ":" + s.port};
  auto res = env.docker->Run(run);
  if (!res.ok()) env.ui->Failed(res.error);
}

// Gives "Name:value" pairs with blanks between them. The two token headers are recognised by exact
// name, so a new header that carries a secret must be added to the test or its value will appear
// in the trace.
std::string certRequestDebugHeaders(const HeaderMap& header) {
  std::string out;
  for (const auto& [name, value] : header) {
    bool secret = name == "X-Auth-Token" || name == "X-Auth-RefreshToken";
    out += (out.empty() ? "" : " ") + name + ":" + (secret ? std::string(kMaskedValue) : value);
  }
  return out;
}

// The certificate record for the trace, its private key masked.
std::string certBodyForDebug(const std::string& body) {
  auto doc = kestrix::json_bounded::Parse<nlohmann::ordered_json>(body);
  // A body that cannot be taken apart is described by its size alone, because it might still
  // contain the key in a form that cannot be masked.
  if (!doc.is_object()) return "(" + std::to_string(body.size()) + " bytes)";
  if (doc.contains("user_key")) doc["user_key"] = kMaskedValue;
  return doc.dump();
}

// Failure is not fatal: a file that cannot be read gives a warning and an empty token, and
// ShellInit sends its request all the same.
std::string refreshToken(const CommandEnv& env) {
  const std::string path = env.home + "/.cf/config.json";
  // The text itself is not used. Reading it first turns a missing or unreadable file into a
  // warning before CFConfig is set up on the same path.
  auto text = kestrix::file_helpers::ReadFile(path);
  if (text.err) {
    env.ui->Warn(text.err.message());
    return "";
  }
  namespace configuration = kestrix::configuration;
  configuration::cf_config::CFConfig cf(std::make_shared<configuration::DiskPersistor>(path),
                                        [&env](const kestrix::Error& err) { env.ui->Warn(err.message()); });
  return cf.RefreshToken();
}

// What a writer killed between writing and renaming left beside path (the
// docker configuration's holds the access token): a minute old, it is no
// live writer's.
void removeOldTemporaries(const std::string& path) {
  // With path as a link, the leftovers lie beside the file it points to, so the link is followed
  // first. If that fails, the path is used as given.
  auto target = kestrix::file_helpers::ResolveLinks(path);
  kestrix::file_helpers::RemoveOldTemporaries(target.err ? path : target.value, std::chrono::minutes(1));
}

// Folders are made 0777 less the umask, but never writable by group or others,
// who could otherwise swap the certificates or the wrapper script.
constexpr mode_t kFolderMode = 0755;

// A folder of ours that others can write, made so before this command: said
// once a process, with the chmod that mends it.
void warnOpenFolders(const CommandEnv& env, std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  // Shared by all calls in the process. storeCerts and writeWrapperScript both pass through the
  // top folder, which would otherwise be reported several times.
  static std::set<std::string> warned;
  const std::string top = env.dockerHome();
  if (dir.rfind(top, 0) != 0) return;
  std::string folder = top;
  for (;;) {
    struct stat st {};
    // The insert comes last in the condition, so a folder is marked as reported when it really is
    // open to others, and not merely because it was looked at.
    if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 &&
        warned.insert(folder).second) {
      const std::string shownFolder = kestrix::terminal::Shown(folder);
      noteOnStderr(T("Warning: the folder {{.Dir}} can be changed by other users; restrict it with: {{.Command}}",
                     {{"Dir", shownFolder}, {"Command", "chmod go-w " + shownFolder}}));
    }
    if (folder.size() >= dir.size()) break;
    // Steps down one folder at a time. With top "/h/.x" and dir "/h/.x/certs/a" the folders tested
    // are "/h/.x", "/h/.x/certs" and "/h/.x/certs/a". The + 1 skips the slash right after the
    // current folder, which would otherwise be found again.
    const auto next = dir.find('/', folder.size() + 1);
    folder = next == std::string::npos ? dir : dir.substr(0, next);
  }
}

// Makes a small shell script that runs docker with the TLS options filled in. It needs the
// certificate paths, so it comes after getCerts. An error in making the folder or the file ends
// the command.
std::string writeWrapperScript(const CommandEnv& env, const DockerSetup& s) {
  const std::string dir = env.dockerHome();
  if (auto err = kestrix::file_helpers::MkdirAll(dir, kFolderMode)) failCheck(env, err);
  warnOpenFolders(env, dir);
  const std::string path = dir + "/vorlan-containers";
  // exec replaces the shell, so the caller gets docker's own exit status. The quoted $@ passes the
  // arguments on with their blanks intact, and shellWord does the same for the paths.
  std::string script = "#!/bin/sh\nexec docker --tlsverify " + shellWord("--tlscacert=" + s.paths.caPath) + " " +
                       shellWord("--tlscert=" + s.paths.certPath) + " " + shellWord("--tlskey=" + s.paths.keyPath) +
                       " " + shellWord("-H=" + s.host + ":" + s.port) + " \"$@\"\n";
  removeOldTemporaries(path);
  // The atomic write means that someone starting the script meanwhile gets the old or the new one
  // whole. Mode 0755 makes it executable.
  if (auto err = kestrix::file_helpers::WriteFileAtomic(path, script, 0755)) failCheck(env, err);
  return path;
}

}  // namespace

std::string shellWord(const std::string& word) {
  // An empty word does not count as plain, because unquoted it would vanish from the command line;
  // it comes out as two single quotes.
  bool plain = !word.empty();
  for (unsigned char c : word) {
    // A list of what may stay bare, not of what must be quoted: a character not thought of here,
    // such as '~', '$' or a byte beyond ASCII, leads to quotes.
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              std::string_view("@%_+=:,./-").find(static_cast<char>(c)) != std::string_view::npos;
    if (!ok) plain = false;
  }
  if (plain) return word;
  std::string out = "'";
  // Nothing can be escaped within single quotes, so a quote closes them, adds an escaped quote and
  // opens them again: it's becomes 'it'\''s'.
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Makes the folder, warns if others can write to it, then writes the set. Any error ends the
// command, so a caller that gets control back can count on the files.
void storeCerts(const CommandEnv& env, const std::string& dir, const CertSet& certs) {
  if (auto err = kestrix::file_helpers::MkdirAll(dir, kFolderMode)) failCheck(env, err);
  warnOpenFolders(env, dir);
  env.ui->Say(T("Client certificates are being stored in {{.Dir}}...\n", {{"Dir", dir}}));
  std::string base = dir;
  // getCerts passes the root with a slash at its end; without this it would not equal root below
  // and would be handled as a folder under it.
  if (!base.empty() && base.back() == '/') base.pop_back();
  const std::string root = env.home + "/.vcx/certs";
  auto err = base == root ? certset::WriteRoot(root, certs) : certset::WriteFolder(root, base, certs);
  if (err) failCheck(env, err);
}

// Nothing is written until the whole answer has passed: the members must be present, the registry
// host acceptable and the set approved by certset::Check. Then the set is stored and the paths
// into env.certDir() are returned.
CertPaths getCerts(const CommandEnv& env, const std::string& body) {
  nlohmann::json doc;
  try {
    doc = kestrix::json_bounded::ParseOrThrow(body);
  } catch (const nlohmann::json::exception& e) {
    env.ui->Failed(env.shown(e.what()));  // the decoder quotes what the service sent
  }
  // Keeps "missing or not a text" (nothing) apart from "an empty text". reg_host needs the
  // difference: it may be empty, but it must be there.
  auto text = [&](const char* key) -> std::optional<std::string> {
    if (!doc.is_object()) return std::nullopt;
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  CertSet set;
  std::optional<std::string> regHost = text("reg_host");
  // An empty registry host is accepted, as ShellInit then puts in the one derived from the service
  // host. Any other must be a valid host with an optional port.
  bool complete = regHost.has_value() && (regHost->empty() || validRegistryHost(*regHost));
  // Pairs each JSON member with its place in set, so that the loop can test and copy them alike.
  // Unlike reg_host, an empty value here makes the answer incomplete.
  const std::pair<const char*, std::string*> members[] = {
      {"ca_cert", &set.ca}, {"server_cert", &set.server}, {"user_cert", &set.cert}, {"user_key", &set.key}};
  for (const auto& [key, target] : members) {
    auto value = text(key);
    if (!value || value->empty()) complete = false;
    if (value) *target = *value;
  }
  // The set is checked when every part is there, as the check has no use for half a set. The exact
  // reason goes to the trace; the user sees the general message below.
  if (complete) {
    if (auto err = certset::Check(set)) {
      env.debugLog("cert_check", {err.message()});
      complete = false;
    }
  }
  if (!complete) env.ui->Failed(T("The attempt to get certificates failed. Try again later."));

  const std::string dir = env.certDir();
  // Stored twice, first in the common root and then in the folder for this environment. The
  // returned paths point to the second.
  storeCerts(env, env.home + "/.vcx/certs/", set);
  storeCerts(env, dir, set);
  // Reading *regHost is allowed because an answer without it was not complete and has ended in
  // Failed above.
  return {dir + "/ca.pem", dir + "/cert.pem", dir + "/key.pem", *regHost};
}

// The plain form asks for new certificates. With false, the call below retrieves the existing
// ones.
void ShellInit(const CommandEnv& env, const Words& words) { ShellInit(env, true, words); }

// The order matters: the address is settled and checked before a request is built on it,
// certificates are stored before the script that names them is written, and docker comes last.
void ShellInit(const CommandEnv& callerEnv, bool fetchCerts, const Words& words) {
  // The service host and the headers change for the rest of this command.
  CommandEnv env = callerEnv;

  std::string hostFlag;
  bool force = false;
  options::FlagSet flags("plugin_command");
  flags.StringVar(&hostFlag, {"host"}, "", "VXSAPI_HOST");
  flags.BoolVar(&force, {"f", "force"}, false, T("Force"));
  flags.Parse(afterFirst(words));
  (void)force;

  // A reference into the local copy: changes made through it reach callService and baseUrl, which
  // are given env, but not the caller's environment.
  ServiceAddress& service = env.service;
  if (!hostFlag.empty()) {
    service = ServiceAddress::FromUrl(startsWith(hostFlag, "https") ? hostFlag : "https://" + hostFlag,
                                      service.developerMode);
  }
  if (contains(service.url(), "stage1") && !contains(service.url(), "ng")) {
    // "stage1." is 7 characters long, so the insert lands right behind its dot:
    // "api.stage1.example.com" becomes "api.stage1.ng.example.com". An address that has "ng"
    // anywhere is left alone.
    if (auto at = service.host.find("stage1."); at != std::string::npos) service.host.insert(at + 7, "ng.");
  }

  DockerSetup setup;
  // Taken after the host may have been changed above, so the script, the hints and the docker call
  // name the same host as the requests.
  setup.host = service.host;
  setup.port = service.port.empty() ? nginxPort : service.port;
  // Checked before the first request and before the host reaches the script. The path is included
  // because a developer installation may have one.
  if (!validServiceHost(service.host + service.path)) failBadHost(env, service.url(), "kestrix vc init --host HOST");
  const std::string base = baseUrl(env);
  // Used twice: at once for the hosts tested below, and later in place of an empty registry host
  // from the service.
  const std::string derivedRegistry = service.registryHost();
  env.debugLog("host_flag", {hostFlag});
  env.debugLog("parsed_url", {base});
  env.debugLog("parsed_host", {setup.host});
  env.debugLog("parsed_port", {setup.port});
  env.debugLog("parsed_registry", {derivedRegistry});

  removeOldSettings(env);

  // For these hosts the derived registry is saved early, so it is in place even if the certificate
  // request fails. If all goes well, dockerSetup saves the final one over it.
  if (contains(setup.host, "dev-test") || contains(setup.host, "containers-api-dev") ||
      contains(setup.host, "containers-api-prestage")) {
    env.setConfig(derivedRegistry);
  }

  // Must be set before the request below is sent. certRequestDebugHeaders masks this name in the
  // trace.
  env.header["X-Auth-RefreshToken"] = refreshToken(env);

  env.ui->Say(fetchCerts ? T("Generating client certificates for Vorlan Containers...")
                         : T("Retrieving client certificates for Vorlan Containers..."));
  // The token headers, never a certificate: this call is how one is obtained.
  ServiceCall call{fetchCerts ? Method::Put : Method::Get, fetchCerts ? "/tlskey/refresh" : "/tlskey"};
  call.alwaysTokenHeaders = true;
  // Lets answers other than success come back here, where the branches below tell an expired login
  // from other failures.
  call.anyStatus = true;
  const ServiceResult response = callService(env, call);
  env.debugLog("Url", {base + call.path});
  env.debugLog("Request Header", {certRequestDebugHeaders(env.header)});
  env.debugLog("Response Status", {response.status});

  // A refresh by PUT succeeds with 201, a plain GET with 200; any other code, even the other of
  // these two, is not taken as success.
  if (response.code == (fetchCerts ? 201 : 200)) {
    env.debugLog("Response Body:", {certBodyForDebug(response.body)});
    setup.paths = getCerts(env, response.body);
    env.ui->Ok();
    env.ui->Say(T("Client certificates were retrieved.\n"));
  } else if (response.code == 401) {
    // The same status has two causes with different remedies: a missing namespace or an expired
    // login. The marker in the body tells them apart, and Failed ends the first case before the
    // login advice is printed.
    if (contains(response.body, "AUTH_WITH_NO_NAMESPACE")) {
      env.ui->Failed(T("The namespace must be set. Run \"{{.Command}}\" to set the namespace.\n",
                       {{"Command", CommandColor(T("kestrix vc namespace-set NAMESPACE"))}}));
    }
    env.ui->Warn(env.shownDocument(response.body));
    env.ui->Failed(T("Your login state might have expired. Use '{{.Command}}' to login again.",
                     {{"Command", CommandColor("kestrix login")}}) +
                   "\n");
  } else {
    env.ui->Failed(T("The attempt to retrieve client certificates failed.\nUse \"{{.Command}}\" to log in again, "
                     "or try again later.\n\n",
                     {{"Command", CommandColor("kestrix login")}}) +
                   env.shownDocument(response.body) + "\n");
  }

  // An empty registry host from the service: the one this service host implies.
  if (setup.paths.regHost.empty()) setup.paths.regHost = derivedRegistry;
  setup.certDir = env.certDir();
  // Written before dockerSetup, which may return early or fail, so the script exists even when
  // docker does not answer.
  writeWrapperScript(env, setup);
  dockerSetup(env, setup);
}

namespace {

// The docker client's configuration while devinit edits it, and the mode it
// is written back with: it will hold the access token, so never readable by
// others.
struct DockerConfigEdit {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  // Applies when there is no file yet: read and write for the owner alone.
  mode_t mode = 0600;
};

// The file as it stands, or an empty one (its folder made) when there is
// none; nothing when it cannot be read or is no object.
std::optional<DockerConfigEdit> openDockerConfigEdit(const CommandEnv& env, const std::string& path) {
  DockerConfigEdit edit;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    // Keeps the owner's bits and drops those of group and others: 0644 becomes 0600.
    edit.mode = st.st_mode & 0700;
    auto doc = readDockerConfig(env, path);
    if (!doc) return std::nullopt;
    edit.doc = std::move(*doc);
  } else if (auto err = kestrix::file_helpers::MkdirAll(env.home + "/.docker", 0700)) {
    // The folder is needed for a new file, and without it nothing could be saved, so this ends the
    // command, unlike an unreadable file, which gives a warning.
    failCheck(env, err);
  }
  return edit;
}

bool saveDockerConfigEdit(const CommandEnv& env, const std::string& path, const DockerConfigEdit& edit) {
  removeOldTemporaries(path);
  // The document keeps its member order, so a rewrite does not shuffle the user's settings. The
  // atomic write leaves the old file whole if it fails, and the caller gets false.
  if (auto err = kestrix::file_helpers::WriteFileAtomic(path, edit.doc.dump(2), edit.mode)) {
    env.ui->Warn(err.message());
    return false;
  }
  return true;
}

// Read, change, write; false, with the file left as it was, when a step
// could not be done (and was reported).
bool addTokenHeadersToDockerConfig(const CommandEnv& env) {
  const std::string path = dockerConfigPath(env);
  auto edit = openDockerConfigEdit(env, path);
  if (!edit) return false;
  // The headers are changed in memory first; if the existing member is of the wrong kind, nothing
  // is written.
  if (!addTokenHeaders(edit->doc, env.space, env.token)) {
    warnBadDockerConfig(env, "\"HttpHeaders\" is not an object");
    return false;
  }
  return saveDockerConfigEdit(env, path, *edit);
}

}  // namespace

bool addTokenHeaders(nlohmann::ordered_json& config, const std::string& space, const std::string& token) {
  // config must be an object. The index creates a null member when there is none, so an absent
  // "HttpHeaders" and an explicit null are both turned into an empty object by the next line.
  auto& headers = config["HttpHeaders"];
  if (headers.is_null()) headers = nlohmann::ordered_json::object();
  // A text or list under this name is left as it is and reported by the caller, since replacing it
  // would lose what the user had there.
  if (!headers.is_object()) return false;
  // Just these two names are set: other headers stay, and values from an earlier run are
  // overwritten, so repeating the command adds nothing twice.
  headers["X-Auth-Project-Id"] = space;
  headers["X-Auth-Token"] = token;
  return true;
}

// Does in one function what ShellInit spreads over several, without certificates, a wrapper script
// or the TLS hints. The steps that follow the docker check depend on a running daemon.
void DevInit(const CommandEnv& callerEnv, const Words& words) {
  CommandEnv env = callerEnv;

  std::string hostFlag;
  options::FlagSet flags("plugin_command");
  flags.StringVar(&hostFlag, {"host"}, "", "VXSAPI_HOST");
  flags.Parse(afterFirst(words));
  if (hostFlag.empty()) env.ui->Failed(T("Development mode must have --host set.\n"));

  // A developer installation is reached at its own address with the token
  // headers, whatever VC_DEV says.
  env.service = ServiceAddress::FromUrl(startsWith(hostFlag, "http") ? hostFlag : "http://" + hostFlag, true);
  // Bound after the assignment above, and nothing below replaces env.service, so the checks, the
  // trace and the final message all speak of the same address.
  const ServiceAddress& service = env.service;
  if (!validServiceHost(service.host + service.path)) failBadHost(env, service.url(), "kestrix vc devinit --host HOST");
  env.debugLog("hostFlag", {hostFlag});
  env.debugLog("parsedUrl", {baseUrl(env)});
  env.debugLog("parsedHost", {service.host});
  env.debugLog("parsedPort", {service.port});
  env.debugLog("parsedRegistry", {kDevRegistryHost});

  removeOldSettings(env);
  // Saved before docker is tried, so the development registry is in place even if the function
  // returns at the next check.
  env.setConfig(kDevRegistryHost);

  env.ui->Say(T("Checking local Docker configuration..."));
  if (!dockerReachable(env)) {
    warnDockerUnreachable(env);
    return;
  }
  registryLogin(env, kDevRegistryHost);

  ServiceCall namespaces{Method::Get, "/registry/namespaces"};
  // Sends the token headers for this request too, as the certificate request in ShellInit does.
  namespaces.alwaysTokenHeaders = true;
  auto res = callService(env, namespaces);
  showRepository(env, kDevRegistryHost, res.body);

  env.ui->Say("Successfully logged into the dev mode on " + service.host + ":" + service.port);
  env.ui->Warn("Adding Headers to docker configuration file...");

  // The reason has been reported already. Stopping here keeps the closing instructions from
  // appearing when docker's configuration lacks the headers.
  if (!addTokenHeadersToDockerConfig(env)) return;

  env.ui->Say("Do the following to use developer mode");
  env.ui->Warn("export VC_DEV=true\n");
  env.ui->Ok();
}

}  // namespace vc::setup
