/*
 * Builds one HTTP request from chained settings, sends it with libcurl and sorts the answer by its
 * status. Get, Put, Delete, Post and Patch reset the client first, so headers, TLS and debug are
 * set after the verb and before Do. Do has the request built, checked and traced, runs it on a new
 * transfer and stores the reply or the error. Check then classifies the stored reply and moves its
 * body out, so it is called once per Do. Errors gather in one list until the next reset, while the
 * logger and its sink outlive it.
 */
#include "containers-plugin/request/request_client.hpp"
#include "containers-plugin/request/internal.hpp"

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
#include "kestrix-cli-sdk/kestrix/terminal/visible.hpp"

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

void Logger::SetSink(TraceSink sink) {
  std::lock_guard<std::mutex> lock(mu_);
  sink_ = std::move(sink);
}

void Logger::Print(const std::string& message) {
  // Prefix takes mu_ itself, so it has to run outside the locked block below: a std::mutex cannot
  // be locked twice by one thread.
  const std::string line = traceLine(Prefix(), message);
  // The sink is copied under the lock and called after it is released, so a sink may use this
  // logger without blocking itself.
  TraceSink sink;
  {
    std::lock_guard<std::mutex> lock(mu_);
    sink = sink_;
  }
  // A sink replaces standard output; the line is not written twice.
  if (sink) {
    sink(line);
    return;
  }
  // One write per entry, and out before anything a child process prints.
  std::cout << kestrix::terminal::ForStdout(line) << std::flush;
}

namespace {

// ------------------------------------------------------------------ URLs

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Characters that may not stand in a URL as they are; escaped on the way
// out, as names are appended to paths unescaped.
bool mustEscape(unsigned char c) {
  // Taken as unsigned char so that bytes from 0x80 up compare correctly; each byte of a UTF-8
  // character is escaped by itself. '%' is left out because checkUrl has already verified the
  // escapes, and escaping it again would change them.
  return c == ' ' || c >= 0x80 || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' || c == '{' ||
         c == '|' || c == '}';
}

// Gives back the URL with its unescaped characters fixed, or an error that quotes the URL as it
// came in. Control characters and broken escapes are refused first, then the rest is escaped, and
// last curl judges the result.
kestrix::Result<std::string> checkUrl(const std::string& url) {
  auto fail = [&](const std::string& why) {
    return kestrix::Result<std::string>{{}, Error("parse \"" + url + "\": " + why)};
  };
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7f) return fail("net/url: invalid control character in URL");
  }
  // Everything from '#' on is the fragment: its escapes are not checked and its characters are
  // copied unchanged.
  std::size_t fragment = url.find('#');
  std::size_t end = fragment == std::string::npos ? url.size() : fragment;
  for (std::size_t i = 0; i < end; ++i) {
    if (url[i] != '%') continue;
    // Both hex digits must stand before the end: in "a%4" the sign is at 1 and end is 3, so 1 + 2
    // >= 3 refuses it without reading past the text.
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
      // The high four bits give the first digit, the low four the second: a space, 0x20, becomes
      // "%20".
      fixed += hex[c >> 4];
      fixed += hex[c & 15];
    } else {
      fixed += static_cast<char>(c);
    }
  }
  curl::EnsureGlobalInit();
  curl::Url handle(curl_url());
  if (!handle) return fail("out of memory");
  // The handle only tests whether curl can parse the text; the caller gets our own string, not
  // curl's form of it.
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

// An exact comparison, so the name must already be in canonical form, as MakeRequest leaves it. A
// new entry needs that spelling too: "X-Auth-Refreshtoken" has a small t.
bool isCredentialHeader(const std::string& canonicalName) {
  return canonicalName == "X-Auth-Token" || canonicalName == "X-Auth-Refreshtoken" || canonicalName == "X-Api-Key" ||
         canonicalName == "X-Cf-Token";
}

// Group or others have some access to the file.
bool openToOthers(const std::string& path) {
  // Mode 0600 gives false, 0640 gives true. A file that cannot be examined counts as not open.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IRWXG | S_IRWXO)) != 0;
}

}  // namespace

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
  // The lambda below holds this pointer, which keeps the material alive while curl has only the
  // raw address of it.
  std::shared_ptr<const TlsMaterial> tls = client.tls;
  // Connections opened with a client certificate stay with that certificate's material, so a
  // request without one, or with another, does not reuse them.
  std::shared_ptr<ConnectionShare> share = tls ? tls->connections : plainConnections();
  ex.configure = [tls, share](CURL* h) {
    if (tls) {
      // curl calls installTls when it sets up the TLS context. The cast is needed because the
      // option takes a plain void pointer.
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
  // HTTP/2 replies carry no reason text, so the usual phrase for the code fills in: 200 becomes
  // "200 OK". When there is no phrase either, the status is the number alone, with no space after
  // it.
  std::string reason = reply.reason.empty() ? curl::ReasonPhrase(reply.code) : reply.reason;
  r.status = std::to_string(reply.code) + (reason.empty() ? "" : " " + reason);
  r.headers = std::move(reply.headers);
  r.body = std::move(reply.body);
  return r;
}

std::string PrintableText(const std::string& text) { return kestrix::terminal::VisibleBody(text); }

// ---------------------------------------------------------------- client

RequestClient::RequestClient() : logger_(std::make_shared<Logger>("INFO: ")) { Init(); }

RequestClient NewRequestClient() { return RequestClient(); }

// Puts the request, the TLS choice and the recorded results back to their defaults, so nothing
// from the last request leaks into the next. logger_ is left out on purpose of the list: a sink
// set once stays in use.
RequestClient& RequestClient::Init() {
  Url.clear();
  Method.clear();
  // A new map instead of a cleared one: Header is a shared pointer, and another holder of the old
  // map keeps its entries.
  Header = std::make_shared<HeaderMap>();
  Data.reset();
  Client = HttpClient{};
  TlsOption = {{"useTls", "false"}, {"cert", "cert.pem"}, {"key", "key.pem"}};
  Debug = false;
  Errors.clear();
  Response.reset();
  Failure.reset();
  SuccessBody = nullptr;
  keyPairRejected_ = false;
  keyPairMissing_ = false;
  keyPairUnreadable_.clear();
  keyOpen_ = false;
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

// Without a body, Data stays empty and MakeRequest sends the text "null".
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

RequestClient& RequestClient::SetTraceSink(TraceSink sink) {
  logger_->SetSink(std::move(sink));
  return *this;
}

RequestClient& RequestClient::SetHeader(const HeaderMap& header) {
  // A copy: the JSON headers added later must not reach the caller's map.
  Header = std::make_shared<HeaderMap>(header);
  return *this;
}

RequestClient& RequestClient::AppendHeader(const HeaderMap& extra) {
  // A name that is already set takes the new value.
  for (const auto& [name, value] : extra) (*Header)[name] = value;
  return *this;
}

// Writes into the current map, so it has to come after SetHeader, which replaces that map.
RequestClient& RequestClient::SetJson() {
  (*Header)["Accept"] = "application/json";
  (*Header)["Content-Type"] = "application/json";
  return *this;
}

// Loads the certificate pair from the folder. On failure it leaves Client as it was and records
// why: keyPairMissing_ is set in each case, and keyPairUnreadable_ holds the message when a file
// could not be read for a reason other than not existing.
RequestClient& RequestClient::SetTLS(const std::string& certDir) {
  TlsOption["useTls"] = "true";
  TlsOption["cert"] = certDir + "/cert.pem";
  TlsOption["key"] = certDir + "/key.pem";

  std::shared_ptr<const TlsMaterial> material;
  std::string certPem, keyPem, ca;
  kestrix::Error unread = readCertificateFile(TlsOption["cert"], certPem);
  // The key is read only when the certificate was, so the error kept is the first one.
  if (!unread) unread = readCertificateFile(TlsOption["key"], keyPem);
  if (!unread) {
    // A CA file that cannot be read leaves the system's roots alone.
    if (readCertificateFile(certDir + "/ca.pem", ca)) ca.clear();
    material = identityFor(certPem, keyPem, ca);
  } else if (unread.code() != kestrix::Error::Code::NotExist) {
    keyPairUnreadable_ = unread.message();
  }
  // Wipes the key text from this buffer before either return; unlike a plain memset, the compiler
  // does not drop this call.
  if (!keyPem.empty()) OPENSSL_cleanse(keyPem.data(), keyPem.size());
  // Also reached when both files were read but the certificate and key do not belong together.
  if (!material) {
    keyPairMissing_ = true;
    return *this;
  }
  keyOpen_ = openToOthers(TlsOption["key"]);

  // A fresh client drops limits and proxy settings made earlier, so those have to be set after
  // this call.
  Client = HttpClient{};
  Client.tls = std::move(material);
  return *this;
}

// Dev mode identifies the caller by headers, otherwise the client certificate does; the header
// argument is then not used.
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
    req.body = "null";  // every request without data, GET and DELETE included
  }
  // Traced before the URL is checked, so a refused URL still shows in the trace.
  if (Debug) {
    logger_->SetPrefix("[http-req]");
    logger_->Print("HTTP Request Url: " + Url);
    logger_->Print("HTTP Request body: " + req.body);
  }
  auto url = checkUrl(Url);
  if (url.err) return {{}, url.err};
  req.url = url.value;
  for (const auto& [name, value] : *Header) {
    // Different spellings can meet in one canonical name: "x-auth-token" and "X-Auth-Token" become
    // one header, and the later one in the map's order wins.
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
  // One header that curl_support refuses stops the whole request.
  for (const auto& [name, value] : req.headers) {
    if (Error err = curl::CheckHeader(name, value)) return {{}, err};
  }
  return {std::move(req), {}};
}

// Wraps MakeRequest for sending: an error is added to Errors and traced, and the empty result
// tells Do to stop.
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
        // Only the copy made for the trace is masked; the request keeps the real value.
        shown[name].push_back(isCredentialHeader(name) ? kMaskedValue : value);
      }
      logger_->Print("HTTP Request Header: " + renderHeaders(shown));
    }
  }
  if (built.err) return std::nullopt;
  return std::move(built.value);
}

void RequestClient::finish(std::optional<HttpResponse> response, const std::optional<Error>& sendError,
                           std::optional<kestrix::rest::TransportFailure> failure) {
  if (sendError) Errors.push_back(*sendError);
  Failure = std::move(failure);
  if (Debug) {
    logger_->SetPrefix("[http-resp]");
    if (sendError) {
      logger_->Print("Error: " + sendError->message());
    } else if (response) {
      kestrix::rest::Values shown;
      for (const auto& [name, value] : response->headers) {
        // Canonical names gather a header sent in several spellings into one list.
        shown[kestrix::rest::CanonicalHeaderKey(name)].push_back(value);
      }
      logger_->Print("HTTP Response Status: " + response->status + "\n");
      logger_->Print("HTTP Response Header: " + renderHeaders(shown) + "\n");
    }
  }
  // Stored last, because the trace above still reads the response that is moved away here.
  Response = std::move(response);
}

RequestClient& RequestClient::Do() {
  // Clears the last result first: if the request cannot be built, Check must not find an older
  // response.
  Response.reset();
  Failure.reset();
  keyPairRejected_ = false;
  std::optional<BuiltRequest> req = prepare();
  if (!req) return *this;
  // SuccessBody is copied into the transfer, so the client keeps it for another Do.
  auto t = newTransfer(*req, Client, SuccessBody);
  if (t.err) {
    finish(std::nullopt, t.err);
    return *this;
  }
  CURLcode rc = curl_easy_perform(t.value->easy());
  // curl's code for a problem with the local certificate counts as a rejected pair only when this
  // request carried one.
  keyPairRejected_ = rc == CURLE_SSL_CERTPROBLEM && Client.tls;
  auto reply = t.value->Outcome(rc);
  if (reply.err) {
    finish(std::nullopt, reply.err, t.value->failure());
  } else {
    finish(toResponse(std::move(reply.value)), std::nullopt);
  }
  return *this;
}

// Sorts the stored reply by its status code. Without a reply the result is empty apart from the
// outcome, and the reasons stay in Errors.
RequestClient::Checked RequestClient::Check() {
  if (!Response) return {keyPairRejected_ ? Outcome::KeyPairRejected : Outcome::NoResponse, {}};
  // A read error joins the list but does not change the outcome, which follows the status code
  // alone.
  if (Response->readError) Errors.push_back(*Response->readError);
  Outcome outcome = Outcome::Success;
  if (IsUnauthorizedStatus(Response->code)) {
    // Printed whether or not Debug is set, under the prefix the logger last had.
    logger_->Print("Auth Error: " + PrintableText(Response->body) + " \n");
    outcome = Outcome::Unauthorized;
  } else if (!IsSuccessStatus(Response->code)) {
    outcome = Outcome::Failure;
  }
  // The body moves to the caller: a long list is never held twice.
  return {outcome, ParseResult{Response->status, std::move(Response->body), Errors, Response->code}};
}

}  // namespace vc::request
