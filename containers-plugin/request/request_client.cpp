#include "containers-plugin/request/request_client.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <stdexcept>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <sstream>

#include "kestrix-cli-sdk/common/rest/curl_support.hpp"
#include "kestrix-cli-sdk/common/rest/rest.hpp"

namespace vc::request {

namespace curl = kestrix::rest::curl;
using kestrix::Error;

// ---------------------------------------------------------------- logger

void Logger::SetPrefix(std::string prefix) {
  std::lock_guard<std::mutex> lock(mu_);
  prefix_ = std::move(prefix);
}

std::string Logger::Prefix() const {
  std::lock_guard<std::mutex> lock(mu_);
  return prefix_;
}

void Logger::Print(const std::string& message) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line = Prefix() + stamp + message;
  if (line.empty() || line.back() != '\n') line += '\n';
  // One write per entry, and out before anything a child process prints.
  std::cout << line << std::flush;
}

// ------------------------------------------------------ connection share

struct ConnectionShare::Impl {
  // One lock per kind of data, as libcurl asks for them; a share may then
  // serve transfers on several threads.
  std::mutex locks[CURL_LOCK_DATA_LAST];
  curl::Share share;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Impl*>(self)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) { static_cast<Impl*>(self)->locks[data].unlock(); }
};

ConnectionShare::ConnectionShare() : impl_(std::make_unique<Impl>()) {
  curl::EnsureGlobalInit();
  impl_->share.reset(curl_share_init());
  if (!impl_->share) return;
  CURLSH* sh = impl_->share.get();
  curl_share_setopt(sh, CURLSHOPT_LOCKFUNC, &Impl::lock);
  curl_share_setopt(sh, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
  curl_share_setopt(sh, CURLSHOPT_USERDATA, impl_.get());
  for (curl_lock_data what : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_DNS}) {
    curl_share_setopt(sh, CURLSHOPT_SHARE, what);
  }
}

ConnectionShare::~ConnectionShare() = default;

void* ConnectionShare::handle() const { return impl_->share.get(); }

// ------------------------------------------------------------ TLS material

TlsMaterial::~TlsMaterial() {
  X509_free(cert);
  for (X509* c : chain) X509_free(c);
  EVP_PKEY_free(key);
  for (X509* c : cas) X509_free(c);
}

namespace {

bool readWhole(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return false;
  out = buf.str();
  return true;
}

struct BioDeleter {
  void operator()(BIO* b) const { BIO_free(b); }
};
using BioPtr = std::unique_ptr<BIO, BioDeleter>;

BioPtr memBio(const std::string& data) { return BioPtr(BIO_new_mem_buf(data.data(), static_cast<int>(data.size()))); }

// Never prompt for a pass phrase: an encrypted key is simply unusable here.
int noPassphrase(char*, int, int, void*) { return 0; }

// The certificate chain and the private key as one pair; an encrypted key
// or a key that does not belong to the certificate is no pair.
bool loadKeyPair(const std::string& certPem, const std::string& keyPem, TlsMaterial& out) {
  BioPtr certBio = memBio(certPem);
  BioPtr keyBio = memBio(keyPem);
  if (!certBio || !keyBio) return false;
  out.cert = PEM_read_bio_X509(certBio.get(), nullptr, noPassphrase, nullptr);
  if (out.cert == nullptr) return false;
  while (X509* extra = PEM_read_bio_X509(certBio.get(), nullptr, noPassphrase, nullptr)) out.chain.push_back(extra);
  out.key = PEM_read_bio_PrivateKey(keyBio.get(), nullptr, noPassphrase, nullptr);
  bool ok = out.key != nullptr && X509_check_private_key(out.cert, out.key) == 1;
  ERR_clear_error();
  return ok;
}

// Every certificate of a PEM text that parses; the rest is passed over.
std::vector<X509*> usableCertificates(const std::string& pem) {
  std::vector<X509*> out;
  BioPtr in = memBio(pem);
  if (!in) return out;
  while (X509* cert = PEM_read_bio_X509(in.get(), nullptr, noPassphrase, nullptr)) out.push_back(cert);
  ERR_clear_error();
  return out;
}

// The SHA-256 of texts, each after its length, so that no two lists of
// texts run together into the same bytes; empty when it cannot be made.
std::string digestOf(std::initializer_list<const std::string*> texts) {
  static EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);  // fetched once, kept
  std::size_t total = 0;
  for (const std::string* text : texts) total += sizeof(std::uint64_t) + text->size();
  std::string bytes;
  bytes.reserve(total);  // one buffer: no copy of the key left behind by growing
  for (const std::string* text : texts) {
    const std::uint64_t size = text->size();
    bytes.append(reinterpret_cast<const char*>(&size), sizeof size).append(*text);
  }
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  const bool made = sha256 != nullptr && EVP_Digest(bytes.data(), bytes.size(), out, &length, sha256, nullptr) == 1;
  OPENSSL_cleanse(bytes.data(), bytes.size());  // it holds the private key
  return made ? std::string(reinterpret_cast<const char*>(out), length) : std::string();
}

// Clients that present the same certificate, key and extra roots are one
// identity: its material is parsed once per process, and its requests share
// connections and TLS sessions, one after another and side by side. No two
// identities share either: a connection or a session opened with one
// certificate never carries a request made with another.
class Identities {
 public:
  static Identities& get() {
    static auto* ids = new Identities;  // never destroyed: a transfer may still run at exit
    return *ids;
  }

  // The material parsed from these texts (parsed now if they are new); null
  // when the certificate and key are no pair.
  std::shared_ptr<const TlsMaterial> material(const std::string& certPem, const std::string& keyPem,
                                              const std::string& caPem) {
    const std::string digest = digestOf({&certPem, &keyPem, &caPem});
    std::lock_guard<std::mutex> lock(mu_);
    if (!digest.empty()) {
      if (auto known = materials_.find(digest); known != materials_.end()) return known->second;
    }
    auto parsed = std::make_shared<TlsMaterial>();
    if (!loadKeyPair(certPem, keyPem, *parsed)) return nullptr;
    parsed->cas = usableCertificates(caPem);
    if (!digest.empty()) materials_.emplace(digest, parsed);
    return parsed;
  }

  // Where requests without a client certificate keep their connections.
  const std::shared_ptr<ConnectionShare>& plain() const { return plain_; }

 private:
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<const TlsMaterial>> materials_;  // by the digest of their texts
  const std::shared_ptr<ConnectionShare> plain_ = std::make_shared<ConnectionShare>();
};

// Where a connection's TLS context keeps the material it was given.
int materialIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// libcurl's own keeper of new sessions, which it installs before it hands
// the context over; noteSession passes every session on to it and counts
// those it kept against the material, so that side-by-side requests know
// when a session is there to resume.
using SessionKeeper = int (*)(SSL*, SSL_SESSION*);
std::atomic<SessionKeeper> curlKeepsSession{nullptr};

int noteSession(SSL* ssl, SSL_SESSION* session) {
  const SessionKeeper keep = curlKeepsSession.load();
  const int kept = keep != nullptr ? keep(ssl, session) : 0;
  if (kept != 0) {
    const auto* m = static_cast<const TlsMaterial*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), materialIndex()));
    if (m != nullptr) ++m->sessions;
  }
  return kept;
}

// OpenSSL lets a TLS 1.3 session be resumed once: the first connection to
// finish its handshake with it marks it spent for every connection holding
// the same session. Each connection resumes from a copy of its own, so that
// side-by-side requests all resume the one session the service gave.
void resumeFromOwnCopy(const SSL* ssl, int where, int) {
  if ((where & SSL_CB_HANDSHAKE_START) == 0 || SSL_is_server(ssl)) return;
  auto* connection = const_cast<SSL*>(ssl);
  SSL_SESSION* shared = SSL_get_session(connection);
  if (shared == nullptr || SSL_SESSION_is_resumable(shared) != 1) return;
  if (SSL_SESSION* own = SSL_SESSION_dup(shared)) {
    SSL_set_session(connection, own);
    SSL_SESSION_free(own);  // the connection holds its own reference
  }
}

// Puts the parsed pair and the extra roots into a connection's TLS context.
CURLcode installTls(CURL*, void* sslCtx, void* material) {
  auto* ctx = static_cast<SSL_CTX*>(sslCtx);
  const auto* m = static_cast<const TlsMaterial*>(material);
  if (SSL_CTX_use_certificate(ctx, m->cert) != 1) return CURLE_SSL_CERTPROBLEM;
  for (X509* c : m->chain)
    if (SSL_CTX_add1_chain_cert(ctx, c) != 1) return CURLE_SSL_CERTPROBLEM;
  if (SSL_CTX_use_PrivateKey(ctx, m->key) != 1) return CURLE_SSL_CERTPROBLEM;
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  for (X509* c : m->cas) X509_STORE_add_cert(store, c);  // a root the system has already is fine
  if (const SessionKeeper keep = SSL_CTX_sess_get_new_cb(ctx);
      keep != nullptr && keep != &noteSession && materialIndex() >= 0 &&
      SSL_CTX_set_ex_data(ctx, materialIndex(), const_cast<TlsMaterial*>(m)) == 1) {
    curlKeepsSession = keep;
    SSL_CTX_sess_set_new_cb(ctx, &noteSession);
  }
  if (SSL_CTX_get_info_callback(ctx) == nullptr) SSL_CTX_set_info_callback(ctx, &resumeFromOwnCopy);
  ERR_clear_error();
  return CURLE_OK;
}

// ------------------------------------------------------------------ URLs

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Characters that may not stand in a URL as they are; escaped on the way
// out, as names are appended to paths unescaped.
bool mustEscape(unsigned char c) {
  return c == ' ' || c >= 0x80 || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' || c == '{' ||
         c == '|' || c == '}';
}

kestrix::Result<std::string> checkUrl(const std::string& url) {
  auto fail = [&](const std::string& why) {
    return kestrix::Result<std::string>{{}, Error("parse \"" + url + "\": " + why)};
  };
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7f) return fail("net/url: invalid control character in URL");
  }
  std::size_t fragment = url.find('#');
  std::size_t end = fragment == std::string::npos ? url.size() : fragment;
  for (std::size_t i = 0; i < end; ++i) {
    if (url[i] != '%') continue;
    if (i + 2 >= end || !isHex(url[i + 1]) || !isHex(url[i + 2])) {
      return fail("invalid URL escape \"" + url.substr(i, 3) + "\"");
    }
  }
  // Escape only after the authority; the host is curl's to judge.
  std::size_t scheme = url.find("://");
  std::size_t pathStart = scheme == std::string::npos ? 0 : url.find_first_of("/?#", scheme + 3);
  if (pathStart == std::string::npos) pathStart = url.size();
  std::string fixed = url.substr(0, pathStart);
  static const char* hex = "0123456789ABCDEF";
  for (std::size_t i = pathStart; i < url.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(url[i]);
    if (i < end && mustEscape(c)) {
      fixed += '%';
      fixed += hex[c >> 4];
      fixed += hex[c & 15];
    } else {
      fixed += static_cast<char>(c);
    }
  }
  curl::EnsureGlobalInit();
  curl::Url handle(curl_url());
  if (!handle) return fail("out of memory");
  CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, fixed.c_str(), 0);
  if (rc != CURLUE_OK) return fail(curl_url_strerror(rc));
  return {fixed, {}};
}

// The header set as the request trace shows it: map[Name:[v1 v2] Other:[v]],
// names in order, each with its list of values.
std::string renderHeaders(const kestrix::rest::Values& values) {
  std::string out = "map[";
  bool first = true;
  for (const auto& [name, list] : values) {
    if (!first) out += ' ';
    first = false;
    out += name + ":[";
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i > 0) out += ' ';
      out += list[i];
    }
    out += ']';
  }
  return out + "]";
}

bool isCredentialHeader(const std::string& canonicalName) {
  return canonicalName == "X-Auth-Token" || canonicalName == "X-Auth-Refreshtoken" || canonicalName == "X-Api-Key" ||
         canonicalName == "X-Cf-Token";
}

// One exchange of this client on the wire.
kestrix::Result<std::unique_ptr<curl::Transfer>> newTransfer(const RequestClient::BuiltRequest& req,
                                                             const HttpClient& client,
                                                             std::function<void(std::string_view)> successBody) {
  curl::Exchange ex;
  ex.successBody = std::move(successBody);
  ex.method = req.method;
  ex.url = req.url;
  ex.body = req.body;
  ex.headers = req.headers;
  ex.noProxy = client.noProxy;
  std::shared_ptr<const TlsMaterial> tls = client.tls;
  std::shared_ptr<ConnectionShare> share = tls ? tls->connections : Identities::get().plain();
  ex.configure = [tls, share](CURL* h) {
    if (tls) {
      curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, installTls);
      curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, const_cast<TlsMaterial*>(tls.get()));
    }
    if (share->handle()) curl_easy_setopt(h, CURLOPT_SHARE, share->handle());
  };
  return curl::Transfer::New(std::move(ex), client.limits ? *client.limits : kestrix::rest::DefaultLimits());
}

HttpResponse toResponse(curl::Reply reply) {
  HttpResponse r;
  r.code = reply.code;
  std::string reason = reply.reason.empty() ? curl::ReasonPhrase(reply.code) : reply.reason;
  r.status = std::to_string(reply.code) + (reason.empty() ? "" : " " + reason);
  r.headers = std::move(reply.headers);
  r.body = std::move(reply.body);
  return r;
}

// A private key others can read is as good as theirs.
void warnIfKeyIsOpen(const std::string& keyPath) {
  struct stat st {};
  if (::stat(keyPath.c_str(), &st) != 0 || (st.st_mode & (S_IRWXG | S_IRWXO)) == 0) return;
  std::cerr << "Warning: the client key " << keyPath << " can be read by other users; restrict it with: chmod 600 "
            << keyPath << std::endl;
}

}  // namespace

std::string PrintableText(const std::string& text) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  auto shown = [&](unsigned char c) {
    out += "\\x";
    out += hex[c >> 4];
    out += hex[c & 15];
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n' || c == '\t' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      shown(c);
    } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      // U+0080..U+009F: the 8-bit forms of the same terminal controls.
      shown(static_cast<unsigned char>(text[++i]));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// ---------------------------------------------------------------- client

RequestClient::RequestClient() : logger_(std::make_shared<Logger>("INFO: ")) { Init(); }

RequestClient NewRequestClient() { return RequestClient(); }

RequestClient& RequestClient::Init() {
  Url.clear();
  Method.clear();
  Header = std::make_shared<HeaderMap>();
  Data.reset();
  Client = HttpClient{};
  TlsOption = {{"useTls", "false"}, {"cert", "cert.pem"}, {"key", "key.pem"}};
  Debug = false;
  Errors.clear();
  Response.reset();
  SuccessBody = nullptr;
  keyPairRejected_ = false;
  keyPairMissing_ = false;
  return *this;
}

RequestClient& RequestClient::Get(const std::string& url) {
  Init();
  Method = "GET";
  Url = url;
  return *this;
}

RequestClient& RequestClient::Put(const std::string& url) {
  Init();
  Method = "PUT";
  Url = url;
  return *this;
}

RequestClient& RequestClient::Delete(const std::string& url) {
  Init();
  Method = "DELETE";
  Url = url;
  return *this;
}

RequestClient& RequestClient::Post(const std::string& url, std::optional<nlohmann::ordered_json> body) {
  Init();
  Method = "POST";
  Data = std::move(body);
  Url = url;
  return *this;
}

RequestClient& RequestClient::Patch(const std::string& url, std::optional<nlohmann::ordered_json> body) {
  Init();
  Method = "PATCH";
  Data = std::move(body);
  Url = url;
  return *this;
}

RequestClient& RequestClient::SetDebug(bool debug) {
  Debug = debug;
  return *this;
}

RequestClient& RequestClient::SetHeader(const HeaderMap& header) {
  // A copy: the JSON headers added later must not reach the caller's map.
  Header = std::make_shared<HeaderMap>(header);
  return *this;
}

RequestClient& RequestClient::AppendHeader(const HeaderMap& extra) {
  for (const auto& [name, value] : extra) (*Header)[name] = value;
  return *this;
}

RequestClient& RequestClient::SetJson() {
  (*Header)["Accept"] = "application/json";
  (*Header)["Content-Type"] = "application/json";
  return *this;
}

RequestClient& RequestClient::SetTLS(const std::string& certDir) {
  TlsOption["useTls"] = "true";
  TlsOption["cert"] = certDir + "/cert.pem";
  TlsOption["key"] = certDir + "/key.pem";

  std::shared_ptr<const TlsMaterial> material;
  std::string certPem, keyPem, ca;
  if (readWhole(TlsOption["cert"], certPem) && readWhole(TlsOption["key"], keyPem)) {
    if (!readWhole(certDir + "/ca.pem", ca)) ca.clear();
    material = Identities::get().material(certPem, keyPem, ca);
  }
  if (!keyPem.empty()) OPENSSL_cleanse(keyPem.data(), keyPem.size());
  if (!material) {
    keyPairMissing_ = true;
    return *this;
  }
  warnIfKeyIsOpen(TlsOption["key"]);

  Client = HttpClient{};
  Client.tls = std::move(material);
  Client.noProxy = true;
  return *this;
}

RequestClient& RequestClient::PickAuth(bool devMode, const std::string& certDir, const HeaderMap& header) {
  if (devMode) return SetHeader(header);
  return SetTLS(certDir);
}

kestrix::Result<RequestClient::BuiltRequest> RequestClient::MakeRequest() {
  if (Method.empty()) return {{}, Error("No method specified")};
  BuiltRequest req;
  req.method = Method;
  if (Data) {
    try {
      req.body = Data->dump();
    } catch (const nlohmann::json::exception&) {
      req.body.clear();  // e.g. invalid UTF-8 in a text; sent empty, as decided
    }
  } else {
    req.body = "null";
  }
  if (Debug) {
    logger_->SetPrefix("[http-req]");
    logger_->Print("HTTP Request Url: " + Url);
    logger_->Print("HTTP Request body: " + req.body);
  }
  auto url = checkUrl(Url);
  if (url.err) return {{}, url.err};
  req.url = url.value;
  for (const auto& [name, value] : *Header) {
    std::string canonical = kestrix::rest::CanonicalHeaderKey(name);
    bool replaced = false;
    for (auto& h : req.headers) {
      if (h.first == canonical) {
        h.second = value;
        replaced = true;
      }
    }
    if (!replaced) req.headers.emplace_back(canonical, value);
  }
  for (const auto& [name, value] : req.headers) {
    if (Error err = curl::CheckHeader(name, value)) return {{}, err};
  }
  return {std::move(req), {}};
}

std::optional<RequestClient::BuiltRequest> RequestClient::prepare() {
  auto built = MakeRequest();
  if (built.err) Errors.push_back(built.err);
  if (Debug) {
    logger_->SetPrefix("[http-req]");
    if (built.err) {
      logger_->Print("Error: " + built.err.message());
    } else {
      kestrix::rest::Values shown;
      for (const auto& [name, value] : built.value.headers) {
        shown[name].push_back(isCredentialHeader(name) ? kMaskedValue : value);
      }
      logger_->Print("HTTP Request Header: " + renderHeaders(shown));
    }
  }
  if (built.err) return std::nullopt;
  return std::move(built.value);
}

void RequestClient::finish(std::optional<HttpResponse> response, const std::optional<Error>& sendError) {
  if (sendError) Errors.push_back(*sendError);
  if (Debug) {
    logger_->SetPrefix("[http-resp]");
    if (sendError) {
      logger_->Print("Error: " + sendError->message());
    } else if (response) {
      kestrix::rest::Values shown;
      for (const auto& [name, value] : response->headers) {
        shown[kestrix::rest::CanonicalHeaderKey(name)].push_back(value);
      }
      logger_->Print("HTTP Response Status: " + response->status + "\n");
      logger_->Print("HTTP Response Header: " + renderHeaders(shown) + "\n");
    }
  }
  Response = std::move(response);
}

RequestClient& RequestClient::Do() {
  Response.reset();
  keyPairRejected_ = false;
  std::optional<BuiltRequest> req = prepare();
  if (!req) return *this;
  auto t = newTransfer(*req, Client, SuccessBody);
  if (t.err) {
    finish(std::nullopt, t.err);
    return *this;
  }
  CURLcode rc = curl_easy_perform(t.value->easy());
  keyPairRejected_ = rc == CURLE_SSL_CERTPROBLEM && Client.tls;
  auto reply = t.value->Outcome(rc);
  if (reply.err) {
    finish(std::nullopt, reply.err);
  } else {
    finish(toResponse(std::move(reply.value)), std::nullopt);
  }
  return *this;
}

RequestClient::Checked RequestClient::Check() {
  if (!Response) return {keyPairRejected_ ? Outcome::KeyPairRejected : Outcome::NoResponse, {}};
  if (Response->readError) Errors.push_back(*Response->readError);
  Outcome outcome = Outcome::Success;
  if (IsUnauthorizedStatus(Response->code)) {
    logger_->Print("Auth Error: " + PrintableText(Response->body) + " \n");
    outcome = Outcome::Unauthorized;
  } else if (!IsSuccessStatus(Response->code)) {
    outcome = Outcome::Failure;
  }
  // The body moves to the caller: a long list is never held twice.
  return {outcome, ParseResult{Response->status, std::move(Response->body), Errors, Response->code}};
}

// ------------------------------------------------------------ side by side

void FinishedQueue::Push(Finished item) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    items_.push_back(std::move(item));
  }
}

Finished FinishedQueue::Pop() {
  std::lock_guard<std::mutex> lock(mu_);
  // Every send runs on the caller's thread before it reads the queue, so
  // nothing could ever fill an empty one: waiting would hang for good.
  if (items_.empty()) throw std::logic_error("FinishedQueue::Pop on an empty queue");
  Finished item = std::move(items_.front());
  items_.pop_front();
  return item;
}

class SideBySide {
 public:
  // Runs every client's send in one multi handle; done(i) is called as
  // client i finishes, in the order of completion.
  template <class Done>
  static void run(std::vector<RequestClient>& clients, Done done) {
    curl::EnsureGlobalInit();
    curl::Multi multi(curl_multi_init());
    std::vector<std::optional<RequestClient::BuiltRequest>> reqs(clients.size());
    std::vector<std::unique_ptr<curl::Transfer>> transfers(clients.size());
    // A certificate's first connection pays a full handshake; the others
    // resume its session instead, if they wait until it has one. So when
    // the certificate has no session yet, one request goes ahead alone (its
    // leader) and the rest of its requests start once it has left a session
    // behind, has ended, or has been connected for kSessionGrace without one
    // (a service that gives none); and after kLeadLimit in any case, so that
    // a service that does not answer costs its time-out once, not twice.
    struct Leader {
      std::size_t index;
      const TlsMaterial* tls;
      std::optional<std::chrono::steady_clock::time_point> connected;
    };
    std::vector<Leader> leaders;
    std::vector<std::size_t> waiting;
    std::size_t running = 0;
    auto start = [&](std::size_t i) {
      curl_multi_add_handle(multi.get(), transfers[i]->easy());
      ++running;
    };
    for (std::size_t i = 0; i < clients.size(); ++i) {
      clients[i].Response.reset();
      reqs[i] = clients[i].prepare();
      if (!reqs[i]) {
        done(i);
        continue;
      }
      auto created = newTransfer(*reqs[i], clients[i].Client, clients[i].SuccessBody);
      if (created.err || !multi) {
        clients[i].finish(std::nullopt, created.err ? created.err : Error("cannot create a transfer"));
        done(i);
        continue;
      }
      transfers[i] = std::move(created.value);
      // The position rides in the handle's private pointer.
      curl_easy_setopt(transfers[i]->easy(), CURLOPT_PRIVATE, reinterpret_cast<char*>(i + 1));
      const TlsMaterial* tls = clients[i].Client.tls.get();
      if (tls == nullptr || tls->sessions > 0) {
        start(i);
      } else if (std::any_of(leaders.begin(), leaders.end(), [&](const Leader& l) { return l.tls == tls; })) {
        waiting.push_back(i);
      } else {
        leaders.push_back({i, tls, std::nullopt});
        start(i);
      }
    }
    const auto began = std::chrono::steady_clock::now();
    auto leadersDone = [&] {
      const auto now = std::chrono::steady_clock::now();
      if (now - began >= kLeadLimit) return true;
      for (Leader& l : leaders) {
        if (!transfers[l.index] || l.tls->sessions > 0) continue;
        curl_off_t handshake = 0;
        if (!l.connected &&
            curl_easy_getinfo(transfers[l.index]->easy(), CURLINFO_APPCONNECT_TIME_T, &handshake) == CURLE_OK &&
            handshake > 0) {
          l.connected = now;
        }
        if (!l.connected || now - *l.connected < kSessionGrace) return false;
      }
      return true;
    };
    while (running > 0 || !waiting.empty()) {
      int still = 0;
      if (curl_multi_perform(multi.get(), &still) != CURLM_OK) break;
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
        if (msg->msg != CURLMSG_DONE) continue;
        char* tag = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &tag);
        CURLcode rc = msg->data.result;
        curl_multi_remove_handle(multi.get(), msg->easy_handle);
        std::size_t i = reinterpret_cast<std::size_t>(tag) - 1;
        clients[i].keyPairRejected_ = rc == CURLE_SSL_CERTPROBLEM && clients[i].Client.tls;
        auto reply = transfers[i]->Outcome(rc);
        if (reply.err) {
          clients[i].finish(std::nullopt, reply.err);
        } else {
          clients[i].finish(toResponse(std::move(reply.value)), std::nullopt);
        }
        transfers[i].reset();
        --running;
        done(i);
      }
      if (!waiting.empty() && leadersDone()) {
        for (std::size_t i : waiting) start(i);
        waiting.clear();
        continue;
      }
      // While requests wait for a session, look again soon.
      const int pollMs = waiting.empty() ? 1000 : 2;
      if (running > 0 && curl_multi_poll(multi.get(), nullptr, 0, pollMs, nullptr) != CURLM_OK) break;
    }
    // Only reached early if the multi handle itself broke down.
    for (std::size_t i = 0; i < transfers.size(); ++i) {
      if (!transfers[i]) continue;
      curl_multi_remove_handle(multi.get(), transfers[i]->easy());
      transfers[i].reset();
      clients[i].finish(std::nullopt, Error("transfer aborted"));
      done(i);
    }
  }

 private:
  // How long a leader that is connected but has no session yet holds up
  // the rest: a session arrives a round trip after the handshake, if at all.
  static constexpr std::chrono::milliseconds kSessionGrace{50};
  static constexpr std::chrono::milliseconds kLeadLimit{1000};
};

std::vector<RequestClient> DoSideBySide(std::vector<RequestClient> clients) {
  SideBySide::run(clients, [](std::size_t) {});
  return clients;
}

void DoSideBySide(std::vector<RequestClient> clients, FinishedQueue& queue) {
  SideBySide::run(clients, [&](std::size_t i) { queue.Push(Finished{i, std::move(clients[i])}); });
}

void DoSideBySide(std::vector<RequestClient> clients, FinishedQueue& queue,
                  const std::function<void(std::size_t, std::size_t)>& finished) {
  std::size_t done = 0;
  const std::size_t total = clients.size();
  SideBySide::run(clients, [&](std::size_t i) {
    queue.Push(Finished{i, std::move(clients[i])});
    if (finished) finished(++done, total);
  });
}

MultipleResult ParseMultiple(FinishedQueue& queue, std::size_t count) {
  MultipleResult result;
  result.messages.assign(count, "");
  for (std::size_t n = 0; n < count; ++n) {
    Finished item = queue.Pop();
    if (item.position >= count) continue;  // not one of ours; never expected
    std::string& message = result.messages[item.position];
    const auto& response = item.client.Response;
    if (!response) {
      message = item.client.keyPairRejected_ ? item.client.Texts.keyPair : item.client.Texts.network;
      result.failed = true;
      continue;
    }
    if (response->readError) {
      message = response->readError->message();
      result.failed = true;
    }
    if (IsSuccessStatus(response->code)) {
      message.clear();
    } else if (IsUnauthorizedStatus(response->code)) {
      message = item.client.Texts.loginState;
      result.failed = true;
    } else {
      message = "\n" + PrintableText(response->body) + "\n";
      result.failed = true;
    }
  }
  return result;
}

}  // namespace vc::request
