#include "kestrix-cli-sdk/common/rest/curl_support.hpp"

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <sys/stat.h>

#include <cerrno>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <mutex>
#include <sstream>

#include "kestrix-cli-sdk/common/interrupt/interrupt.hpp"

namespace kestrix::rest::curl {

void EnsureGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Easy NewEasy() {
  EnsureGlobalInit();
  return Easy(curl_easy_init());
}

void Append(Slist& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (grown != nullptr) {
    (void)list.release();
    list.reset(grown);
  }
}

namespace {

const char* envValue(const char* name) {
  const char* v = std::getenv(name);
  return (v != nullptr && *v != '\0') ? v : nullptr;
}

bool isDirectory(const char* path) {
  struct stat st {};
  return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

struct SystemRoots {
  std::string dir;   // hashed directory, looked up lazily by OpenSSL
  std::string file;  // a bundle, only when asked for (SSL_CERT_FILE) or no directory exists
};

const SystemRoots& systemRoots() {
  static const SystemRoots roots = [] {
    SystemRoots r;
    const char* dir = envValue(X509_get_default_cert_dir_env());
    r.dir = dir != nullptr ? dir : X509_get_default_cert_dir();
    if (const char* file = envValue(X509_get_default_cert_file_env())) {
      r.file = file;
    } else if (dir == nullptr && !isDirectory(r.dir.c_str())) {
      r.file = X509_get_default_cert_file();
    }
    return r;
  }();
  return roots;
}

}  // namespace

void ApplyTrustedRoots(CURL* easy, const std::string& extraPem) {
  const SystemRoots& roots = systemRoots();
  curl_easy_setopt(easy, CURLOPT_CAPATH, roots.dir.c_str());
  if (extraPem.empty()) {
    // NULL drops the built-in bundle file that libcurl would parse whole.
    curl_easy_setopt(easy, CURLOPT_CAINFO, roots.file.empty() ? nullptr : roots.file.c_str());
    return;
  }
  // A blob replaces the CA file, so an explicitly chosen bundle joins it.
  curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
  std::string pem = extraPem;
  if (!roots.file.empty()) pem += "\n" + readFile(roots.file);
  curl_blob blob{pem.data(), pem.size(), CURL_BLOB_COPY};
  curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
}

std::string ReasonPhrase(long code) {
  switch (code) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Request Entity Too Large";
    case 415:
      return "Unsupported Media Type";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

namespace {

// Far above any header block a service sends; stops a server that streams
// header lines for ever.
constexpr std::size_t kMaxHeaderBytes = 1024 * 1024;

// The most room reserved up front for a body from its announced length. A
// longer body still grows as it arrives (up to the body cap); a length that
// lies costs at most this much until the transfer fails as cut short.
constexpr std::size_t kMaxReservedBodyBytes = std::size_t{64} * 1024 * 1024;

bool hasHeader(const HeaderList& headers, const std::string& name) {
  for (const auto& h : headers) {
    if (h.first == name) return true;
  }
  return false;
}

std::string trimLineEnd(const char* data, std::size_t n) {
  std::string line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

}  // namespace

Error CheckHeader(const std::string& name, const std::string& value) {
  auto breaks = [](const std::string& s) { return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos; };
  if (name.empty() || breaks(name) || name.find(':') != std::string::npos) {
    return Error("a request header name is empty or holds a line break or colon; nothing was sent");
  }
  if (breaks(value)) return Error("the request header " + name + " holds a line break; nothing was sent");
  return {};
}

Result<std::unique_ptr<Transfer>> Transfer::New(Exchange exchange, const Limits& limits) {
  for (const auto& [name, value] : exchange.headers) {
    if (Error err = CheckHeader(name, value)) return {nullptr, err};
  }
  std::unique_ptr<Transfer> t(new Transfer());
  t->exchange_ = std::move(exchange);
  t->limits_ = limits;
  t->easy_ = NewEasy();
  if (!t->easy_) return {nullptr, Error("cannot create an HTTP transfer")};
  CURL* h = t->easy_.get();
  const Exchange& ex = t->exchange_;
  curl_easy_setopt(h, CURLOPT_URL, ex.url.c_str());
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, ex.method.c_str());
  if (ex.body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, ex.body->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(ex.body->size()));
  } else if (ex.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  }
  // Threads may send; a signal-based DNS time-out is not for them.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, t->errorBuffer_);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, t.get());
  // Redirects are not followed: credential headers would travel with them.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");

  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, std::max(1L, t->limits_.connectTimeoutMs));
  if (t->limits_.stallSeconds > 0) {
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, t->limits_.stallSeconds);
  }
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t->limits_.maxBodyBytes));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, std::max(0L, t->limits_.totalMs));
  // libcurl calls this at least once a second, also while nothing arrives.
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, t.get());
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

  for (const auto& [name, value] : ex.headers) Append(t->headerList_, name + ": " + value);
  if (!hasHeader(ex.headers, "Content-Type")) Append(t->headerList_, "Content-Type:");
  if (!hasHeader(ex.headers, "Accept")) Append(t->headerList_, "Accept:");
  Append(t->headerList_, "Expect:");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, t->headerList_.get());

  ApplyTrustedRoots(h, "");
  if (!ex.noProxy) t->proxy_ = ProxyFor(ex.url, ProcessEnvironment());
  // The choice is made: libcurl must not read the environment again.
  curl_easy_setopt(h, CURLOPT_PROXY, t->proxy_.c_str());
  curl_easy_setopt(h, CURLOPT_NOPROXY, "");
  if (ex.configure) ex.configure(h);
  return {std::move(t), {}};
}

Transfer::~Transfer() { endSilence(); }

// libcurl's callbacks are C frames: nothing may unwind through them. Whatever
// the work throws is held, the transfer stopped, and Outcome raises it again.
std::size_t Transfer::onHeader(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  try {
    return t->takeHeader(data, size * n);
  } catch (...) {
    t->thrown_ = std::current_exception();
    return 0;
  }
}

std::size_t Transfer::onBody(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  try {
    return t->takeBody(data, size * n);
  } catch (...) {
    t->thrown_ = std::current_exception();
    return 0;
  }
}

std::size_t Transfer::takeHeader(const char* data, std::size_t bytes) {
  headerBytes_ += bytes;
  receivedBytes_ += bytes;
  if (headerBytes_ > kMaxHeaderBytes) {
    refused_ = "the response headers exceed " + std::to_string(kMaxHeaderBytes / 1024) + " KiB";
    return 0;
  }
  std::string line = trimLineEnd(data, bytes);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new response starts (after 100 Continue, say): forget the last one.
    reply_ = Reply{};
    bodyBytes_ = 0;
    std::size_t sp = line.find(' ');
    std::string rest = sp == std::string::npos ? "" : line.substr(sp + 1);
    std::size_t sp2 = rest.find(' ');
    reply_.reason = sp2 == std::string::npos ? "" : rest.substr(sp2 + 1);
  } else if (!line.empty()) {
    std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      std::size_t b = value.find_first_not_of(" \t");
      value = b == std::string::npos ? "" : value.substr(b);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
      reply_.headers.emplace_back(line.substr(0, colon), value);
    }
  }
  return bytes;
}

std::size_t Transfer::takeBody(const char* data, std::size_t bytes) {
  // The size the server announced is checked by libcurl; this catches a body
  // that announced none.
  if (bytes > limits_.maxBodyBytes - std::min(limits_.maxBodyBytes, bodyBytes_)) {
    refused_ = "the response body exceeds " + std::to_string(limits_.maxBodyBytes) + " bytes";
    refusedKind_ = FailureKind::TooLarge;
    return 0;
  }
  bodyBytes_ += bytes;
  receivedBytes_ += bytes;
  long code = 0;
  if (exchange_.successBody && curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &code) == CURLE_OK &&
      IsSuccessStatus(code)) {
    // A receiver that fails ends the exchange as a failed one; any other
    // throw (an abort that ends the command) reaches onBody.
    try {
      exchange_.successBody(std::string_view(data, bytes));
    } catch (const std::exception& e) {
      refused_ = std::string("the response body could not be taken in: ") + e.what();
      return 0;
    }
    return bytes;
  }
  if (reply_.body.empty()) reserveBody();
  reply_.body.append(data, bytes);
  return bytes;
}

int Transfer::onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  // Ctrl-C caught by the command: the request is abandoned, not reported as
  // a network failure.
  if (interrupt::Requested()) {
    t->thrown_ = std::make_exception_ptr(interrupt::Interrupted());
    return 1;
  }
  const auto now = std::chrono::steady_clock::now();
  try {
    t->watchSilence(now);
  } catch (...) {
    // The note is a courtesy; the transfer goes on without it.
  }
  return t->keepsTheRate(now) ? 0 : 1;
}

void Transfer::watchSilence(std::chrono::steady_clock::time_point now) {
  if (!lastByteAt_ || receivedBytes_ != lastByteCount_) {
    endSilence();
    lastByteAt_ = now;
    lastByteCount_ = receivedBytes_;
    return;
  }
  const long silent = static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(now - *lastByteAt_).count());
  if (silent < kSilenceNoticeSeconds) return;
  auto watcher = CurrentSilenceWatcher();
  if (!watcher) return;
  Silence s;
  s.host = HostAndPort(exchange_.url);
  curl_off_t connected = 0;
  const bool tls = exchange_.url.rfind("https:", 0) == 0;
  curl_easy_getinfo(easy_.get(), tls ? CURLINFO_APPCONNECT_TIME_T : CURLINFO_CONNECT_TIME_T, &connected);
  s.connected = connected > 0;
  s.seconds = silent;
  s.unbounded = limits_.stallSeconds <= 0;
  silenceReported_ = true;
  watcher(this, s);
}

void Transfer::endSilence() noexcept {
  if (!silenceReported_) return;
  silenceReported_ = false;
  try {
    if (auto watcher = CurrentSilenceWatcher()) watcher(this, std::nullopt);
  } catch (...) {
    // The watcher's note is a courtesy; the transfer's own end comes first.
  }
}

bool Transfer::keepsTheRate(std::chrono::steady_clock::time_point now) {
  if (receivedBytes_ == 0 || limits_.minBytesPerSecond == 0 || limits_.rateWindowMs <= 0) return true;
  const std::chrono::milliseconds window(limits_.rateWindowMs);
  // A sample at most every sixteenth of a window keeps the list short; the
  // window measured is then up to that much longer, never shorter.
  if (received_.empty() || now - received_.back().first >= window / 16) received_.emplace_back(now, receivedBytes_);
  while (received_.size() > 1 && now - received_[1].first >= window) received_.pop_front();
  const auto& [since, count] = received_.front();
  if (now - since < window) return true;  // the answer began less than a window ago
  const double seconds = std::chrono::duration<double>(now - since).count();
  if (static_cast<double>(receivedBytes_ - count) >= static_cast<double>(limits_.minBytesPerSecond) * seconds) {
    return true;
  }
  const long ms = limits_.rateWindowMs;
  refused_ = "the answer arrived at less than " + std::to_string(limits_.minBytesPerSecond) + " bytes a second over " +
             (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms");
  refusedKind_ = FailureKind::TooSlow;
  return false;
}

void Transfer::reserveBody() {
  curl_off_t announced = -1;
  if (curl_easy_getinfo(easy_.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) != CURLE_OK || announced <= 0) {
    return;
  }
  const std::size_t room = std::min({static_cast<std::size_t>(announced), limits_.maxBodyBytes, kMaxReservedBodyBytes});
  // Reserve once, then append without copying the body to a bigger buffer.
  if (room > reply_.body.capacity()) reply_.body.reserve(room);
}

TransportFailure Transfer::classify(CURLcode rc) const {
  TransportFailure f;
  f.target = HostAndPort(exchange_.url);
  f.proxy = proxy_.empty() ? "" : HostAndPort(proxy_);
  CURL* h = easy_.get();
  long connectCode = 0;
  curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &connectCode);
  long osErrno = 0;
  curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &osErrno);
  // The answer's status line came (a proxy's CONNECT answer is not counted
  // here): whatever broke after it, the peer was reached and answered.
  long answerCode = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &answerCode);
  f.answered = answerCode > 0;
  if (refused_) {
    f.kind = refusedKind_;
    f.detail = *refused_;
    if (f.kind == FailureKind::TooLarge) f.bytes = limits_.maxBodyBytes;
    if (f.kind == FailureKind::TooSlow) {
      f.bytes = limits_.minBytesPerSecond;
      f.windowMs = limits_.rateWindowMs;
    }
    return f;
  }
  if (!proxy_.empty() && connectCode >= 300) {
    f.kind = FailureKind::ProxyRefused;
    f.proxyStatus = connectCode;
    return f;
  }
  // Before the tunnel stands, a proxy in use is what was being reached.
  const bool tunnelUp = connectCode >= 200 && connectCode < 300;
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_PROXY:
      f.kind = FailureKind::NameNotFound;
      f.atProxy = true;
      return f;
    case CURLE_COULDNT_RESOLVE_HOST:
      f.kind = FailureKind::NameNotFound;
      return f;
    case CURLE_COULDNT_CONNECT:
      if (osErrno == ECONNREFUSED) {
        f.kind = FailureKind::Refused;
        f.atProxy = !proxy_.empty() && !tunnelUp;
        return f;
      }
      break;
    case CURLE_PEER_FAILED_VERIFICATION: {
      f.kind = FailureKind::TlsVerify;
      long verify = X509_V_OK;
      curl_easy_getinfo(h, CURLINFO_SSL_VERIFYRESULT, &verify);
      // libcurl checks the name itself once the chain is accepted, and
      // says so only in its words.
      const std::string_view said(errorBuffer_);
      if (said.find("subject name") != std::string_view::npos ||
          said.find("does not match") != std::string_view::npos) {
        f.tls = TlsProblem::OtherHost;
        return f;
      }
      switch (verify) {
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        case X509_V_ERR_CERT_UNTRUSTED:
          f.tls = TlsProblem::Untrusted;
          break;
        case X509_V_ERR_CERT_HAS_EXPIRED:
          f.tls = TlsProblem::Expired;
          break;
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
          f.tls = TlsProblem::OtherHost;
          break;
        case X509_V_OK:
          f.detail = said.empty() ? curl_easy_strerror(rc) : std::string(said);
          break;
        default:
          f.detail = X509_verify_cert_error_string(verify);
      }
      return f;
    }
    case CURLE_PARTIAL_FILE:
      f.kind = FailureKind::Cut;
      return f;
    case CURLE_FILESIZE_EXCEEDED:
      f.kind = FailureKind::TooLarge;
      f.bytes = limits_.maxBodyBytes;
      return f;
    case CURLE_WEIRD_SERVER_REPLY:
      // Bytes came, but not a status line and headers libcurl could read.
      f.kind = FailureKind::NotHttp;
      f.answered = true;
      return f;
    case CURLE_UNSUPPORTED_PROTOCOL: {
      // Once connected, this is an answer in no HTTP version libcurl takes;
      // before, a URL of a scheme it does not speak.
      curl_off_t connected = 0;
      curl_easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connected);
      if (connected == 0) break;
      f.kind = FailureKind::NotHttp;
      f.answered = true;
      return f;
    }
    case CURLE_OPERATION_TIMEDOUT: {
      f.kind = FailureKind::TimedOut;
      curl_off_t connected = 0;
      const bool tls = exchange_.url.rfind("https:", 0) == 0;
      curl_easy_getinfo(h, tls ? CURLINFO_APPCONNECT_TIME_T : CURLINFO_CONNECT_TIME_T, &connected);
      f.atProxy = !proxy_.empty() && !tunnelUp && connected == 0;
      curl_off_t tookUs = 0;
      curl_easy_getinfo(h, CURLINFO_TOTAL_TIME_T, &tookUs);
      // The caller's whole-exchange limit, once it has run out, is the one
      // that ended the wait, whatever else was also near its end.
      if (limits_.totalMs > 0 && tookUs >= static_cast<curl_off_t>(limits_.totalMs) * 1000 - 1000) {
        f.overall = true;
        f.seconds = (limits_.totalMs + 999) / 1000;
        return f;
      }
      // Connecting (the TLS handshake included) has its own limit; after
      // that, only a stall ends the wait.
      f.seconds = connected > 0 ? limits_.stallSeconds : (std::max(1L, limits_.connectTimeoutMs) + 999) / 1000;
      return f;
    }
    default:
      break;
  }
  f.detail = curl_easy_strerror(rc);
  // Such a failure after the connection stood (the peer closed it, reset
  // it, or sent nothing) is no failure to connect.
  curl_off_t connected = 0;
  const bool tls = exchange_.url.rfind("https:", 0) == 0;
  curl_easy_getinfo(h, tls ? CURLINFO_APPCONNECT_TIME_T : CURLINFO_CONNECT_TIME_T, &connected);
  f.connected = connected > 0 && (proxy_.empty() || tunnelUp);
  return f;
}

Result<Reply> Transfer::Outcome(CURLcode rc) {
  endSilence();
  failure_.reset();
  auto fail = [&](const std::string& detail) {
    if (!failure_) {
      failure_ = classify(rc);
      if (rc == CURLE_OK && failure_->kind == FailureKind::Other) failure_->detail = detail;
    }
    return Result<Reply>{{}, Error(exchange_.method + " \"" + exchange_.url + "\": " + detail)};
  };
  if (thrown_) std::rethrow_exception(std::exchange(thrown_, nullptr));
  if (refused_) return fail(*refused_);
  if (rc == CURLE_FILESIZE_EXCEEDED) {
    return fail("the response body exceeds " + std::to_string(limits_.maxBodyBytes) + " bytes");
  }
  if (rc != CURLE_OK) return fail(errorBuffer_[0] != '\0' ? errorBuffer_ : curl_easy_strerror(rc));
  long code = 0;
  curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &code);
  if (code < 200 || code > 599) return fail("no final response status (" + std::to_string(code) + ")");
  reply_.code = code;
  return {std::move(reply_), {}};
}

Result<Reply> Transfer::Perform() { return Outcome(curl_easy_perform(easy_.get())); }

}  // namespace kestrix::rest::curl

namespace kestrix::rest {

namespace {
std::mutex limitsMu;
Limits& processLimits() {
  static Limits limits;
  return limits;
}
}  // namespace

Limits DefaultLimits() {
  std::lock_guard<std::mutex> lock(limitsMu);
  return processLimits();
}

void SetDefaultLimits(const Limits& limits) {
  std::lock_guard<std::mutex> lock(limitsMu);
  processLimits() = limits;
}

void SetConnectTimeoutSeconds(long seconds) {
  std::lock_guard<std::mutex> lock(limitsMu);
  processLimits().connectTimeoutMs = seconds > 0 && seconds < 86'400 ? seconds * 1000 : Limits{}.connectTimeoutMs;
}

}  // namespace kestrix::rest
