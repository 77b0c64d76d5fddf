// What a docker client needs of the stand-in: the registry's login check and
// the few Docker Engine calls behind `docker version`, `docker info` and
// `docker ps`, over the same endpoints and credentials as the /v3 API.
#include "sandbox/impl.hpp"

#include <cctype>
#include <regex>

namespace vcsandbox {

using json = nlohmann::json;

namespace {

// Answers a docker client from the sandbox's own state. Two predicates recognise the paths and two
// handlers serve them: one checks the registry login, the other builds the JSON for ping, version,
// info and the container list. The login handler locks the state mutex itself for its token
// lookup, while the engine handler reads the state under a lock its caller already holds; that
// mutex is not recursive, so the login must be called without it. Predicate and handler strip the
// version prefix the same way, so both judge the same path.
constexpr const char* kApiVersion = "1.41";

// Collects six bits per character and emits a byte once eight are there; higher bits of `value`
// may overflow harmlessly, since only the low ones are read. "TWE=" gives 19, 22, 4: after two
// characters 12 bits hold 'M' with 4 left over, after the third 10 bits hold 'a'. Decoding ends at
// the first '='; a character outside the alphabet discards everything and yields "".
std::string base64Decode(const std::string& in) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  int bits = 0;
  unsigned value = 0;
  for (char c : in) {
    if (c == '=') break;
    auto at = alphabet.find(c);
    if (at == std::string::npos) return "";
    value = (value << 6) | static_cast<unsigned>(at);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((value >> bits) & 0xff);
    }
  }
  return out;
}

// "/v1.41/containers/json" -> "/containers/json"
std::string withoutVersion(const std::string& path) {
  // Needs a slash after the number: "/v1.41" alone and "/v2/" come back unchanged. Static, so the
  // pattern is compiled once.
  static const std::regex versioned(R"(^/v1\.[0-9]+(/.*)$)");
  std::smatch m;
  if (std::regex_match(path, m, versioned)) return m[1];
  return path;
}

// Each return of dockerApi passes through here, errors included, so the client sees the API
// version on every engine answer.
Reply withEngineHeaders(Reply r) {
  r.headers.emplace_back("Api-Version", kApiVersion);
  r.headers.emplace_back("Docker-Experimental", "false");
  r.headers.emplace_back("Ostype", "linux");
  return r;
}

// A missing field falls back to its default, but one of the wrong type makes value() throw. A
// container without ContainerState counts as running, the same default dockerApi uses for its
// counts; a state other than "Running" gets the status "Exited (0)".
json dockerContainer(const json& c) {
  std::string state = c.value("ContainerState", "Running");
  std::string lower;
  for (char ch : state) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  // Starts as an array so that a container without ports gives [] and not null.
  json ports = json::array();
  for (const auto& p : c.value("Ports", json::array()))
    if (p.is_number_integer()) ports.push_back({{"PrivatePort", p}, {"Type", "tcp"}});
  // Docker's API writes container names with a leading slash, which its client strips for display.
  std::string name = "/";
  name += c.value("Name", "");
  return json{{"Id", c.value("Id", "")},
              {"Names", {name}},
              {"Image", c.value("Image", "")},
              {"ImageID", c.value("ImageId", "")},
              {"Command", c.value("Command", "")},
              {"Created", c.value("Created", 0)},
              {"Ports", ports},
              {"Labels", json::object()},
              {"State", lower},
              {"Status", state == "Running" ? "Up" : "Exited (0)"},
              {"HostConfig", {{"NetworkMode", "default"}}},
              {"NetworkSettings", {{"Networks", json::object()}}},
              {"Mounts", json::array()}};
}

// Repeats values of the /version answer below; change both together.
json engineDetails() {
  return json{{"ApiVersion", kApiVersion},
              {"MinAPIVersion", "1.12"},
              {"GitCommit", "sandbox"},
              {"GoVersion", "go1.16"},
              {"Os", "linux"},
              {"Arch", "amd64"},
              {"KernelVersion", "sandbox"},
              {"BuildTime", "2020-12-08T00:00:00.000000000+00:00"},
              {"Experimental", "false"}};
}

}  // namespace

bool isRegistryPath(const std::string& path) { return path == "/v2" || path == "/v2/"; }

// Keep in step with dockerApi, which answers a path it does not single out with the container
// list: a path added only here would get that list.
bool isDockerApiPath(const std::string& path) {
  const std::string p = withoutVersion(path);
  return p == "/_ping" || p == "/version" || p == "/info" || p == "/containers/json";
}

// The refusal is built first and returned from each failed check, so the client cannot tell which
// part was wrong.
Reply registryLogin(Sandbox::Impl& m, const httplib::Request& req) {
  Reply refused = errorReply(401, "UNAUTHORIZED", "log in with the user bearer and the password TOKEN|ORG_GUID");
  refused.headers.emplace_back("Www-Authenticate", "Basic realm=\"" + m.registryHostName() + "\"");
  const std::string auth = req.get_header_value("Authorization");
  if (auth.size() < 6 || auth.compare(0, 6, "Basic ") != 0) return refused;
  // Malformed base64 decodes to "", which has no colon and is refused below.
  const std::string pair = base64Decode(auth.substr(6));
  const auto colon = pair.find(':');
  if (colon == std::string::npos || pair.substr(0, colon) != "bearer") return refused;
  const std::string password = pair.substr(colon + 1);
  // Splits at the last bar, so a token may itself contain one: "bearer:a|b|ORG" gives the token
  // "a|b" and the organisation "ORG".
  const auto bar = password.rfind('|');
  if (bar == std::string::npos || password.substr(bar + 1) != m.opt.orgGuid) return refused;
  {
    std::lock_guard lock(m.mu);
    if (!m.tokens.count(password.substr(0, bar))) return refused;
  }
  Reply ok = jsonReply(200, json::object());
  ok.headers.emplace_back("Docker-Distribution-Api-Version", "registry/2.0");
  return ok;
}

Reply dockerApi(Sandbox::Impl& m, const httplib::Request& req, const std::string& space) {
  const std::string path = withoutVersion(req.path);
  // Comes before the method check, so a ping is answered whatever its method.
  if (path == "/_ping") return withEngineHeaders(Reply{200, "OK", "text/plain; charset=utf-8"});
  if (req.method != "GET" && req.method != "HEAD")
    return withEngineHeaders(errorReply(405, "METHOD_NOT_ALLOWED", req.method + " is not served on " + req.path));
  if (path == "/version") {
    return withEngineHeaders(jsonReply(
        200,
        json{{"Version", "20.10.0-vc-sandbox"},
             {"ApiVersion", kApiVersion},
             {"MinAPIVersion", "1.12"},
             {"GitCommit", "sandbox"},
             {"GoVersion", "go1.16"},
             {"Os", "linux"},
             {"Arch", "amd64"},
             {"KernelVersion", "sandbox"},
             {"BuildTime", "2020-12-08T00:00:00.000000000+00:00"},
             {"Components",
              json::array({{{"Name", "Engine"}, {"Version", "20.10.0-vc-sandbox"}, {"Details", engineDetails()}}})}}));
  }
  int all = 0, running = 0;
  json list = json::array();
  // Only widens the container list; the totals for /info count stopped containers either way.
  const bool wantAll = req.get_param_value("all") == "1" || req.get_param_value("all") == "true";
  for (const char* kind : {"instances", "containers"}) {
    // A kind absent from the state becomes null through operator[], and iterating null visits
    // nothing.
    for (const auto& c : m.st[kind]) {
      ++all;
      // With three containers, two of them up, /info reports 3, 2 and 1 stopped, while the plain
      // list holds two entries.
      const bool up = c.value("ContainerState", "Running") == "Running";
      if (up) ++running;
      if (up || wantAll) list.push_back(dockerContainer(c));
    }
  }
  if (path == "/info") {
    return withEngineHeaders(jsonReply(200, json{{"ID", "vc-sandbox"},
                                                 {"Name", m.opt.domain},
                                                 {"ServerVersion", "20.10.0-vc-sandbox"},
                                                 {"OperatingSystem", "Vorlan Containers sandbox"},
                                                 {"OSType", "linux"},
                                                 {"Architecture", "x86_64"},
                                                 {"Containers", all},
                                                 {"ContainersRunning", running},
                                                 {"ContainersPaused", 0},
                                                 {"ContainersStopped", all - running},
                                                 {"Images", 0},
                                                 {"NCPU", 1},
                                                 {"MemTotal", 1073741824},
                                                 {"Labels", {"space=" + space}}}));
  }
  return withEngineHeaders(jsonReply(200, list));
}

}  // namespace vcsandbox
