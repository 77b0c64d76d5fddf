/*
 * Serves a container service's API on the local machine, over TLS and plain HTTP, and keeps its
 * state in one JSON tree. A request enters at handle(): applyOverride() may hold or answer it,
 * otherwise dispatch() checks the credentials and routes it, and the outcome goes into a log that
 * requests() reads back. mu guards the state tree and the tokens, ovMu the overrides and the
 * stopping flag, logMu the log. The constructor prepares certificates and then state, start()
 * binds the ports, and stop() wakes held requests before it joins the threads. The seeding methods
 * edit the same tree and save it.
 */
#include "sandbox/impl.hpp"

#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;
using nlohmann::json;

namespace vcsandbox {

// ---------- small helpers ----------

bool globMatch(const std::string& pattern, const std::string& text) {
  size_t p = 0, t = 0, star = std::string::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      // The star first takes nothing; its place and the text position are kept so that a later
      // mismatch can come back here. Only the latest star is kept, which is enough because a
      // longer run for an earlier one could not help.
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The text is used up here, so the match holds only if nothing but stars was left in the
  // pattern.
  return p == pattern.size();
}

Reply jsonReply(int status, const json& body) { return Reply{status, body.dump(), "application/json"}; }

Reply errorReply(int status, const std::string& code, const std::string& message) {
  return jsonReply(status, json{{"code", code}, {"message", message}});
}

// UTC time to the second, as the trailing Z says. gmtime_r fills a local struct, so request
// threads don't share the static one of gmtime.
std::string nowIso() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// The result has two characters for each byte: randomHex(4) gives 8, and a byte of value 0xa7
// becomes "a7".
std::string randomHex(size_t bytes) {
  std::vector<unsigned char> b(bytes);
  RAND_bytes(b.data(), static_cast<int>(b.size()));
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

namespace {

// The lambda takes unsigned char because tolower is undefined for negative values, which a plain
// char above 127 can be.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Base64 with the URL alphabet and without padding, as JWT segments need. A single byte "a" (0x61)
// becomes "YQ", where ordinary base64 would add two equals signs.
std::string base64url(const std::string& in) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  size_t i = 0;
  // Written as i + 2 < size rather than i < size - 2, since the unsigned subtraction would wrap
  // for inputs shorter than two bytes. After the loop one, two or no bytes are left.
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
    out += abc[v >> 18 & 63];
    out += abc[v >> 12 & 63];
    out += abc[v >> 6 & 63];
    out += abc[v & 63];
  }
  if (i + 1 == in.size()) {
    unsigned v = (unsigned char)in[i] << 16;
    out += abc[v >> 18 & 63];
    out += abc[v >> 12 & 63];
  } else if (i + 2 == in.size()) {
    unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
    out += abc[v >> 18 & 63];
    out += abc[v >> 12 & 63];
    out += abc[v >> 6 & 63];
  }
  return out;
}

// Written to a temporary file in the same folder and renamed over the target, so a crash
// never leaves half a file; `mode` applies from creation on.
void writeFileAtomic(const fs::path& target, const std::string& data, mode_t mode) {
  // The random suffix keeps two writers of the same target apart, and O_EXCL makes the open fail
  // rather than reuse a file that is already there.
  fs::path tmp = target;
  tmp += ".tmp." + randomHex(4);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) throw std::runtime_error("cannot write " + target.string() + ": " + std::strerror(errno));
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is kept first, because close and unlink may change it before the message is built.
      int e = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      throw std::runtime_error("cannot write " + target.string() + ": " + std::strerror(e));
    }
    // A write may take only part of the data, so the loop goes on from the offset. After it,
    // fchmod sets the exact mode, since open applies the umask (0644 under umask 077 would give
    // 0600), and fsync puts the data on disk before the rename makes it visible.
    off += static_cast<size_t>(n);
  }
  ::fchmod(fd, mode);
  ::fsync(fd);
  ::close(fd);
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    throw std::runtime_error("cannot replace " + target.string() + ": " + std::strerror(e));
  }
}

// Gives nullopt when the file can't be opened, for whatever reason, and an empty string for an
// empty file, so callers can tell the two apart.
std::optional<std::string> readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// An exclusive lock on a file, held until the object goes; other processes taking the same
// lock wait. The lock ends with the process too, so a crash never leaves it held.
class FolderLock {
 public:
  explicit FolderLock(const fs::path& file) {
    // The lock belongs to the open file, so close-on-exec matters: a program started from here
    // would otherwise inherit the descriptor and keep the lock held. The file itself stays in the
    // folder afterwards.
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) throw std::runtime_error("cannot open " + file.string() + ": " + std::strerror(errno));
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd_);
      throw std::runtime_error("cannot lock " + file.string() + ": " + std::strerror(e));
    }
  }
  // Closing the descriptor releases the lock, so no explicit unlock is needed. Copies are deleted
  // because two objects would close the same descriptor.
  ~FolderLock() { ::close(fd_); }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_ = -1;
};

// The mode is set even when the folder already existed. Parents that create_directories has to
// make keep their default mode; only the last folder gets 0700.
void makePrivateDir(const fs::path& dir) {
  fs::create_directories(dir);
  ::chmod(dir.c_str(), 0700);
}

}  // namespace

// Names are compared without regard to case and the first match wins when a header is repeated. A
// missing header and an empty one both give an empty string; hasHeader() tells them apart.
std::string RequestRecord::header(const std::string& name) const {
  std::string n = lower(name);
  for (const auto& [k, v] : headers)
    if (lower(k) == n) return v;
  return {};
}

bool RequestRecord::hasHeader(const std::string& name) const {
  std::string n = lower(name);
  for (const auto& [k, v] : headers)
    if (lower(k) == n) return true;
  return false;
}

// Builds a token in JWT form with no real signature: the third segment is a fixed text. dispatch()
// therefore accepts a token by looking it up in the set of issued ones, not by checking its
// contents. The random jti makes two tokens from the same second differ.
std::string Sandbox::makeToken(const std::string& userName, const std::string& userId) {
  json header{{"alg", "none"}, {"typ", "JWT"}};
  json claims{{"user_name", userName},
              {"user_id", userId},
              {"email", userName},
              {"jti", randomHex(8)},
              {"iat", static_cast<long>(std::time(nullptr))},
              {"exp", static_cast<long>(std::time(nullptr)) + 12 * 3600},
              {"client_id", "cf"}};
  return base64url(header.dump()) + "." + base64url(claims.dump()) + "." + base64url("sandbox");
}

// ---------- Impl ----------

Sandbox::Impl::Impl(SandboxOptions o) : opt(std::move(o)) {
  // A token given in the options is used as it is; otherwise one is made from the user name and
  // the first eight characters of the space GUID. Either way it must be in the set before the
  // first request arrives.
  if (opt.token.empty()) opt.token = Sandbox::makeToken(opt.userName, "u-" + opt.spaceGuid.substr(0, 8));
  tokens.insert(opt.token);
  latestToken = opt.token;
  loadOrCreatePki();
  loadOrCreateState();
}

Sandbox::Impl::~Impl() = default;

// Sets up the CA, which lasts as long as its folder, and a server certificate, which is made anew
// for each object. Clients that trust a stored CA thus accept the server after a restart. It must
// run before anything is saved, because it creates the state folder.
void Sandbox::Impl::loadOrCreatePki() {
  fs::path dir;
  if (!opt.stateDir.empty()) {
    dir = fs::absolute(opt.stateDir);
    makePrivateDir(dir);
  } else {
    std::string tmpl = (fs::temp_directory_path() / "vc-sandbox-XXXXXX").string();
    // mkdtemp replaces the X characters inside the string itself, so tmpl holds the real name only
    // after the call. The folder it makes is private to the user.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("cannot create a temporary directory");
    tmpDir.path = dir = tmpl;
  }
  caPath = dir / "ca.pem";
  {
    // A second process on the same state folder (issue-cert next to a starting sandbox) must
    // not make a CA of its own: the first to hold the lock makes it, the others read it.
    FolderLock lock(dir / "ca.lock");
    auto certPem = readFile(dir / "ca.pem");
    auto keyPem = readFile(dir / "ca-key.pem");
    // Both halves are needed. If just one file is there, a new pair is made and replaces it.
    if (certPem && keyPem) {
      ca = pki::loadPair(*certPem, *keyPem);
    } else {
      ca = pki::makeCa("vc-sandbox CA");
      // The key goes first: if the process ends between the two writes, the certificate is missing
      // and the next run makes a complete new pair.
      writeFileAtomic(dir / "ca-key.pem", ca.keyPem(), 0600);
      writeFileAtomic(dir / "ca.pem", ca.certPem(), 0644);
    }
  }
  std::string host = "containers-api." + opt.domain;
  // The certificate names the hosts that clients address, plus localhost, so that host name checks
  // pass for each of them.
  server = pki::makeServer(ca, host, {host, "uaa." + opt.domain, "localhost"});
}

// The full set of top-level keys with their defaults. Other methods index and append to these
// without checking, so a new key belongs here too.
json Sandbox::Impl::freshState() const {
  return json{{"groups", json::array()},
              {"instances", json::array()},
              {"containers", json::array()},
              {"ips", json::array()},
              {"volumes", json::array()},
              {"fileSystems", json::array()},
              {"namespace", opt.namespaceName},
              {"limits", {{"containers", -1}, {"floating_ips", 2}, {"memory_MB", 8192}, {"vcpu", -1}}},
              {"environment", "sandbox-default"},
              {"messages", json::array()},
              {"provisioned", true},
              {"transient", json::object()}};
}

void Sandbox::Impl::loadOrCreateState() {
  // Starting from the defaults means that a file lacking some keys still yields a complete tree.
  st = freshState();
  if (opt.stateDir.empty()) return;
  fs::path file = fs::path(opt.stateDir) / "state.json";
  auto text = readFile(file);
  if (!text) return;
  // With exceptions turned off, a parse error comes back as a discarded value, which the check
  // below turns into a message naming the file.
  json loaded = json::parse(*text, nullptr, false);
  if (loaded.is_discarded() || !loaded.is_object())
    throw std::runtime_error("state file " + file.string() + " is not valid JSON; fix or remove it");
  // Replaces whole top-level values and does not merge inside them: a file whose "limits" holds
  // only "vcpu" leaves the tree without the other default limits.
  for (auto& [k, v] : loaded.items()) st[k] = v;
}

// Rewrites the entire tree, so the caller must hold mu to keep it from changing during the dump.
// Without a state folder the state lives in memory only.
void Sandbox::Impl::save() {
  if (opt.stateDir.empty()) return;
  writeFileAtomic(fs::path(opt.stateDir) / "state.json", st.dump(2) + "\n", 0600);
}

// An empty space means the configured one. A certificate for another space can be issued as well;
// dispatch() then refuses it with CERT_WRONG_SPACE, which lets a client's handling of that answer
// be tried out.
ClientCert Sandbox::Impl::issue(const std::string& space) const {
  auto pair = pki::makeClient(ca, space.empty() ? opt.spaceGuid : space, "vc-sandbox client");
  return ClientCert{ca.certPem(), server.certPem(), pair.certPem(), pair.keyPem()};
}

// Returns a reply to send in place of the real one, or nullopt when the request should go on to
// dispatch(). An override with neither status nor body only holds the request back, by its gate or
// delay, and still counts as used.
std::optional<Reply> Sandbox::Impl::applyOverride(const std::string& method, const std::string& path) {
  std::unique_lock lock(ovMu);
  // Shared ownership keeps the override alive while this request waits, since clearOverrides() may
  // take it off the list in the meantime.
  std::shared_ptr<ActiveOverride> ov;
  for (auto& o : overrides) {
    if (!o->o.method.empty() && o->o.method != method) continue;
    if (!globMatch(o->o.path, path)) continue;
    // A count of zero or less never runs out. The first match in order of adding wins, so a
    // used-up override lets a later one take over: one with times 1 followed by an unlimited one
    // answers the first request, then all the rest.
    if (o->o.times > 0 && o->used >= o->o.times) continue;
    ov = o;
    break;
  }
  if (!ov) return std::nullopt;
  ++ov->used;
  // Counted while it waits (released before the lock), so a test can act
  // while a request is held in flight.
  ++held;
  struct Release {
    int& count;
    ~Release() { --count; }
  } release{held};
  if (ov->o.gate > 1) {
    // The generation tells a waiter that its own group is complete, even if the next group has
    // begun to gather. With a gate of 3, two requests wait; the third resets the count to 0,
    // raises the generation and wakes them, and all three go on.
    long gen = ov->generation;
    if (++ov->waiting >= ov->o.gate) {
      ov->waiting = 0;
      ++ov->generation;
      ovCv.notify_all();
    } else if (!ovCv.wait_for(lock, ov->o.gateTimeout, [&] { return stopping || ov->generation != gen; }) || stopping) {
      // Reached on timeout or shutdown. The count still includes this request, so two waiters at a
      // gate of 3 report 2 of 3 and then 1 of 3 as they give up; taking itself off keeps it from
      // counting towards a later group.
      int waited = ov->waiting;
      --ov->waiting;
      return errorReply(503, "GATE_TIMEOUT",
                        "only " + std::to_string(waited) + " of " + std::to_string(ov->o.gate) +
                            " requests arrived together for " + ov->o.path);
    }
  }
  // The wait gives up ovMu, so one delayed request does not block the others, and shutdown cuts
  // the delay short.
  if (ov->o.delay.count() > 0) ovCv.wait_for(lock, ov->o.delay, [&] { return stopping; });
  if (ov->o.status == 0 && !ov->o.body) return std::nullopt;
  Reply r;
  // A body without a status is sent as 200.
  r.status = ov->o.status ? ov->o.status : 200;
  r.body = ov->o.body.value_or("");
  r.contentType = ov->o.contentType;
  return r;
}

// Runs on the server's worker threads, for both endpoints. The record is filled from the request
// first and gets its certificate subject and status once the reply is known.
void Sandbox::Impl::handle(const httplib::Request& req, httplib::Response& res, bool overTls) {
  RequestRecord rec;
  rec.seq = ++seq;
  rec.method = req.method;
  rec.target = req.target;
  rec.path = req.path;
  for (const auto& [k, v] : req.headers) rec.headers.emplace_back(k, v);
  rec.body = req.body;
  rec.tls = overTls;

  Reply reply;
  if (auto o = applyOverride(req.method, req.path)) {
    reply = *o;
    // the presented certificate is still worth logging
    if (overTls && req.ssl) {
      // This call returns a reference of its own, which has to be freed. dispatch() does not run
      // for an overridden request, so the subject is read here.
      if (X509* peer = SSL_get1_peer_certificate(req.ssl)) {
        rec.clientCert = pki::subjectOf(peer);
        X509_free(peer);
      }
    }
  } else {
    reply = dispatch(req, overTls, rec.clientCert);
  }

  res.status = reply.status;
  for (const auto& [name, value] : reply.headers) res.set_header(name, value);
  // A 204 reply with an empty body gets no content or content type; other empty replies still
  // carry their type.
  if (!reply.body.empty() || reply.status != 204) res.set_content(reply.body, reply.contentType);
  rec.status = reply.status;
  {
    // The entry is added before the library sends the response, so a client that has its answer
    // will find its request in the log.
    std::lock_guard lock(logMu);
    log.push_back(rec);
  }
  // Called after logMu is released, so the callback may itself call requests(). It can run on
  // several threads at once.
  if (opt.onRequest) opt.onRequest(rec);
}

// Token and registry paths come first because they use credentials of their own. The rest needs a
// certificate, the token headers or both, and whatever is presented must be valid: a good token
// does not make up for a bad certificate.
Reply Sandbox::Impl::dispatch(const httplib::Request& req, bool overTls, std::optional<std::string>& certSubject) {
  if (req.path == "/oauth/token") return uaaToken(req);
  if (isRegistryPath(req.path)) return registryLogin(*this, req);
  const bool engine = isDockerApiPath(req.path);
  // The trailing slash in the prefix matters: "/v3" and "/v3/x" pass, while "/v3x" is answered
  // with 404.
  if (!engine && req.path != "/v3" && req.path.rfind("/v3/", 0) != 0)
    return errorReply(404, "NOT_FOUND", "no such path: " + req.path);

  // A presented certificate must come from our CA; the TLS layer lets any through so that
  // the refusal is an HTTP answer the client can show.
  std::string certSpace;
  bool certOk = false;
  if (overTls && req.ssl) {
    if (X509* peer = SSL_get1_peer_certificate(req.ssl)) {
      certSubject = pki::subjectOf(peer);
      certSpace = pki::commonNameOf(peer);
      X509_free(peer);
      if (SSL_get_verify_result(req.ssl) != X509_V_OK)
        return errorReply(401, "CERT_NOT_TRUSTED", "the client certificate was not issued by this service");
      certOk = true;
    }
  }
  std::string space;
  // Either header alone starts this check, so a token sent without its project header ends in
  // INVALID_SPACE and is not treated as absent.
  if (req.has_header("X-Auth-Token") || req.has_header("X-Auth-Project-Id")) {
    std::string tok = req.get_header_value("X-Auth-Token");
    bool known;
    {
      // mu is held just for the lookup and taken again below for the routing, so refusals never
      // wait for a running operation to finish.
      std::lock_guard lock(mu);
      known = tokens.count(tok) > 0;
    }
    if (!known) return errorReply(401, "INVALID_TOKEN", "the access token is not valid; log in again");
    if (req.get_header_value("X-Auth-Project-Id") != opt.spaceGuid)
      return errorReply(401, "INVALID_SPACE", "the token does not grant access to this space");
    space = opt.spaceGuid;
  }
  if (certOk) {
    // The certificate's common name carries the space GUID it was issued for.
    if (certSpace != opt.spaceGuid)
      return errorReply(401, "CERT_WRONG_SPACE", "the client certificate was issued for another space");
    space = certSpace;
  }
  if (space.empty()) return errorReply(401, "NO_CREDENTIALS", "a client certificate or the token headers are required");
  // Held for the whole operation, so API requests change the state one at a time and the handlers
  // below run with mu already taken.
  std::lock_guard lock(mu);
  if (engine) return dockerApi(*this, req, space);
  Reply r = route(req, space);
  // Saved only after a change that succeeded: reads and replies of 300 or above leave the file
  // alone.
  if (r.status < 300 && req.method != "GET") save();
  return r;
}

Reply Sandbox::Impl::uaaToken(const httplib::Request& req) {
  // OAuth clients expect the fields "error" and "error_description", not the code and message pair
  // of the rest of the API.
  auto uaaError = [](int status, const std::string& code, const std::string& desc) {
    return jsonReply(status, json{{"error", code}, {"error_description", desc}});
  };
  if (req.method != "POST") return uaaError(405, "method_not_allowed", "use POST");
  std::string auth = req.get_header_value("Authorization");
  // The second half is reached only when the first six characters matched, so substr(6) can't
  // throw on a missing or short header. The scheme is compared without regard to case, the
  // credentials exactly.
  if (lower(auth.substr(0, 6)) != "basic " || auth.substr(6) != "Y2Y6")
    return uaaError(401, "unauthorized", "Bad credentials");
  if (req.get_param_value("grant_type") != "refresh_token")
    return uaaError(400, "unsupported_grant_type", "only the refresh_token grant is served here");
  std::lock_guard lock(mu);
  if (req.get_param_value("refresh_token") != opt.refreshToken)
    return uaaError(401, "invalid-token", "Invalid refresh token (expired or unknown)");
  // The new token joins the set and the older ones stay in it, so clients still using an earlier
  // token are not cut off. The refresh token stays the same.
  latestToken = Sandbox::makeToken(opt.userName, "u-" + opt.spaceGuid.substr(0, 8));
  tokens.insert(latestToken);
  return jsonReply(200, json{{"access_token", latestToken},
                             {"token_type", "bearer"},
                             {"refresh_token", opt.refreshToken},
                             {"expires_in", 43199},
                             {"scope", "openid cloud_controller.read cloud_controller.write"},
                             {"jti", randomHex(16)}});
}

namespace {

// The largest request body read; the service's own records are a few KiB.
constexpr std::size_t kMaxRequestBody = 16u << 20;

// OpenSSL calls this at many points of a connection, and only the bit for a finished handshake
// counts. The Impl comes from the context's app data, which start() sets. A resumed session raises
// both counters.
void countHandshake(const SSL* ssl, int where, int) {
  if ((where & SSL_CB_HANDSHAKE_DONE) == 0) return;
  auto* m = static_cast<Sandbox::Impl*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
  if (m == nullptr) return;
  ++m->tlsHandshakes;
  if (SSL_session_reused(const_cast<SSL*>(ssl))) ++m->tlsResumed;
}

}  // namespace

Sandbox::TlsCounts Sandbox::tlsCounts() const { return {impl_->tlsHandshakes.load(), impl_->tlsResumed.load()}; }

// ---------- Sandbox ----------

Sandbox::Sandbox(SandboxOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

// stop() must come first: the listener threads and request handlers hold a reference to the Impl,
// which is destroyed after this body.
Sandbox::~Sandbox() { stop(); }

// A negative port turns an endpoint off, 0 takes any free port, and a positive one is used as
// given. Both ports are bound before either thread starts, so a busy port shows up as an exception
// here. Calling it again while started does nothing.
void Sandbox::start() {
  Impl& m = *impl_;
  if (m.started) return;
  {
    std::lock_guard lock(m.ovMu);
    // Cleared here so that the object can be started again after stop(); left set, it would end
    // every gate and delay at once.
    m.stopping = false;
  }
  ConnectionLimits limits;
  limits.head = m.opt.headTimeout;
  limits.idle = m.opt.idleTimeout;
  // At least 4 threads are kept ready and the upper bound is never below that number: a setting of
  // 1 gives 4 and 512, a setting of 600 gives 600 and 600.
  limits.readyThreads = static_cast<size_t>(std::max(4, m.opt.threads));
  limits.mostThreads = std::max<size_t>(limits.readyThreads, 512);
  auto prepare = [&m](httplib::Server& s, bool overTls, int* fd) {
    // SO_REUSEADDR only: the library default adds SO_REUSEPORT, which would let a second
    // sandbox share a busy port silently.
    s.set_payload_max_length(kMaxRequestBody);
    // This hook is also where the raw socket is picked up; bindPort needs it to raise the backlog,
    // and the error path to close it.
    s.set_socket_options([fd](socket_t sock) {
      int yes = 1;
      setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
      *fd = sock;
    });
    auto h = [&m, overTls](const httplib::Request& req, httplib::Response& res) { m.handle(req, res, overTls); };
    s.Get(".*", h);
    s.Post(".*", h);
    s.Put(".*", h);
    s.Patch(".*", h);
    s.Delete(".*", h);
    s.Options(".*", h);
  };
  auto bindPort = [](httplib::Server& s, int port, const char* what, const int* fd) {
    // Both ways of binding end in one value: the port number, or -1 on failure. The address is the
    // loopback one, so other machines can't connect.
    int bound = port == 0 ? s.bind_to_any_port("127.0.0.1") : (s.bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0)
      throw std::runtime_error(std::string("cannot listen for ") + what + " on 127.0.0.1:" + std::to_string(port) +
                               " (is another sandbox running?)");
    // The library listens with a backlog of 5; bursts of fresh connections (each plugin
    // process opens one) would then wait out a SYN retry of a second.
    if (*fd >= 0) ::listen(*fd, 256);
    return bound;
  };
  if (m.opt.tlsPort >= 0) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (ctx == nullptr) throw std::runtime_error("cannot set up TLS for the sandbox");
    SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION);
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    if (SSL_CTX_use_certificate(ctx, m.server.cert.get()) != 1 ||
        SSL_CTX_use_PrivateKey(ctx, m.server.key.get()) != 1) {
      SSL_CTX_free(ctx);
      throw std::runtime_error("cannot set up TLS for the sandbox");
    }
    // The CA goes into the context's store so that the verification of client certificates has an
    // issuer to check against.
    X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), m.ca.cert.get());
    STACK_OF(X509_NAME)* names = sk_X509_NAME_new_null();
    // The CA's name is sent to clients so they can choose a matching certificate. It is duplicated
    // because the context takes over the list and frees its entries.
    sk_X509_NAME_push(names, X509_NAME_dup(X509_get_subject_name(m.ca.cert.get())));
    SSL_CTX_set_client_CA_list(ctx, names);
    // Ask for a certificate but take connections without one; the verdict on a presented
    // one is read per request (SSL_get_verify_result) and answered with 401.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, [](int, X509_STORE_CTX*) { return 1; });
    static const unsigned char sid[] = "vc-sandbox";
    // OpenSSL needs a session id context to resume sessions on a server that asks for client
    // certificates. The length leaves out the terminating zero.
    SSL_CTX_set_session_id_context(ctx, sid, sizeof sid - 1);
    SSL_CTX_set_app_data(ctx, &m);
    SSL_CTX_set_info_callback(ctx, countHandshake);
    m.tls = std::make_unique<Endpoint>(limits, ctx);
    prepare(*m.tls, true, &m.tlsFd);
    m.tlsBound = bindPort(*m.tls, m.opt.tlsPort, "HTTPS", &m.tlsFd);
  }
  if (m.opt.httpPort >= 0) {
    m.http = std::make_unique<Endpoint>(limits, nullptr);
    prepare(*m.http, false, &m.httpFd);
    try {
      m.httpBound = bindPort(*m.http, m.opt.httpPort, "HTTP", &m.httpFd);
    } catch (...) {
      // bound but never listening: the library would not close it
      if (m.tlsFd >= 0) ::close(m.tlsFd);
      // The TLS endpoint was already bound when HTTP failed, so it is taken down too and its
      // fields are reset before the error goes on to the caller.
      m.tls.reset();
      m.tlsBound = m.tlsFd = -1;
      throw;
    }
  }
  if (m.tls) m.tlsThread = std::thread([&m] { m.tls->listen_after_bind(); });
  if (m.http) m.httpThread = std::thread([&m] { m.http->listen_after_bind(); });
  // Bound sockets already queue connections; this only waits for the accept loops.
  for (int i = 0; i < 500; ++i) {
    if ((!m.tls || m.tls->is_running()) && (!m.http || m.http->is_running())) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  m.started = true;
}

// Can be called twice or without start(): absent endpoints and unjoinable threads are skipped.
void Sandbox::stop() {
  Impl& m = *impl_;
  {
    std::lock_guard lock(m.ovMu);
    // Set under ovMu so that a waiting request can't miss it between testing its condition and
    // going to sleep. This comes before the endpoints are stopped, because their handlers may be
    // sitting in a gate or delay.
    m.stopping = true;
  }
  m.ovCv.notify_all();
  if (m.tls) m.tls->stop();
  if (m.http) m.http->stop();
  // The threads use the endpoints until their accept loops return, so both are joined before the
  // endpoints are destroyed.
  if (m.tlsThread.joinable()) m.tlsThread.join();
  if (m.httpThread.joinable()) m.httpThread.join();
  m.tls.reset();
  m.http.reset();
  m.started = false;
}

int Sandbox::tlsPort() const { return impl_->tlsBound; }
int Sandbox::httpPort() const { return impl_->httpBound; }
const SandboxOptions& Sandbox::options() const { return impl_->opt; }
// Takes mu because a refresh may replace the latest token at the same moment; code that already
// holds mu must read the field directly.
std::string Sandbox::token() const {
  std::lock_guard lock(impl_->mu);
  return impl_->latestToken;
}
std::string Sandbox::apiHost() const { return "containers-api." + impl_->opt.domain; }
std::string Sandbox::registryHost() const { return "registry." + impl_->opt.domain; }
std::string Sandbox::caPem() const { return impl_->ca.certPem(); }
fs::path Sandbox::caFile() const { return impl_->caPath; }

ClientCert Sandbox::issueClientCert(const std::string& spaceGuid) const { return impl_->issue(spaceGuid); }

// Writes a client's certificate folder under home, by API host and space, and returns its path.
// Each call issues a new pair and overwrites the old files; only the key is kept to its owner.
fs::path Sandbox::layOutCertDir(const fs::path& home, const std::string& spaceGuid) const {
  std::string space = spaceGuid.empty() ? impl_->opt.spaceGuid : spaceGuid;
  fs::path dir = home / ".vcx" / "certs" / apiHost() / space;
  makePrivateDir(dir);
  ClientCert c = issueClientCert(space);
  writeFileAtomic(dir / "ca.pem", c.caPem, 0644);
  writeFileAtomic(dir / "server.pem", c.serverPem, 0644);
  writeFileAtomic(dir / "cert.pem", c.certPem, 0644);
  writeFileAtomic(dir / "key.pem", c.keyPem, 0600);
  return dir;
}

// Writes two client configuration files that point at this server and hold its current token. Call
// it after start(): with port 0 the real numbers are known only once the ports are bound. The
// files are not updated when the token is refreshed later.
void Sandbox::layOutHome(const fs::path& home, bool devMode) const {
  const SandboxOptions& o = impl_->opt;
  // The plugin turns an endpoint beginning "http://api" into https, so the
  // plain developer-mode endpoint is named by the service host itself.
  std::string api =
      devMode ? "http://containers-api." + o.domain + ":" + std::to_string(httpPort()) : "https://api." + o.domain;
  std::string uaa = devMode ? "http://uaa." + o.domain + ":" + std::to_string(httpPort())
                            : "https://uaa." + o.domain + ":" + std::to_string(tlsPort());
  json cf{{"ConfigVersion", 3},
          {"Target", api},
          {"ApiVersion", "2.150.0"},
          {"AuthorizationEndpoint", uaa},
          {"UaaEndpoint", uaa},
          {"AccessToken", "bearer " + token()},
          {"RefreshToken", o.refreshToken},
          {"SSHOAuthClient", "ssh-proxy"},
          {"OrganizationFields", {{"Guid", o.orgGuid}, {"Name", o.orgName}, {"QuotaDefinition", json::object()}}},
          {"SpaceFields", {{"Guid", o.spaceGuid}, {"Name", o.spaceName}, {"AllowSSH", true}}},
          {"SSLDisabled", false},
          {"Locale", ""},
          {"ColorEnabled", ""},
          {"Trace", ""}};
  json kx{{"PluginRepos", json::array()}, {"Locale", ""},     {"Trace", ""},
          {"ColorEnabled", "false"},      {"HTTPTimeout", 0}, {"CheckCLIVersionDisabled", true},
          {"UsageStatsDisabled", true}};
  makePrivateDir(home / ".cf");
  makePrivateDir(home / ".kestrix");
  writeFileAtomic(home / ".cf" / "config.json", cf.dump(2) + "\n", 0600);
  writeFileAtomic(home / ".kestrix" / "config.json", kx.dump(2) + "\n", 0600);
}

std::vector<RequestRecord> Sandbox::requests() const {
  std::lock_guard lock(impl_->logMu);
  return impl_->log;
}

std::vector<RequestRecord> Sandbox::requests(const std::string& method, const std::string& pathGlob) const {
  std::vector<RequestRecord> out;
  std::lock_guard lock(impl_->logMu);
  // An empty method matches all of them. The glob is held against the path, not the full target,
  // so it needs no allowance for a query string.
  for (const auto& r : impl_->log)
    if ((method.empty() || r.method == method) && globMatch(pathGlob, r.path)) out.push_back(r);
  return out;
}

void Sandbox::clearRequests() {
  std::lock_guard lock(impl_->logMu);
  impl_->log.clear();
}

void Sandbox::addOverride(Override o) {
  std::lock_guard lock(impl_->ovMu);
  auto a = std::make_shared<Impl::ActiveOverride>();
  a->o = std::move(o);
  // Appended at the end, so overrides added earlier are tried first.
  impl_->overrides.push_back(a);
}

int Sandbox::heldByOverrides() const {
  std::lock_guard lock(impl_->ovMu);
  return impl_->held;
}

void Sandbox::clearOverrides() {
  {
    std::lock_guard lock(impl_->ovMu);
    impl_->overrides.clear();
  }
  impl_->ovCv.notify_all();
}

// ---------- seeding ----------

std::string Sandbox::addGroup(const std::string& name, int instances, const json& extra) {
  std::lock_guard lock(impl_->mu);
  auto& m = *impl_;
  // Group names must be unique; the exception leaves the state as it was.
  if (m.findGroup(name)) throw std::invalid_argument("group exists: " + name);
  std::string now = nowIso();
  json g{
      {"Id", randomHex(16)},
      {"Name", name},
      {"Image", m.registryHostName() + "/" + m.st["namespace"].get<std::string>() + "/hello:latest"},
      {"Memory", 256},
      {"NumberCpus", 4},
      {"CpuShares", 1024},
      {"Env", json::array()},
      {"Cmd", json::array()},
      {"NumberInstances", {{"Desired", instances}, {"Max", std::max(instances, 1)}, {"Min", std::min(instances, 1)}}},
      {"Port", 80},
      {"Routes", json::array()},
      {"Status", "CREATE_COMPLETE"},
      {"Creation_time", now},
      {"Updated_time", now},
      {"Autorecovery", "false"},
      {"AntiAffinity", "false"},
      {"Volumes", json::array()},
      {"KestrixServices", json::array()},
      {"KestrixApp", ""},
      {"Space", m.opt.spaceGuid}};
  // Applied after the defaults, so a caller can replace any field, the Id included, or add new
  // ones. By default, 3 instances give Desired 3, Max 3, Min 1, and 0 instances give Desired 0,
  // Max 1, Min 0.
  for (auto& [k, v] : extra.items()) g[k] = v;
  m.st["groups"].push_back(g);
  // Works on the element stored in the tree, not on the local copy, so the group has to be
  // appended first.
  m.resizeGroup(m.st["groups"].back(), instances);
  m.save();
  return g["Id"];
}

// Adds a single container that belongs to no group. Its address ends in the number of containers
// so far plus 2: the first gets 2 and the third gets 4. Names are not checked for duplicates.
std::string Sandbox::addContainer(const std::string& name, const std::string& state) {
  std::lock_guard lock(impl_->mu);
  auto& m = *impl_;
  json c{{"Id", randomHex(32)},
         {"Name", name},
         {"Names", {name}},
         {"Image", "hello"},
         {"ContainerState", state},
         {"Status", state},
         {"Created", static_cast<long>(std::time(nullptr))},
         {"Started", static_cast<long>(std::time(nullptr))},
         {"Group", {{"Id", ""}, {"Name", ""}}},
         {"NetworkSettings",
          {{"IpAddress", "172.31.200." + std::to_string(m.st["containers"].size() + 2)}, {"PublicIpAddress", ""}}},
         {"Ports", json::array()},
         {"Memory", 256},
         {"VCPU", 4}};
  m.st["containers"].push_back(c);
  m.save();
  return c["Id"];
}

void Sandbox::setTransient(const std::string& nameOrId, int polls, const std::string& transientStatus,
                           const std::string& finalStatus) {
  std::lock_guard lock(impl_->mu);
  auto& m = *impl_;
  if (!m.findGroup(nameOrId) && !m.findContainer(nameOrId))
    throw std::invalid_argument("no group or container named " + nameOrId);
  // Stored under the exact text passed in, name or Id, and replaces an earlier entry under the
  // same key.
  m.st["transient"][nameOrId] = {{"remaining", polls}, {"status", transientStatus}, {"final", finalStatus}};
  m.save();
}

void Sandbox::addIp(const std::string& address, const std::string& containerId) {
  std::lock_guard lock(impl_->mu);
  impl_->st["ips"].push_back({{"IpAddress", address}, {"Bindings", {{"ContainerId", containerId}}}});
  impl_->save();
}

// The orderId is 1000 plus the number of file systems before this one, so the first gets 1000.
// addVolume() uses it to link a volume to its file system.
void Sandbox::addFileSystem(const std::string& name, int capacityGb, double iops, const std::string& state) {
  std::lock_guard lock(impl_->mu);
  auto& m = *impl_;
  std::string now = nowIso();
  m.st["fileSystems"].push_back({{"fsName", name},
                                 {"capacity", capacityGb},
                                 {"iops", iops},
                                 {"created_date", now},
                                 {"updated_date", now},
                                 {"hostPath", "/fs/" + m.opt.spaceGuid + "/" + name},
                                 {"orderId", 1000 + static_cast<int>(m.st["fileSystems"].size())},
                                 {"spaceGuid", m.opt.spaceGuid},
                                 {"state", state}});
  m.save();
}

void Sandbox::addVolume(const std::string& name, const std::string& fsName, const std::string& spaceGuid,
                        const std::vector<std::string>& otherSpaces) {
  std::lock_guard lock(impl_->mu);
  auto& m = *impl_;
  std::string space = spaceGuid.empty() ? m.opt.spaceGuid : spaceGuid;
  std::string fsId;
  if (!fsName.empty()) {
    json* f = m.findFs(fsName);
    // Thrown before anything is added. Without a file system name the volume is kept with an empty
    // fsId.
    if (!f) throw std::invalid_argument("no file system named " + fsName);
    fsId = std::to_string((*f)["orderId"].get<int>());
  }
  m.st["volumes"].push_back({{"volName", name},
                             {"spaceGuid", space},
                             {"fsId", fsId},
                             {"fsName", fsName},
                             {"hostPath", "/vol/" + space + "/" + name},
                             {"otherSpaceVisibility", otherSpaces}});
  m.save();
}

void Sandbox::setNamespace(const std::string& ns) {
  std::lock_guard lock(impl_->mu);
  impl_->st["namespace"] = ns;
  impl_->save();
}

void Sandbox::setLimits(const json& limits) {
  std::lock_guard lock(impl_->mu);
  // Merged key by key: passing only "vcpu" changes that limit and leaves the others as they were,
  // unlike setMessages(), which replaces the whole value.
  for (auto& [k, v] : limits.items()) impl_->st["limits"][k] = v;
  impl_->save();
}

void Sandbox::setEnvironment(const std::string& name) {
  std::lock_guard lock(impl_->mu);
  impl_->st["environment"] = name;
  impl_->save();
}

void Sandbox::setMessages(const json& messages) {
  std::lock_guard lock(impl_->mu);
  impl_->st["messages"] = messages;
  impl_->save();
}

void Sandbox::setProvisioned(bool provisioned) {
  std::lock_guard lock(impl_->mu);
  impl_->st["provisioned"] = provisioned;
  impl_->save();
}

// Returns a copy made under the lock, so the caller can read it while requests go on; changing it
// does not affect the sandbox.
json Sandbox::state() const {
  std::lock_guard lock(impl_->mu);
  return impl_->st;
}

}  // namespace vcsandbox
