#pragma once
// What every libcurl user of this tree shares: one global init, move-only
// owners for the handles, and how the system's trusted roots are found.
#include <curl/curl.h>

#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kestrix-cli-sdk/common/error/error.hpp"
#include "kestrix-cli-sdk/common/rest/limits.hpp"
#include "kestrix-cli-sdk/common/rest/transport.hpp"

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

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A header line ends at CR or LF: a name or value holding one (or NUL) would
// let its text smuggle in further headers, so it is refused, naming only the
// header, never its value.
Error CheckHeader(const std::string& name, const std::string& value);

// What to send. Only the headers given go out: no form type for a body, no
// "Expect", no "*/*" Accept of libcurl's own.
struct Exchange {
  std::string method;
  std::string url;
  std::optional<std::string> body;  // none: no body at all
  HeaderList headers;
  // Else the proxy comes from the environment (ProxyFor), chosen here
  // rather than by libcurl so that a failure can name the proxy it used.
  bool noProxy = false;
  // Last say on the handle (client certificate, say); runs before sending.
  std::function<void(CURL*)> configure;
  // Where the body of a success (2xx) answer goes, piece by piece as it
  // arrives, instead of into Reply::body; other answers keep theirs.
  std::function<void(std::string_view)> successBody;
};

// A complete answer: the status line's code and reason, headers, and the
// whole body.
struct Reply {
  long code = 0;
  std::string reason;
  HeaderList headers;
  std::string body;
};

// One exchange on the wire: the easy handle and everything it points at.
// Perform sends it on the calling thread; a multi handle may drive easy()
// instead and hand the result code to Outcome.
class Transfer {
 public:
  // Refuses a header holding a line break; nothing is sent then.
  static Result<std::unique_ptr<Transfer>> New(Exchange exchange, const Limits& limits);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  CURL* easy() const { return easy_.get(); }
  // A reply only when the exchange ended cleanly: a body cut short, a stall,
  // an oversized body or a missing final status is a transport error. What a
  // callback threw, other than a receiver's std::exception, is raised here.
  Result<Reply> Outcome(CURLcode rc);
  Result<Reply> Perform();
  // Why the exchange got no answer, once Outcome has reported an error.
  const std::optional<TransportFailure>& failure() const { return failure_; }

 private:
  Transfer() = default;
  static std::size_t onHeader(char* data, std::size_t size, std::size_t n, void* user);
  static std::size_t onBody(char* data, std::size_t size, std::size_t n, void* user);
  static int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
  std::size_t takeHeader(const char* data, std::size_t bytes);
  std::size_t takeBody(const char* data, std::size_t bytes);
  // Room for the announced Content-Length (bounded), as the body starts.
  void reserveBody();
  TransportFailure classify(CURLcode rc) const;
  // Tells the silence watcher that this transfer has waited too long for a
  // byte, or that a wait it was told of is over.
  void watchSilence(std::chrono::steady_clock::time_point now);
  void endSilence() noexcept;
  // False, with refused_ set, when the answer moves slower than the floor.
  bool keepsTheRate(std::chrono::steady_clock::time_point now);

  Exchange exchange_;
  Limits limits_;
  Easy easy_;
  Slist headerList_;
  char errorBuffer_[CURL_ERROR_SIZE] = {};
  Reply reply_;
  std::size_t bodyBytes_ = 0;  // of the current answer, kept or handed on
  std::size_t headerBytes_ = 0;
  // Every byte of every answer (headers too), for the rate floor; samples
  // of that count, oldest first, reaching back one window.
  std::size_t receivedBytes_ = 0;
  std::deque<std::pair<std::chrono::steady_clock::time_point, std::size_t>> received_;
  std::optional<std::string> refused_;  // why a callback stopped the transfer
  FailureKind refusedKind_ = FailureKind::Other;
  // What a callback threw (an abort that ends the command, say): held while
  // libcurl returns, raised again by Outcome.
  std::exception_ptr thrown_;
  std::string proxy_;  // as the environment gives it, credentials and all: never shown
  std::optional<TransportFailure> failure_;
  // The last time a byte came, and the count then, for the silence watcher;
  // whether it was told of a wait that is not over yet.
  std::optional<std::chrono::steady_clock::time_point> lastByteAt_;
  std::size_t lastByteCount_ = 0;
  bool silenceReported_ = false;
};

}  // namespace kestrix::rest::curl
