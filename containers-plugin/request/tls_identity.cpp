// Client-certificate identities: each certificate and key pair parsed once
// per process, and the connections and TLS sessions made with it.
#include "containers-plugin/request/internal.hpp"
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

#include "kestrix-cli-sdk/common/file_helpers/file_helpers.hpp"
#include "kestrix-cli-sdk/common/rest/curl_support.hpp"
#include "kestrix-cli-sdk/common/rest/rest.hpp"

namespace vc::request {

namespace curl = kestrix::rest::curl;
using kestrix::Error;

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
CURLcode installIdentity(CURL*, void* sslCtx, void* material) {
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

}  // namespace

kestrix::Error readCertificateFile(const std::string& path, std::string& out) {
  auto read = kestrix::file_helpers::ReadFile(path, kMostCertificateFileBytes);
  if (read.err) return read.err;
  out = std::move(read.value);
  return {};
}

std::shared_ptr<const TlsMaterial> identityFor(const std::string& certPem, const std::string& keyPem,
                                               const std::string& caPem) {
  return Identities::get().material(certPem, keyPem, caPem);
}

const std::shared_ptr<ConnectionShare>& plainConnections() { return Identities::get().plain(); }

CURLcode installTls(CURL* curl, void* sslCtx, void* material) { return installIdentity(curl, sslCtx, material); }

}  // namespace vc::request
