// The stand-in service: authentication, routes, failure injection, persistence, and how it
// holds connections that stall.
#include "sandbox/sandbox.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <stop_token>
#include <thread>

#include "loopback.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using vcsandbox::Override;
using vcsandbox::Sandbox;
using vcsandbox::SandboxOptions;

namespace {

// `error` stays empty when the transfer succeeds, and `status` stays 0 when no HTTP answer
// arrived, so a test can tell a refused request from a broken connection.
struct Response {
  long status = 0;
  std::string body;
  std::string headers;
  std::string error;
  // Parsing with exceptions switched off yields a discarded value for text that is not JSON, which
  // tests detect with is_discarded().
  json js() const { return json::parse(body, nullptr, false); }
};

// Unset parts are left out of the transfer: no `body` sends none, and an empty file name leaves
// the matching curl option at its default.
struct Req {
  std::string method = "GET";
  std::string url;
  std::optional<std::string> body;
  std::vector<std::string> headers;
  std::string caFile, certFile, keyFile;
};

// Serves for both the body and the header lines; `ud` is the string to append to. Returning less
// than s * n would make curl abort the transfer.
size_t collect(char* p, size_t s, size_t n, void* ud) {
  static_cast<std::string*>(ud)->append(p, s * n);
  return s * n;
}

// Performs one blocking request on a fresh handle, so no connection or TLS session carries over
// between calls. It never throws on a failed transfer; callers look at `error` and `status`.
Response send(const Req& r) {
  Response out;
  CURL* c = curl_easy_init();
  curl_easy_setopt(c, CURLOPT_URL, r.url.c_str());
  // This replaces just the method word. Together with POSTFIELDS it lets a GET or DELETE carry a
  // body, which several tests rely on.
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Keeps proxy settings in the environment from diverting loopback traffic.
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 20L);
  if (r.body) {
    // Curl keeps the pointer without copying, so the request's body must stay alive until the
    // transfer is over; the explicit size below spares curl from measuring the text.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, r.body->c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(r.body->size()));
  }
  curl_slist* hs = nullptr;
  for (const auto& h : r.headers) hs = curl_slist_append(hs, h.c_str());
  if (r.body) hs = curl_slist_append(hs, "Content-Type: application/json");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, hs);
  if (!r.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, r.caFile.c_str());
  if (!r.certFile.empty()) curl_easy_setopt(c, CURLOPT_SSLCERT, r.certFile.c_str());
  if (!r.keyFile.empty()) curl_easy_setopt(c, CURLOPT_SSLKEY, r.keyFile.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &out.body);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &out.headers);
  CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) out.error = curl_easy_strerror(rc);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &out.status);
  // The header list belongs to the caller and may be freed only after the transfer that uses it.
  curl_slist_free_all(hs);
  curl_easy_cleanup(c);
  return out;
}

struct TempDir {
  fs::path path;
  TempDir() {
    std::string t = (fs::temp_directory_path() / "vc-sbx-test-XXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Port 0 lets sandboxes run side by side without agreeing on numbers; the ports in use are read
// from tlsPort() and httpPort() after start(). A test with special needs changes the returned
// options before building its Sandbox.
SandboxOptions ephemeral(const std::string& stateDir = "") {
  SandboxOptions o;
  o.tlsPort = 0;
  o.httpPort = 0;
  o.stateDir = stateDir;
  o.threads = 8;
  return o;
}

// A running sandbox on ephemeral ports plus a certificate directory in a temporary HOME.
class SandboxTest : public ::testing::Test {
 protected:
  // Declared before `sb`, so the folder is removed after the sandbox has been destroyed.
  TempDir home;
  Sandbox sb{ephemeral()};
  fs::path certDir;

  // The ports are known only once the sandbox has started, so the URL helpers below depend on this
  // having run.
  void SetUp() override {
    sb.start();
    certDir = sb.layOutCertDir(home.path);
  }

  std::string tlsUrl(const std::string& path) const {
    return "https://" + sb.apiHost() + ":" + std::to_string(sb.tlsPort()) + path;
  }
  std::string httpUrl(const std::string& path) const {
    return "http://" + sb.apiHost() + ":" + std::to_string(sb.httpPort()) + path;
  }
  // Reads the token afresh on each call, so headers made after a token refresh carry the new one.
  std::vector<std::string> tokenHeaders() const {
    return {"X-Auth-Token: " + sb.token(), "X-Auth-Project-Id: " + sb.options().spaceGuid};
  }
  // Authenticates with the client certificate alone: no token headers are set, and ca.pem is used
  // to verify the server.
  Response withCert(const std::string& method, const std::string& path,
                    std::optional<std::string> body = std::nullopt) const {
    Req r;
    r.method = method;
    r.url = tlsUrl(path);
    r.body = std::move(body);
    r.caFile = (certDir / "ca.pem").string();
    r.certFile = (certDir / "cert.pem").string();
    r.keyFile = (certDir / "key.pem").string();
    return send(r);
  }
  // The counterpart over plain HTTP, where the two headers are the sole credentials.
  Response withToken(const std::string& method, const std::string& path,
                     std::optional<std::string> body = std::nullopt) const {
    Req r;
    r.method = method;
    r.url = httpUrl(path);
    r.body = std::move(body);
    r.headers = tokenHeaders();
    return send(r);
  }
};

TEST_F(SandboxTest, ClientCertificateDecidesOverTls) {
  TempDir other;
  SandboxOptions foreignOpt = ephemeral();
  // This sandbox is never started; it exists to sign certificates with a CA that `sb` does not
  // know.
  foreignOpt.tlsPort = foreignOpt.httpPort = -1;
  Sandbox foreign(foreignOpt);  // another CA
  fs::path foreignDir = foreign.layOutCertDir(other.path);
  // Signed by the right CA but for a different space, which separates the check of the issuer from
  // the check of the space.
  fs::path otherSpaceDir = sb.layOutCertDir(other.path, "some-other-space");

  struct Case {
    const char* name;
    fs::path dir;  // empty: no certificate
    long status;
    const char* code;
  } cases[] = {
      {"issued", certDir, 200, nullptr},
      {"none", {}, 401, "NO_CREDENTIALS"},
      {"foreign CA", foreignDir, 401, "CERT_NOT_TRUSTED"},
      {"other space", otherSpaceDir, 401, "CERT_WRONG_SPACE"},
  };
  // The cases run in table order, and the log checks after the loop rely on it: entry 0 is
  // "issued" and entry 1 is "none".
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Req r;
    r.url = tlsUrl("/v3/containers/groups");
    // The server is verified against its own CA in all cases, so a failure can come only from how
    // it judges the client's certificate.
    r.caFile = (certDir / "ca.pem").string();
    if (!c.dir.empty()) {
      r.certFile = (c.dir / "cert.pem").string();
      r.keyFile = (c.dir / "key.pem").string();
    }
    Response res = send(r);
    // The handshake succeeds even with a missing or foreign certificate; the refusal arrives as an
    // HTTP 401 with a code that a client can show.
    ASSERT_EQ(res.error, "");
    EXPECT_EQ(res.status, c.status);
    if (c.code) {
      EXPECT_EQ(res.js().value("code", ""), c.code);
    }
  }
  auto log = sb.requests("GET", "/v3/containers/groups");
  // Refused requests are logged as well, so all four cases appear.
  ASSERT_EQ(log.size(), 4u);
  ASSERT_TRUE(log[0].clientCert);
  EXPECT_NE(log[0].clientCert->find("CN=" + sb.options().spaceGuid), std::string::npos);
  EXPECT_FALSE(log[1].clientCert);
  EXPECT_TRUE(log[0].tls);
}

TEST_F(SandboxTest, ServerCertificateNamesTheApiHostAndLoopback) {
  // Curl checks the host name against the certificate by default, so an empty error for each host
  // shows that the certificate covers it. The token headers stand in for a client certificate
  // here.
  for (std::string host : {sb.apiHost(), std::string("localhost"), std::string("127.0.0.1")}) {
    SCOPED_TRACE(host);
    Req r;
    r.url = "https://" + host + ":" + std::to_string(sb.tlsPort()) + "/v3/containers/version";
    r.caFile = sb.caFile().string();
    r.headers = tokenHeaders();
    Response res = send(r);
    EXPECT_EQ(res.error, "");
    EXPECT_EQ(res.status, 200);
  }
}

TEST_F(SandboxTest, TokenHeadersAreChecked) {
  struct Case {
    const char* name;
    std::vector<std::string> headers;
    long status;
  } cases[] = {
      {"right", tokenHeaders(), 200},
      {"wrong token", {"X-Auth-Token: x" + sb.token(), "X-Auth-Project-Id: " + sb.options().spaceGuid}, 401},
      {"wrong space", {"X-Auth-Token: " + sb.token(), "X-Auth-Project-Id: elsewhere"}, 401},
      {"space only", {"X-Auth-Project-Id: " + sb.options().spaceGuid}, 401},
      {"nothing", {}, 401},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Req r;
    r.url = httpUrl("/v3/containers/groups");
    r.headers = c.headers;
    Response res = send(r);
    EXPECT_EQ(res.status, c.status);
    // Refusals must be JSON too, so that a client can parse the answer whatever its status.
    EXPECT_FALSE(res.js().is_discarded()) << res.body;
  }
}

TEST_F(SandboxTest, MainPathsAnswerWithTheirStatuses) {
  // The steps below count on these: "data" lies on "fs1", "solo" is the container that binds an
  // address, and the address is the one bound, unbound and released.
  sb.addFileSystem("fs1");
  sb.addVolume("data", "fs1");
  std::string cid = sb.addContainer("solo");
  sb.addIp("198.51.100.77");
  // The instance counts and flags are strings, not numbers or booleans. The volume entry is what
  // later makes deleting "data" answer 409.
  const std::string group = R"({"Name":"web","Memory":256,"CpuShares":1024,"NumberCpus":4,"Env":null,"Cmd":[],
    "Image":"registry.vc.localhost/demo/hello","WorkingDir":"","NumberInstances":{"Desired":"2","Max":"3","Min":"1"},
    "Autorecovery":"false","AntiAffinity":"false","Volumes":["data:/data"],"Port":80,
    "Route":{"domain":"vc.localhost","host":"web"}})";
  // One sandbox serves the whole table, so each step sees what the earlier ones left and the order
  // matters. The same group is created twice, giving 201 and then 409, and the same route is
  // unmapped twice, giving 200 and then 404.
  struct Step {
    const char* method;
    std::string path;
    std::optional<std::string> body;
    long status;
  } steps[] = {
      {"POST", "/v3/containers/groups", group, 201},
      {"POST", "/v3/containers/groups", group, 409},
      {"GET", "/v3/containers/groups", {}, 200},
      {"GET", "/v3/containers/groups/web", {}, 200},
      {"GET", "/v3/containers/json?group=web", {}, 200},
      {"PATCH", "/v3/containers/groups/web", R"({"NumberInstances":{"Desired":"3"},"Environment":["A=1"]})", 200},
      {"PATCH", "/v3/containers/groups/web", R"({"NumberInstances":{"Max":"x"}})", 400},
      {"PATCH", "/v3/containers/groups/web", R"({"KestrixServices":{"Action":"bind","Services":["db"]}})", 200},
      {"PATCH", "/v3/containers/groups/web", R"({"KestrixServices":{"Action":"unbind","Services":["db"]}})", 200},
      {"POST", "/v3/containers/groups/web/maproute", R"({"domain":"vc.localhost","host":"www"})", 200},
      {"POST", "/v3/containers/groups/web/unmaproute", R"({"domain":"vc.localhost","host":"www"})", 200},
      {"POST", "/v3/containers/groups/web/unmaproute", R"({"domain":"vc.localhost","host":"www"})", 404},
      {"GET", "/v3/containers/floating-ips?all=true", {}, 200},
      {"POST", "/v3/containers/floating-ips/request", "null", 201},
      {"POST", "/v3/containers/" + cid + "/floating-ips/198.51.100.77/bind", "null", 200},
      {"POST", "/v3/containers/" + cid + "/floating-ips/198.51.100.77/unbind", "null", 200},
      {"POST", "/v3/containers/floating-ips/198.51.100.77/release", "null", 204},
      {"GET", "/v3/containers/usage", {}, 200},
      {"GET", "/v3/containers/version", {}, 200},
      {"GET", "/v3/containers/messages", {}, 200},
      {"GET", "/v3/containers/solo/status", {}, 200},
      {"GET", "/v3/volumes/json", {}, 200},
      {"GET", "/v3/volumes/data/json", {}, 200},
      {"GET", "/v3/volumes/" + sb.options().spaceGuid + "/data/json", {}, 200},
      {"POST", "/v3/volumes/create?name=logs", "null", 201},
      {"POST", "/v3/volumes/create?name=logs2&fsName=fs1", "null", 201},
      {"POST", "/v3/volumes/logs", R"({"addSpaces":["s1","s2"]})", 200},
      {"POST", "/v3/volumes/logs", R"({"removeSpaces":["s1"]})", 200},
      {"DELETE", "/v3/volumes/logs", "null", 204},
      {"DELETE", "/v3/volumes/data", "null", 409},  // used by group web
      {"GET", "/v3/volumes/fs/json", {}, 200},
      {"GET", "/v3/volumes/fs/fs1/json", {}, 200},
      {"GET", "/v3/volumes/fs/flavors/json", {}, 200},
      {"POST", "/v3/volumes/fs/create", R"({"fsName":"fs2","fsSize":"20","fsIOPS":"0.25"})", 202},
      {"POST", "/v3/volumes/fs/create", R"({"fsName":"fs3","fsSize":"21","fsIOPS":"0.25"})", 400},
      {"DELETE", "/v3/volumes/fs/fs2", "null", 204},
      {"DELETE", "/v3/volumes/fs/fs1", "null", 409},  // holds volumes
      {"GET", "/v3/registry/namespaces", {}, 200},
      {"PUT", "/v3/registry/namespaces/demo", "null", 200},
      {"PUT", "/v3/registry/namespaces/other", "null", 409},
      {"DELETE", "/v3/containers/groups/web", "null", 204},
      {"PUT", "/v3/tlskey/refresh", "null", 201},
      {"GET", "/v3/tlskey", {}, 200},
      {"PUT", "/v3/service/reprovision/default", "null", 200},
      {"DELETE", "/v3/service/instance", "null", 200},
      {"GET", "/v3/containers/groups", {}, 404},  // no service instance any more
      {"PUT", "/v3/service/reprovision/east-2", "null", 200},
      {"GET", "/v3/containers/groups", {}, 200},
      {"GET", "/v3/nothing/here", {}, 404},
      {"PUT", "/v3/containers/groups", "null", 405},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(std::string(s.method) + " " + s.path);
    Response res = withCert(s.method, s.path, s.body);
    // Stops at the first broken transfer, since later steps would fail merely because an earlier
    // one did not take effect.
    ASSERT_EQ(res.error, "");
    EXPECT_EQ(res.status, s.status) << res.body;
    // A 204 answer has no body, so there is nothing to parse.
    if (s.status != 204) {
      EXPECT_FALSE(res.js().is_discarded()) << res.body;
    }
  }
  // Left by the last reprovision step; the earlier one named "default" and was followed by
  // deleting the instance.
  EXPECT_EQ(sb.state()["environment"], "sandbox-east-2");
}

TEST_F(SandboxTest, RecordsCarryTheMembersTheCommandsRead) {
  sb.addGroup("web", 2, {{"Routes", {"web.vc.localhost"}}});
  json groups = withCert("GET", "/v3/containers/groups").js();
  // ASSERT, not EXPECT, because the lines below index the first element and a wrong size would
  // make that meaningless.
  ASSERT_EQ(groups.size(), 1u);
  for (const char* k : {"Creation_time", "Id", "Name", "Port", "Routes", "Status", "Updated_time"})
    EXPECT_TRUE(groups[0].contains(k)) << k;
  EXPECT_EQ(groups[0]["Routes"], json({"web.vc.localhost"}));

  json inst = withCert("GET", "/v3/containers/json?group=web").js();
  ASSERT_EQ(inst.size(), 2u);
  for (const char* k : {"ContainerState", "Created", "Id", "Image", "Name", "Ports", "Started"})
    EXPECT_TRUE(inst[0].contains(k)) << k;
  EXPECT_EQ(inst[0]["Group"]["Name"], "web");
  EXPECT_TRUE(inst[0]["Created"].is_number_integer());
  EXPECT_TRUE(inst[0]["NetworkSettings"].contains("IpAddress"));
  EXPECT_TRUE(inst[0]["NetworkSettings"].contains("PublicIpAddress"));

  json usage = withCert("GET", "/v3/containers/usage").js();
  EXPECT_EQ(usage["Usage"]["containers"], 2);
  // Two instances make 512, that is 256 for each, though no memory figure is passed to addGroup
  // above.
  EXPECT_EQ(usage["Usage"]["memory_MB"], 512);
  for (const char* k : {"containers", "floating_ips", "memory_MB", "vcpu"}) EXPECT_TRUE(usage["Limits"].contains(k));

  Response ip = withCert("POST", "/v3/containers/floating-ips/request", "null");
  ASSERT_EQ(ip.status, 201);
  ASSERT_TRUE(ip.js().is_string());  // the address in JSON quotes
  std::string cid = inst[0]["Id"];
  // The address comes back as a JSON string, so it is unpacked before being put into the path; the
  // raw body would bring its quotes along.
  EXPECT_EQ(withCert("POST", "/v3/containers/" + cid + "/floating-ips/" + ip.js().get<std::string>() + "/bind", "null")
                .status,
            200);
  json ips = withCert("GET", "/v3/containers/floating-ips?all=true").js();
  // Binding is visible from the address side: the record names the container by its Id, not by the
  // name it was seeded with.
  EXPECT_EQ(ips[0]["Bindings"]["ContainerId"], cid);
  EXPECT_EQ(withCert("GET", "/v3/containers/floating-ips").js().size(), 0u);  // bound ones need all=true
}

TEST_F(SandboxTest, UnknownNamesAnswer404WithJson) {
  // `unknown` is the name the message has to mention. In the bind case neither the container nor
  // the address exists, and the container is the one expected; in the volume case it is the file
  // system, not the new volume.
  struct Case {
    std::string method, path, unknown;
  } cases[] = {
      {"GET", "/v3/containers/groups/ghost", "ghost"},
      {"DELETE", "/v3/containers/groups/ghost", "ghost"},
      {"PATCH", "/v3/containers/groups/ghost", "ghost"},
      {"GET", "/v3/containers/json?group=ghost", "ghost"},
      {"POST", "/v3/containers/floating-ips/203.0.113.9/release", "203.0.113.9"},
      {"POST", "/v3/containers/ghost/floating-ips/203.0.113.9/bind", "ghost"},
      {"GET", "/v3/volumes/ghost/json", "ghost"},
      {"DELETE", "/v3/volumes/ghost", "ghost"},
      {"GET", "/v3/volumes/fs/ghost/json", "ghost"},
      {"DELETE", "/v3/volumes/fs/ghost", "ghost"},
      {"POST", "/v3/volumes/create?name=v&fsName=ghost", "ghost"},
      {"GET", "/v3/containers/ghost/status", "ghost"},
  };
  for (const auto& [method, path, unknown] : cases) {
    SCOPED_TRACE(method + " " + path);
    // Calls that change something get an empty object as body, so the 404 cannot be put down to a
    // missing one.
    Response res = withCert(method, path, method == "GET" ? std::nullopt : std::optional<std::string>("{}"));
    EXPECT_EQ(res.status, 404);
    json j = res.js();
    // value() throws on anything but an object, so the shape is settled before the code and
    // message are read.
    ASSERT_TRUE(j.is_object()) << res.body;
    EXPECT_EQ(j.value("code", ""), "NOT_FOUND");
    EXPECT_NE(j.value("message", "").find(unknown), std::string::npos);
  }
}

TEST_F(SandboxTest, OverridesReplaceStatusAndBody) {
  sb.addGroup("web");
  // The `*` stands for the group name, and the body is deliberately broken JSON: it must come
  // through unchanged, so that clients can be tested against malformed answers.
  sb.addOverride({.method = "GET", .path = "/v3/containers/groups/*", .status = 500, .body = "{not json", .times = 1});
  Response first = withCert("GET", "/v3/containers/groups/web");
  EXPECT_EQ(first.status, 500);
  EXPECT_EQ(first.body, "{not json");
  Response second = withCert("GET", "/v3/containers/groups/web");  // times = 1 used up
  EXPECT_EQ(second.status, 200);
  EXPECT_EQ(second.js()["Name"], "web");

  sb.addOverride({.method = "DELETE", .path = "/v3/containers/groups/web", .status = 401, .body = "{}"});
  EXPECT_EQ(withCert("DELETE", "/v3/containers/groups/web", "null").status, 401);
  EXPECT_EQ(sb.state()["groups"].size(), 1u);  // the override answered; state untouched
  // With the override gone the same DELETE reaches the real route and removes the group, as the
  // 204 shows.
  sb.clearOverrides();
  EXPECT_EQ(withCert("DELETE", "/v3/containers/groups/web", "null").status, 204);
}

TEST_F(SandboxTest, DelayHoldsTheAnswer) {
  sb.addOverride({.path = "/v3/containers/version", .delay = std::chrono::milliseconds(300)});
  // The steady clock is immune to changes of the system time. Only a lower bound is checked, so a
  // slow machine cannot fail the test.
  auto t0 = std::chrono::steady_clock::now();
  Response res = withToken("GET", "/v3/containers/version");
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(res.status, 200);  // no status or body: the normal answer, late
  EXPECT_GE(took, std::chrono::milliseconds(300));
}

TEST_F(SandboxTest, GateReleasesOnlyWhenEnoughRequestsWait) {
  sb.addGroup("a");
  sb.addGroup("b");
  sb.addGroup("c");
  // Holds each matching DELETE until three are waiting at once. If the requests came one after
  // another, the first would wait out its 5 seconds and fail.
  sb.addOverride({.method = "DELETE",
                  .path = "/v3/containers/groups/*",
                  .gate = 3,
                  .gateTimeout = std::chrono::milliseconds(5000)});
  std::vector<std::future<Response>> all;
  // launch::async forces a thread per request. A deferred task would not start until get(), so the
  // first request would wait for others that had not been sent.
  for (std::string n : {"a", "b", "c"})
    all.push_back(
        std::async(std::launch::async, [this, n] { return withCert("DELETE", "/v3/containers/groups/" + n, "null"); }));
  for (auto& f : all) EXPECT_EQ(f.get().status, 204);
  EXPECT_EQ(sb.state()["groups"].size(), 0u);

  // Removes the gate of three, so that the next request meets only the gate of two.
  sb.clearOverrides();
  sb.addGroup("d");
  sb.addOverride({.method = "DELETE",
                  .path = "/v3/containers/groups/*",
                  .gate = 2,
                  .gateTimeout = std::chrono::milliseconds(200)});
  Response alone = withCert("DELETE", "/v3/containers/groups/d", "null");
  // One request cannot fill a gate of two, so after 200 ms it is answered with 503 without
  // reaching the route; group "d" is still there below.
  EXPECT_EQ(alone.status, 503);
  EXPECT_EQ(alone.js().value("code", ""), "GATE_TIMEOUT");
  EXPECT_EQ(sb.state()["groups"].size(), 1u);
}

TEST_F(SandboxTest, StatusStaysTransientForTheSeededPolls) {
  sb.addContainer("job");
  sb.setTransient("job", 2, "STARTING", "Running");
  std::vector<bool> seen;
  // Reading the status is what uses up the seeded count: with 2 seeded, the four polls give true,
  // true, false, false, and the fifth one below still shows the final status.
  for (int i = 0; i < 4; ++i) seen.push_back(withCert("GET", "/v3/containers/job/status").js()["Transient"]);
  EXPECT_EQ(seen, (std::vector<bool>{true, true, false, false}));
  json last = withCert("GET", "/v3/containers/job/status").js();
  EXPECT_EQ(last["Status"], "Running");
  EXPECT_EQ(last["NameOrId"], "job");
  // Seeding a container that does not exist throws, so a misspelt name in a test is noticed at
  // once.
  EXPECT_THROW(sb.setTransient("nobody", 1), std::invalid_argument);
}

TEST_F(SandboxTest, CertificateCallNeedsANamespaceAndMintsAWorkingPair) {
  sb.setNamespace("");
  Response refused = withToken("PUT", "/v3/tlskey/refresh", "null");
  EXPECT_EQ(refused.status, 401);
  EXPECT_NE(refused.body.find("AUTH_WITH_NO_NAMESPACE"), std::string::npos);

  // 201 because the namespace is newly set; the steps table above gets 200 for one that is already
  // there and 409 for a different one.
  EXPECT_EQ(withToken("PUT", "/v3/registry/namespaces/team_ns", "null").status, 201);
  Response ok = withToken("PUT", "/v3/tlskey/refresh", "null");
  ASSERT_EQ(ok.status, 201);
  json rec = ok.js();
  for (const char* k : {"ca_cert", "server_cert", "user_cert", "user_key", "reg_host"})
    EXPECT_TRUE(rec.contains(k) && rec[k].is_string()) << k;
  EXPECT_EQ(rec["reg_host"], "registry.vc.localhost");

  // The minted pair authenticates on its own.
  TempDir d;
  // The first element spells out std::pair so that the type of the list can be deduced. Each
  // stream is a temporary that closes at the end of its statement, so the files are complete
  // before the request reads them.
  for (auto [file, key] : {std::pair{"ca.pem", "ca_cert"}, {"cert.pem", "user_cert"}, {"key.pem", "user_key"}})
    std::ofstream(d.path / file) << rec[key].get<std::string>();
  Req r;
  r.url = tlsUrl("/v3/containers/groups");
  r.caFile = (d.path / "ca.pem").string();
  r.certFile = (d.path / "cert.pem").string();
  r.keyFile = (d.path / "key.pem").string();
  // No token headers are set, so the 200 can be owed to nothing but the minted certificate and
  // key.
  EXPECT_EQ(send(r).status, 200);
}

TEST_F(SandboxTest, TokenEndpointRefreshes) {
  // Returns the raw response, so that the cases below can vary the client credentials and the form
  // separately.
  auto post = [&](const std::string& auth, const std::string& form) {
    Req r;
    r.method = "POST";
    r.url = httpUrl("/oauth/token");
    r.body = form;
    r.headers = {"Authorization: " + auth, "Content-Type: application/x-www-form-urlencoded",
                 "Accept: application/json"};
    return send(r);
  };
  std::string good = "grant_type=refresh_token&refresh_token=" + sb.options().refreshToken + "&scope=";
  Response ok = post("Basic Y2Y6", good);
  ASSERT_EQ(ok.status, 200) << ok.body;
  json j = ok.js();
  EXPECT_EQ(j["token_type"], "bearer");
  EXPECT_EQ(j["refresh_token"], sb.options().refreshToken);
  std::string fresh = j["access_token"];
  // The refresh replaces the sandbox's own token, so headers must be built from the new value
  // afterwards.
  EXPECT_EQ(sb.token(), fresh);
  Req r;
  r.url = httpUrl("/v3/containers/groups");
  r.headers = {"X-Auth-Token: " + fresh, "X-Auth-Project-Id: " + sb.options().spaceGuid};
  EXPECT_EQ(send(r).status, 200);

  // Each of the three refusals changes one thing: a stale refresh token and another client
  // credential give 401, while an unsupported grant type gives 400.
  Response badToken = post("Basic Y2Y6", "grant_type=refresh_token&refresh_token=stale&scope=");
  EXPECT_EQ(badToken.status, 401);
  EXPECT_EQ(badToken.js()["error"], "invalid-token");
  EXPECT_TRUE(badToken.js().contains("error_description"));
  EXPECT_EQ(post("Basic eDp5", good).status, 401);
  EXPECT_EQ(post("Basic Y2Y6", "grant_type=password").status, 400);
}

// The plugin sends "null" with every GET: the body is read and logged, and
// the connection stays open for the next request.
TEST_F(SandboxTest, GetWithABodyIsLoggedAndKeepsTheConnection) {
  Response res = withCert("GET", "/v3/containers/groups", "null");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.headers.find("Connection: close"), std::string::npos) << res.headers;
  auto log = sb.requests("GET", "/v3/containers/groups");
  ASSERT_EQ(log.size(), 1u);
  // "null" is four bytes, and the logged length has to agree with the body that was read.
  EXPECT_EQ(log[0].header("content-length"), "4");
  EXPECT_EQ(log[0].body, "null");
  EXPECT_EQ(log[0].status, 200);
  // A further request shows that the unexpected body did not upset the service; the open
  // connection itself is judged by the missing close header above.
  EXPECT_EQ(withCert("GET", "/v3/containers/groups").status, 200);
}

TEST_F(SandboxTest, LogKeepsMethodTargetHeadersAndBody) {
  sb.addGroup("web");
  withToken("PATCH", "/v3/containers/groups/web", R"({"NumberInstances":{},"Environment":["A=1"]})");
  withToken("DELETE", "/v3/containers/groups/web?force=true", "null");
  auto log = sb.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].method, "PATCH");
  EXPECT_EQ(log[0].body, R"({"NumberInstances":{},"Environment":["A=1"]})");
  EXPECT_EQ(log[0].header("Content-Type"), "application/json");
  // The header was sent as X-Auth-Project-Id, so finding it in lower case shows that the lookup
  // ignores case.
  EXPECT_EQ(log[0].header("x-auth-project-id"), sb.options().spaceGuid);
  // `target` keeps the query string while `path` drops it; lookups by path therefore work whatever
  // the query.
  EXPECT_EQ(log[1].target, "/v3/containers/groups/web?force=true");
  EXPECT_EQ(log[1].path, "/v3/containers/groups/web");
  EXPECT_FALSE(log[1].tls);
  EXPECT_LT(log[0].seq, log[1].seq);
  sb.clearRequests();
  EXPECT_TRUE(sb.requests().empty());
}

TEST_F(SandboxTest, LaidOutFilesAreWhereThePluginLooks) {
  fs::path expected = home.path / ".vcx" / "certs" / ("containers-api." + sb.options().domain) / sb.options().spaceGuid;
  EXPECT_EQ(certDir, expected);
  struct stat s {};
  ASSERT_EQ(::stat((certDir / "key.pem").c_str(), &s), 0);
  // Compares the full permission bits, so the key must be readable and writable by the owner and
  // nothing else. The later checks with 0077 ask just that group and others get no access.
  EXPECT_EQ(s.st_mode & 0777, 0600u);
  for (const char* f : {"ca.pem", "server.pem", "cert.pem"}) EXPECT_TRUE(fs::exists(certDir / f)) << f;

  sb.layOutHome(home.path, true);
  std::ifstream in(home.path / ".cf" / "config.json");
  json cf = json::parse(in);
  // The config points at the plain HTTP port and carries the current token, so it must be laid out
  // after start().
  EXPECT_EQ(cf["Target"], "http://containers-api.vc.localhost:" + std::to_string(sb.httpPort()));
  EXPECT_EQ(cf["AccessToken"], "bearer " + sb.token());
  EXPECT_EQ(cf["SpaceFields"]["Guid"], sb.options().spaceGuid);
  ASSERT_EQ(::stat((home.path / ".cf" / "config.json").c_str(), &s), 0);
  EXPECT_EQ(s.st_mode & 0077, 0u);
  EXPECT_TRUE(fs::exists(home.path / ".kestrix" / "config.json"));
}

TEST(SandboxState, SurvivesARestartWithTheSameCa) {
  TempDir dir;
  std::string ca, id;
  {
    // The inner scope ends this sandbox before the second one opens the same folder.
    Sandbox sb(ephemeral(dir.path.string()));
    sb.start();
    ca = sb.caPem();
    Req r;
    r.method = "POST";
    r.url = "http://127.0.0.1:" + std::to_string(sb.httpPort()) + "/v3/containers/groups";
    r.body = R"({"Name":"kept","Image":"hello","Memory":64,"NumberInstances":{"Desired":"1"}})";
    r.headers = {"X-Auth-Token: " + sb.token(), "X-Auth-Project-Id: " + sb.options().spaceGuid};
    Response res = send(r);
    ASSERT_EQ(res.status, 201) << res.body;
    // Kept for comparison: the same Id after the restart shows that the record was loaded, not
    // made anew.
    id = res.js()["Id"];
  }
  struct stat s {};
  ASSERT_EQ(::stat((dir.path / "state.json").c_str(), &s), 0);
  EXPECT_EQ(s.st_mode & 0077, 0u);
  ASSERT_EQ(::stat((dir.path / "ca-key.pem").c_str(), &s), 0);
  EXPECT_EQ(s.st_mode & 0077, 0u);

  // Not started: the constructor alone reads the CA and the records back, so both can be checked
  // without opening a port.
  Sandbox again(ephemeral(dir.path.string()));
  EXPECT_EQ(again.caPem(), ca);
  json groups = again.state()["groups"];
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0]["Id"], id);
  // The group asked for one instance, and that instance is restored along with it.
  EXPECT_EQ(again.state()["instances"].size(), 1u);
}

TEST(SandboxState, MalformedStateFileIsReportedAndKept) {
  TempDir dir;
  std::ofstream(dir.path / "state.json") << "{ half";
  try {
    Sandbox sb(ephemeral(dir.path.string()));
    // Reached if the constructor accepts the file. FAIL returns from the test, and the catch below
    // is left for the expected exception.
    FAIL() << "a malformed state file must not be taken";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("state.json"), std::string::npos);
  }
  std::ifstream in(dir.path / "state.json");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // The file must be byte for byte as before, so that the user can still repair it; starting over
  // with an empty state would destroy their data.
  EXPECT_EQ(text, "{ half");
}

TEST(SandboxStart, BusyPortIsAClearError) {
  Sandbox first(ephemeral());
  first.start();
  SandboxOptions o = ephemeral();
  o.tlsPort = -1;
  o.httpPort = first.httpPort();
  // Construction does not touch the port; the conflict shows up in start(), which is why only that
  // call is inside the try.
  Sandbox second(o);
  try {
    second.start();
    FAIL() << "binding a busy port must fail";
  } catch (const std::runtime_error& e) {
    // The message has to name the port, so that the user knows which one to free or change.
    EXPECT_NE(std::string(e.what()).find(std::to_string(first.httpPort())), std::string::npos);
  }
}

TEST_F(SandboxTest, DeeplyNestedBodyIsRefusedNotACrash) {
  // Splices `env` in as raw JSON, so both requests are alike except for the name and the nesting
  // of that one value.
  auto group = [](const std::string& name, const std::string& env) {
    return R"({"Name":")" + name + R"(","Memory":256,"CpuShares":1024,"NumberCpus":4,"Env":)" + env +
           R"(,"Cmd":[],"Image":"registry.vc.localhost/demo/hello","WorkingDir":"",)"
           R"("NumberInstances":{"Desired":"2","Max":"3","Min":"1"},"Autorecovery":"false","AntiAffinity":"false",)"
           R"("Port":80,"Route":{"domain":"vc.localhost","host":")" +
           name + R"("}})";
  };
  // 200,000 opening and as many closing brackets make 400,000 bytes, far below the size limit
  // tested next, so the refusal is due to depth. Handling such a value recursively could exhaust
  // the stack.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  EXPECT_EQ(withToken("POST", "/v3/containers/groups", group("deep", deep)).status, 400);
  // The service is still there and still takes a sensible body.
  EXPECT_EQ(withToken("POST", "/v3/containers/groups", group("ok", R"(["A=1"])")).status, 201);
}

TEST_F(SandboxTest, AnOversizedBodyIsRefusedAndNotKept) {
  // 16u << 20 is 16,777,216, so the name alone is one byte over 16 MiB and the whole body is
  // 16,777,228 bytes.
  const std::string huge = "{\"Name\":\"" + std::string((16u << 20) + 1, 'a') + "\"}";
  EXPECT_EQ(withToken("POST", "/v3/containers/groups", huge).status, 413);
  // The request leaves no log entry, so oversized bodies do not pile up in memory.
  EXPECT_TRUE(sb.requests("POST", "/v3/containers/groups").empty());
  // The service is still there.
  EXPECT_EQ(withToken("GET", "/v3/containers/groups").status, 200);
}

}  // namespace

// ---------- connections that stall, trickle or stay open ----------

namespace {

// A raw loopback connection, for clients that do what curl never would.
struct RawConn {
  // Stays negative when the connection could not be made, so callers check it before use.
  int fd = -1;
  explicit RawConn(int port) : fd(sandbox_test::connectLoopback(port)) {}
  ~RawConn() {
    if (fd >= 0) ::close(fd);
  }
  // The object owns its descriptor; a copy would close it twice, possibly hitting an unrelated one
  // that had since taken the number.
  RawConn(const RawConn&) = delete;
  RawConn& operator=(const RawConn&) = delete;

  bool sendAll(const std::string& s) const {
    size_t off = 0;
    while (off < s.size()) {
      // send may take part of the data, so the loop goes on from `off`. MSG_NOSIGNAL turns writing
      // to a closed connection into an error return, where SIGPIPE would kill the test process.
      ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  }
  // Whether the peer has ended the connection; bytes that come first are appended to `got`.
  bool endedWithin(std::chrono::milliseconds wait, std::string* got = nullptr) const {
    // The deadline is fixed once, so bytes that keep arriving cannot stretch the wait.
    auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd p{fd, POLLIN, 0};
      // Clamped at 0 because poll takes a negative timeout as "wait forever". A wait of 0
      // therefore just looks at the present state.
      int r = ::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
      if (r <= 0) return false;
      char buf[4096];
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      // 0 is an orderly close and a negative value an error such as a reset; both count as ended.
      if (n <= 0) return true;
      if (got) got->append(buf, static_cast<size_t>(n));
    }
  }
  // Reads until `text` has arrived (true) or the wait runs out or the peer ends (false).
  bool readUntil(const std::string& text, std::string& got, std::chrono::milliseconds wait) const {
    auto until = std::chrono::steady_clock::now() + wait;
    // Searches all that has been gathered, so a text split across two reads is still found, and
    // one already in `got` returns true without reading.
    while (got.find(text) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd p{fd, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buf[4096];
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      got.append(buf, static_cast<size_t>(n));
    }
    return true;
  }
};

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  // Moves on by one character, so overlapping matches count as well: "aa" occurs twice in "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Long enough for any wait in these tests to be the server's doing, never the test's.
constexpr std::chrono::milliseconds kBoundedWait{20000};

}  // namespace

TEST(SandboxConnections, SilentAndTricklingConnectionsDoNotHoldUpARequest) {
  SandboxOptions o = ephemeral();
  o.threads = 8;  // far fewer than the stalled connections
  // Two minutes outlast the 20 seconds that send() allows, so the server's own timeouts cannot
  // clear the stalled connections and make the test pass for the wrong reason.
  o.headTimeout = o.idleTimeout = std::chrono::milliseconds(120000);
  Sandbox sb(o);
  sb.start();
  TempDir home;
  fs::path certDir = sb.layOutCertDir(home.path);
  // What the trickling clients send, a byte at a time, without ever finishing: a request head
  // with a long header, or a TLS handshake record that announces 16 KiB.
  const std::string httpHead = "GET /v3/containers/version HTTP/1.1\r\nHost: x\r\nX-Pad: " + std::string(4000, 'p');
  // The explicit length 5 keeps the zero byte at the end, where a plain C string would stop. Just
  // 4,000 of the announced 16,384 bytes follow, so the record stays incomplete.
  const std::string tlsRecord = std::string("\x16\x03\x01\x40\x00", 5) + std::string(4000, '\0');
  struct Case {
    const char* name;
    int port;
    bool tls;
    const std::string& trickle;
  } cases[] = {{"plain HTTP", sb.httpPort(), false, httpHead},
               {"TLS, stalled before or during the handshake", sb.tlsPort(), true, tlsRecord}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<RawConn>> silent, trickling;
    // 64 silent connections against 8 threads: if each one occupied a thread, none would be left
    // for the real request.
    for (int i = 0; i < 64; ++i) {
      silent.push_back(std::make_unique<RawConn>(c.port));
      ASSERT_GE(silent.back()->fd, 0);
    }
    for (int i = 0; i < 4; ++i) {
      trickling.push_back(std::make_unique<RawConn>(c.port));
      ASSERT_GE(trickling.back()->fd, 0);
    }
    // Stopped and joined before the connections close, also when an assertion ends the case.
    std::jthread trickler([&](std::stop_token stop) {
      // At 20 ms a byte, 4,000 bytes last at least 80 seconds, so the trickle is still running
      // when the request is answered or gives up.
      for (size_t i = 0; i < c.trickle.size() && !stop.stop_requested(); ++i) {
        for (const auto& t : trickling) t->sendAll(c.trickle.substr(i, 1));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    Req r;
    r.url = std::string(c.tls ? "https" : "http") + "://" + sb.apiHost() + ":" + std::to_string(c.port) +
            "/v3/containers/version";
    r.headers = {"X-Auth-Token: " + sb.token(), "X-Auth-Project-Id: " + sb.options().spaceGuid};
    r.caFile = (certDir / "ca.pem").string();
    Response res = send(r);  // gives up after 20 s, long before the stalled ones would be closed
    ASSERT_EQ(res.error, "");
    EXPECT_EQ(res.status, 200);
    // The answer came while every stalled connection was still being held open.
    int stillOpen = 0;
    for (const auto* group : {&silent, &trickling})
      for (const auto& s : *group) stillOpen += s->endedWithin(std::chrono::milliseconds(0)) ? 0 : 1;
    // 64 silent and 4 trickling connections make 68.
    EXPECT_EQ(stillOpen, 68);
  }
  // One real request for each of the two cases; the stalled connections leave no entry because
  // none of them completed a request.
  EXPECT_EQ(sb.requests().size(), 2u);
}

TEST(SandboxConnections, KeptAliveConnectionServesTheNextRequestOverTls) {
  Sandbox sb(ephemeral());
  sb.start();
  TempDir home;
  fs::path certDir = sb.layOutCertDir(home.path);
  // One handle: curl reuses its connection when the server keeps it open.
  CURL* c = curl_easy_init();
  std::string url = "https://" + sb.apiHost() + ":" + std::to_string(sb.tlsPort()) + "/v3/containers/version";
  std::string ca = (certDir / "ca.pem").string(), cert = (certDir / "cert.pem").string(),
              key = (certDir / "key.pem").string();
  std::string body;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_TIMEOUT, 20L);
  curl_easy_setopt(c, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(c, CURLOPT_SSLCERT, cert.c_str());
  curl_easy_setopt(c, CURLOPT_SSLKEY, key.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  // Taken before the first transfer, so that the difference counts the handshakes of this loop and
  // nothing earlier.
  const auto before = sb.tlsCounts();
  long connects = 0;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(curl_easy_perform(c), CURLE_OK);
    long status = 0, fresh = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // Curl reports the new connections of the last transfer, so with reuse the three rounds give
    // 1, 0 and 0, and the sum is 1.
    curl_easy_getinfo(c, CURLINFO_NUM_CONNECTS, &fresh);
    EXPECT_EQ(status, 200);
    connects += fresh;
  }
  curl_easy_cleanup(c);
  const auto after = sb.tlsCounts();
  EXPECT_EQ(connects, 1);
  EXPECT_EQ(after.handshakes - before.handshakes, 1);
  auto log = sb.requests();
  ASSERT_EQ(log.size(), 3u);
  // The certificate was presented in the single handshake but must be attached to each request
  // that follows on the connection.
  for (const auto& r : log) EXPECT_TRUE(r.clientCert.has_value());
}

TEST(SandboxConnections, StalledOrTricklingClientsAreCutOff) {
  SandboxOptions o = ephemeral();
  // The two limits differ and both are far below the 20 seconds the test will wait, so a
  // connection that ends in time was ended by the server.
  o.headTimeout = std::chrono::milliseconds(1000);
  o.idleTimeout = std::chrono::milliseconds(500);
  Sandbox sb(o);
  sb.start();
  // A complete, authorised request ending in the blank line; the trickle case below lengthens it
  // instead of building another.
  const std::string request = "GET /v3/containers/version HTTP/1.1\r\nHost: x\r\nX-Auth-Token: " + sb.token() +
                              "\r\nX-Auth-Project-Id: " + sb.options().spaceGuid + "\r\n\r\n";
  enum class Client { Silent, Trickle, KeptAliveThenIdle };
  struct Case {
    const char* name;
    bool tls;
    Client client;
  } cases[] = {
      {"silent, plain", false, Client::Silent},
      {"silent, TLS", true, Client::Silent},
      {"one byte at a time", false, Client::Trickle},
      {"idle after an answer", false, Client::KeptAliveThenIdle},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case with an empty log, since the count at the end of the loop is per case.
    sb.clearRequests();
    RawConn conn(c.tls ? sb.tlsPort() : sb.httpPort());
    ASSERT_GE(conn.fd, 0);
    std::string got;
    switch (c.client) {
      case Client::Silent:
        EXPECT_TRUE(conn.endedWithin(kBoundedWait, &got));
        // A client that sent nothing is dropped without a single byte in reply.
        EXPECT_EQ(got, "");
        break;
      case Client::Trickle: {
        // A head far longer than the deadline allows at this pace; the server must end the
        // connection before the last byte is sent, and must never answer it as a request.
        std::string head = request.substr(0, request.size() - 2) + "X-Pad: " + std::string(400, 'p') + "\r\n\r\n";
        bool ended = false;
        for (size_t i = 0; i < head.size() && !ended; ++i) {
          // A failed send usually means that the server has closed already; the check after the
          // loop then confirms the end without waiting.
          if (!conn.sendAll(head.substr(i, 1))) break;
          // The wait also sets the pace: while the connection stays open it lasts the full 50 ms
          // before the next byte goes out.
          ended = conn.endedWithin(std::chrono::milliseconds(50), &got);
        }
        if (!ended) ended = conn.endedWithin(std::chrono::milliseconds(0), &got);
        EXPECT_TRUE(ended) << "the whole head went through";
        EXPECT_EQ(got.find("200 OK"), std::string::npos) << got;
        break;
      }
      case Client::KeptAliveThenIdle:
        // The answer keeps the connection open; the server ends it once it has been idle.
        ASSERT_TRUE(conn.sendAll(request));
        EXPECT_TRUE(conn.endedWithin(kBoundedWait, &got));
        // The valid request gets its answer exactly once, and the answer does not announce a
        // close, so the end that follows comes from the idle limit.
        EXPECT_EQ(count(got, "HTTP/1.1 200 OK"), 1u) << got;
        EXPECT_EQ(got.find("Connection: close"), std::string::npos) << got;
        break;
    }
    // Only the client that completed a request appears in the log; a cut-off head leaves no entry.
    EXPECT_EQ(sb.requests().size(), c.client == Client::KeptAliveThenIdle ? 1u : 0u);
  }
}

TEST(SandboxConnections, HeadDeadlineLeavesASlowBodyAlone) {
  SandboxOptions o = ephemeral();
  o.headTimeout = std::chrono::milliseconds(300);
  o.idleTimeout = std::chrono::milliseconds(300);
  Sandbox sb(o);
  sb.start();
  RawConn conn(sb.httpPort());
  ASSERT_GE(conn.fd, 0);
  const std::string body = "grant_type=refresh_token&refresh_token=" + sb.options().refreshToken;
  // The whole head goes out at once, well within its 300 ms, so from here on any delay concerns
  // the body alone.
  ASSERT_TRUE(
      conn.sendAll("POST /oauth/token HTTP/1.1\r\nHost: x\r\nAuthorization: Basic Y2Y6\r\n"
                   "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                   std::to_string(body.size()) + "\r\n\r\n"));
  // The body comes in three parts, each after more than the head deadline.
  size_t third = body.size() / 3;
  for (size_t from : {size_t{0}, third, 2 * third}) {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    // The division rounds down, so the last part takes whatever remains: a body of 50 bytes would
    // go out as 16, 16 and 18.
    ASSERT_TRUE(conn.sendAll(body.substr(from, from == 2 * third ? std::string::npos : third)));
  }
  std::string got;
  // Waits for the text, not for the end of the connection, since the request did not ask for a
  // close.
  EXPECT_TRUE(conn.readUntil("access_token", got, kBoundedWait)) << got;
  // rfind with position 0 tests whether the reply begins with this status line.
  EXPECT_EQ(got.rfind("HTTP/1.1 200", 0), 0u) << got;
}

TEST(SandboxConnections, RequestsSentTogetherAreAnsweredInTurn) {
  Sandbox sb(ephemeral());
  sb.start();
  sb.addGroup("web");
  RawConn conn(sb.httpPort());
  ASSERT_GE(conn.fd, 0);
  std::string auth = "X-Auth-Token: " + sb.token() + "\r\nX-Auth-Project-Id: " + sb.options().spaceGuid + "\r\n";
  std::string body = R"({"NumberInstances":{"Desired":"2"}})";
  // All three requests leave in one call, so the server has to keep the bytes that follow the
  // first one. Content-Length marks where the PATCH body ends and the last GET begins, and the
  // close on that GET lets the test read until the connection ends.
  ASSERT_TRUE(conn.sendAll("GET /v3/containers/groups/web HTTP/1.1\r\nHost: x\r\n" + auth +
                           "\r\n"
                           "PATCH /v3/containers/groups/web HTTP/1.1\r\nHost: x\r\n" +
                           auth + "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                           "\r\n\r\n" + body + "GET /v3/containers/version HTTP/1.1\r\nHost: x\r\n" + auth +
                           "Connection: close\r\n\r\n"));
  std::string got;
  EXPECT_TRUE(conn.endedWithin(kBoundedWait, &got));
  // Three status lines show that no request was lost or merged; the log below shows that they were
  // handled in the order sent.
  EXPECT_EQ(count(got, "HTTP/1.1 200 OK"), 3u) << got;
  auto log = sb.requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[1].method, "PATCH");
  // An exact match proves that the body was cut at the right byte, with nothing of the next
  // request in it.
  EXPECT_EQ(log[1].body, body);
  EXPECT_EQ(log[2].path, "/v3/containers/version");
}
