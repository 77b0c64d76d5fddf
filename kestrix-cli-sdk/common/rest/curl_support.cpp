#include "kestrix-cli-sdk/common/rest/curl_support.hpp"

#include <openssl/x509.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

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
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

}  // namespace kestrix::rest::curl
