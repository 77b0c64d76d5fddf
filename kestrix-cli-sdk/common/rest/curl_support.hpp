#pragma once
// What every libcurl user of this tree shares: one global init, move-only
// owners for the handles, and how the system's trusted roots are found.
#include <curl/curl.h>

#include <memory>
#include <string>

namespace kestrix::rest::curl {

// curl_global_init, once per process, whoever asks first.
void EnsureGlobalInit();

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct ShareDeleter {
  void operator()(CURLSH* h) const { curl_share_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Multi = std::unique_ptr<CURLM, MultiDeleter>;
using Share = std::unique_ptr<CURLSH, ShareDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;
using Url = std::unique_ptr<CURLU, UrlDeleter>;

Easy NewEasy();

// Appends one line to a header list, keeping ownership in list.
void Append(Slist& list, const std::string& line);

// Trusted roots = the system's plus extraPem (PEM certificates, may be empty).
// The system's are OpenSSL's default places, SSL_CERT_FILE and SSL_CERT_DIR
// honoured, used as a hashed directory looked up on demand: parsing the whole
// bundle file on every run would cost tens of milliseconds per process.
void ApplyTrustedRoots(CURL* easy, const std::string& extraPem);

// "OK" for 200, "Not Found" for 404; empty when unknown.
std::string ReasonPhrase(long code);

}  // namespace kestrix::rest::curl
