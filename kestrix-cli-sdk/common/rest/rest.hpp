#pragma once
// A small REST client: a request builder (query, form, multipart or JSON
// body) and a client that sends it and decodes a JSON success or error body.
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "kestrix-cli-sdk/common/error/error.hpp"
#include "kestrix-cli-sdk/common/rest/limits.hpp"

namespace kestrix::rest {

// Name -> values; header names are kept in canonical form.
using Values = std::map<std::string, std::vector<std::string>>;

// "content-type" -> "Content-Type"; a name with characters that are not
// allowed in a header name comes back unchanged.
std::string CanonicalHeaderKey(const std::string& name);

// application/x-www-form-urlencoded, names ascending.
std::string EncodeForm(const Values& values);
std::string QueryEscape(const std::string& text);

struct HTTPRequest {
  std::string method;
  std::string url;
  Values header;
  std::optional<std::string> body;
};

struct HTTPResponse {
  int statusCode = 0;
  Values header;
  std::string body;
  std::optional<Error> readError;  // kept for callers; the curl client reports a cut body as a transport error
};

class HTTPClient {
 public:
  virtual ~HTTPClient() = default;
  // A transport failure is an error; any status is a response.
  virtual Result<HTTPResponse> Send(const HTTPRequest& request) = 0;
};

// libcurl, system roots, proxy from the environment, the process's Limits
// (no overall time limit on a transfer that keeps moving). A response is
// only ever a complete one: a body cut short is a transport error.
std::shared_ptr<HTTPClient> DefaultHTTPClient();
// The same with limits of its own.
std::shared_ptr<HTTPClient> NewHTTPClient(const Limits& limits);

struct File {
  std::string Name;
  std::shared_ptr<std::istream> Content;
  std::string Type;  // empty: application/octet-stream
};

// Bytes or text are sent unchanged; a reader is read whole; JSON is encoded.
struct Bytes {
  std::string data;
};
using BodyValue = std::variant<std::monostate, Bytes, std::shared_ptr<std::istream>, nlohmann::json>;

class Request {
 public:
  Request(std::string method, std::string rawUrl);

  Request& Method(std::string method);
  Request& Add(const std::string& name, const std::string& value);
  Request& Set(const std::string& name, const std::string& value);
  Request& Query(const std::string& name, const std::string& value);
  Request& Field(const std::string& name, const std::string& value);
  Request& File(const std::string& fieldName, rest::File file);
  Request& Body(BodyValue body);

  // Multipart parts are separated by this boundary (tests pin it).
  Request& Boundary(std::string boundary);

  Result<HTTPRequest> Build() const;

 private:
  std::string method_;
  std::string rawUrl_;
  Values header_;
  Values queryParams_;
  Values formParams_;
  std::map<std::string, std::vector<rest::File>> files_;
  BodyValue body_;
  std::string boundary_;
};

// Where a response body goes: copied to a writer, or decoded as JSON.
struct Target {
  std::ostream* writer = nullptr;
  // Fills a record from the parsed JSON; an error means it does not fit.
  std::function<Error(const nlohmann::json&)> decode;
};

// Non-2xx answer that no error target took.
struct ErrorResponse {
  int StatusCode = 0;
  std::string Message;
  std::string Text() const;  // "Error response from server. Status code: %v; message: %v"
};

struct DoResult {
  std::optional<HTTPResponse> response;
  Error err;  // set together with errorResponse too
  std::optional<ErrorResponse> errorResponse;
};

class Client {
 public:
  std::shared_ptr<kestrix::rest::HTTPClient> HTTPClient;  // none: DefaultHTTPClient()
  Values DefaultHeader;

  DoResult Do(const Request& request, Target* success, Target* errorTarget) const;
};

}  // namespace kestrix::rest
