/*
 * Turns a request builder's parts into one HTTP message, sends it and sorts the answer into
 * success or error. Client::Do drives this: Request::Build fixes the URL and body, Do fills in
 * missing headers and checks them, and an HTTPClient carries the result. The libcurl client makes
 * a fresh transfer for each Send, so it keeps nothing but its limits between calls. Header names
 * pass through CanonicalHeaderKey before they become map keys, which lets a lookup such as
 * "Accept" work whatever case the caller wrote.
 */
#include "kestrix-cli-sdk/common/rest/rest.hpp"

#include <openssl/rand.h>

#include <cctype>
#include <sstream>

#include "kestrix-cli-sdk/common/rest/curl_support.hpp"
#include "kestrix-cli-sdk/common/json_bounded/json_bounded.hpp"

namespace kestrix::rest {

namespace {

bool isTokenChar(unsigned char c) {
  if (std::isalnum(c)) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

// Works byte by byte: '/' is 0x2F, so c >> 4 picks '2' and c & 15 picks 'F', giving "%2F". The
// bytes are unsigned because a negative char would index hex out of range.
std::string escape(const std::string& text, bool spaceAsPlus) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ' && spaceAsPlus) {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Query text to values; pairs that do not decode are dropped.
bool unescapeQuery(const std::string& in, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '+') {
      out += ' ';
    } else if (in[i] == '%') {
      // In "%2" i + 2 equals the size, so the text is refused before in[i + 2] is read. On failure
      // out keeps what was decoded so far, and the caller must ignore it.
      if (i + 2 >= in.size() || hexValue(in[i + 1]) < 0 || hexValue(in[i + 2]) < 0) return false;
      out += static_cast<char>(hexValue(in[i + 1]) * 16 + hexValue(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return true;
}

// Adds to into, so a repeated name keeps its values in order. "a=1&b&&c=%zz" yields a with "1" and
// b with an empty value; the empty pair is skipped, and c is dropped because %zz does not decode.
void parseQuery(const std::string& query, Values& into) {
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t amp = query.find_first_of("&", start);
    std::string pair = query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
    if (!pair.empty()) {
      std::size_t eq = pair.find('=');
      std::string k, v;
      if (unescapeQuery(pair.substr(0, eq), k) &&
          unescapeQuery(eq == std::string::npos ? "" : pair.substr(eq + 1), v)) {
        into[k].push_back(v);
      }
    }
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
}

// Thirty bytes become 60 hex digits, within the 70 characters a multipart boundary may have, and
// hex digits need no quoting in the header.
std::string randomBoundary() {
  unsigned char bytes[30];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    for (std::size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(std::rand());
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

// A quote in a field or file name would end the quoted parameter early, so a"b goes out as a\"b; a
// backslash is doubled, or it would escape the character after it.
std::string quoteEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

// An empty source sets the fail bit on buf, not on in, so an empty file reads as empty text and
// counts as success.
bool readAll(std::istream& in, std::string& out) {
  std::ostringstream buf;
  buf << in.rdbuf();
  out = buf.str();
  return !in.bad();
}

// A name with an empty value list counts as absent, so Client::Do still fills in a default for it.
bool has(const Values& header, const std::string& name) {
  auto it = header.find(name);
  return it != header.end() && !it->second.empty();
}

// ---------------------------------------------------------- default client

class CurlHTTPClient : public HTTPClient {
 public:
  explicit CurlHTTPClient(std::optional<Limits> limits) : limits_(limits) {}

  Result<HTTPResponse> Send(const HTTPRequest& request) override {
    curl::Exchange exchange;
    exchange.method = request.method;
    exchange.url = request.url;
    exchange.body = request.body;
    for (const auto& [name, values] : request.header) {
      for (const auto& v : values) exchange.headers.emplace_back(name, v);
    }
    // With no limits given, DefaultLimits is asked on each Send, so a later SetDefaultLimits also
    // reaches the shared default client.
    auto transfer = curl::Transfer::New(std::move(exchange), limits_ ? *limits_ : DefaultLimits());
    if (transfer.err) return {{}, transfer.err};
    Result<curl::Reply> reply = transfer.value->Perform();
    if (reply.err) return {{}, reply.err};
    HTTPResponse response;
    response.statusCode = static_cast<int>(reply.value.code);
    for (auto& [name, value] : reply.value.headers)
      response.header[CanonicalHeaderKey(name)].push_back(std::move(value));
    response.body = std::move(reply.value.body);
    return {std::move(response), {}};
  }

 private:
  std::optional<Limits> limits_;
};

}  // namespace

std::string CanonicalHeaderKey(const std::string& name) {
  for (unsigned char c : name) {
    if (!isTokenChar(c)) return name;
  }
  std::string out = name;
  // True at the start and again after each '-', while other letters are lowered: "x-request-ID"
  // becomes "X-Request-Id".
  bool upper = true;
  for (char& c : out) {
    c = upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
              : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    upper = c == '-';
  }
  return out;
}

std::string QueryEscape(const std::string& text) { return escape(text, true); }

std::string EncodeForm(const Values& values) {
  std::string out;
  for (const auto& [name, list] : values) {
    for (const auto& v : list) {
      if (!out.empty()) out += '&';
      out += QueryEscape(name) + "=" + QueryEscape(v);
    }
  }
  return out;
}

std::shared_ptr<HTTPClient> DefaultHTTPClient() {
  static const std::shared_ptr<HTTPClient> client = std::make_shared<CurlHTTPClient>(std::nullopt);
  return client;
}

std::shared_ptr<HTTPClient> NewHTTPClient(const Limits& limits) { return std::make_shared<CurlHTTPClient>(limits); }

// ---------------------------------------------------------------- Request

Request::Request(std::string method, std::string rawUrl) : method_(std::move(method)), rawUrl_(std::move(rawUrl)) {}

Request& Request::Method(std::string method) {
  method_ = std::move(method);
  return *this;
}

Request& Request::Add(const std::string& name, const std::string& value) {
  header_[CanonicalHeaderKey(name)].push_back(value);
  return *this;
}

Request& Request::Set(const std::string& name, const std::string& value) {
  header_[CanonicalHeaderKey(name)] = {value};
  return *this;
}

Request& Request::Query(const std::string& name, const std::string& value) {
  queryParams_[name].push_back(value);
  return *this;
}

Request& Request::Field(const std::string& name, const std::string& value) {
  formParams_[name].push_back(value);
  return *this;
}

Request& Request::File(const std::string& fieldName, rest::File file) {
  files_[fieldName].push_back(std::move(file));
  return *this;
}

Request& Request::Body(BodyValue body) {
  body_ = std::move(body);
  return *this;
}

Request& Request::Boundary(std::string boundary) {
  boundary_ = std::move(boundary);
  return *this;
}

// Leaves the builder's fields alone but reads streams to their end, so a file or reader gives its
// content to the first Build only. One body source is used, in this order: files (with form fields
// as further parts), form fields alone, then body_; a lower one is ignored without an error.
Result<HTTPRequest> Request::Build() const {
  HTTPRequest out;
  out.method = method_;
  out.header = header_;
  out.url = rawUrl_;

  // Without added parameters rawUrl_ goes out exactly as written; only a merge decodes, sorts and
  // encodes the query again.
  if (!rawUrl_.empty() && !queryParams_.empty()) {
    curl::EnsureGlobalInit();
    curl::Url check(curl_url());
    CURLUcode rc = curl_url_set(check.get(), CURLUPART_URL, rawUrl_.c_str(), 0);
    if (rc != CURLUE_OK) return {{}, Error("parse \"" + rawUrl_ + "\": " + curl_url_strerror(rc))};
    std::string base = rawUrl_, fragment, query;
    if (std::size_t hash = base.find('#'); hash != std::string::npos) {
      fragment = base.substr(hash);
      base.erase(hash);
    }
    if (std::size_t q = base.find('?'); q != std::string::npos) {
      query = base.substr(q + 1);
      base.erase(q);
    }
    Values merged;
    parseQuery(query, merged);
    for (const auto& [name, list] : queryParams_) {
      for (const auto& v : list) merged[name].push_back(v);
    }
    out.url = base + "?" + EncodeForm(merged) + fragment;
  }

  if (!files_.empty()) {
    std::string boundary = boundary_.empty() ? randomBoundary() : boundary_;
    std::string body;
    // The line break before a later delimiter ends the previous part and is not part of its
    // content; the first delimiter has nothing before it to end.
    auto startPart = [&] { body += (body.empty() ? "--" : "\r\n--") + boundary + "\r\n"; };
    for (const auto& [field, list] : files_) {
      for (const auto& f : list) {
        startPart();
        body += "Content-Disposition: form-data; name=\"" + quoteEscape(field) + "\"; filename=\"" +
                quoteEscape(f.Name) + "\"\r\n";
        body += "Content-Type: " + (f.Type.empty() ? std::string("application/octet-stream") : f.Type) + "\r\n\r\n";
        std::string content;
        if (f.Content && !readAll(*f.Content, content)) return {{}, Error("Error reading file " + f.Name)};
        body += content;
      }
    }
    for (const auto& [name, list] : formParams_) {
      for (const auto& v : list) {
        startPart();
        body += "Content-Disposition: form-data; name=\"" + quoteEscape(name) + "\"\r\n\r\n" + v;
      }
    }
    body += (body.empty() ? "--" : "\r\n--") + boundary + "--\r\n";
    // Replaces a Content-Type the caller set, since the receiver can split the body only with this
    // boundary.
    out.header["Content-Type"] = {"multipart/form-data; boundary=" + boundary};
    out.body = std::move(body);
  } else if (!formParams_.empty()) {
    out.header["Content-Type"] = {"application/x-www-form-urlencoded"};
    out.body = EncodeForm(formParams_);
  } else if (std::holds_alternative<std::monostate>(body_)) {
    // no body
  } else if (const auto* bytes = std::get_if<Bytes>(&body_)) {
    out.body = bytes->data;
  } else if (const auto* reader = std::get_if<std::shared_ptr<std::istream>>(&body_)) {
    std::string content;
    if (*reader && !readAll(**reader, content)) return {{}, Error("Error reading request body")};
    out.body = std::move(content);
  } else {
    try {
      // dump throws when a string is not valid UTF-8; the catch turns that into an Error like the
      // other failures here.
      out.body = std::get<nlohmann::json>(body_).dump();
    } catch (const nlohmann::json::exception& e) {
      return {{}, Error(std::string("Invalid JSON request: ") + e.what())};
    }
  }
  return {std::move(out), {}};
}

// ----------------------------------------------------------------- Client

std::string ErrorResponse::Text() const {
  return "Error response from server. Status code: " + std::to_string(StatusCode) + "; message: " + Message;
}

// Once an answer has come, result.response stays set, even beside an error. When errorTarget takes
// a non-2xx body, err stays empty, so a caller must look at response->statusCode to tell that case
// from success.
DoResult Client::Do(const Request& request, Target* success, Target* errorTarget) const {
  DoResult result;
  Result<HTTPRequest> built = request.Build();
  if (built.err) {
    result.err = built.err;
    return result;
  }
  HTTPRequest& req = built.value;
  // The order of these steps is the precedence: the request's own headers, then DefaultHeader,
  // then the two JSON defaults.
  for (const auto& [name, values] : DefaultHeader) {
    std::string canonical = CanonicalHeaderKey(name);
    if (!has(req.header, canonical)) req.header[canonical] = values;
  }
  if (!has(req.header, "Accept")) req.header["Accept"] = {"application/json"};
  if (!has(req.header, "Content-Type")) req.header["Content-Type"] = {"application/json"};
  // Checked after the defaults are merged, so that they are covered too, and before Send,
  // whichever HTTPClient is plugged in.
  for (const auto& [name, values] : req.header) {
    for (const auto& v : values) {
      if (Error err = curl::CheckHeader(name, v)) {
        result.err = err;
        return result;
      }
    }
  }

  std::shared_ptr<kestrix::rest::HTTPClient> http = HTTPClient ? HTTPClient : DefaultHTTPClient();
  Result<HTTPResponse> sent = http->Send(req);
  if (sent.err) {
    result.err = sent.err;
    return result;
  }
  result.response = std::move(sent.value);
  const HTTPResponse& response = *result.response;

  if (!IsSuccessStatus(response.statusCode)) {
    if (response.readError) {
      result.err = Error("Error reading response: " + response.readError->message());
      return result;
    }
    if (!response.body.empty() && errorTarget != nullptr) {
      bool taken = false;
      if (errorTarget->writer != nullptr) {
        *errorTarget->writer << response.body;
        taken = static_cast<bool>(*errorTarget->writer);
      } else if (errorTarget->decode) {
        nlohmann::json parsed = json_bounded::Parse(response.body);
        // Taken means the JSON parsed and decode returned no error; otherwise the raw body becomes
        // the message of the ErrorResponse below.
        taken = !parsed.is_discarded() && !errorTarget->decode(parsed);
      }
      if (taken) return result;
    }
    ErrorResponse er{response.statusCode, response.body};
    result.err = Error(er.Text());
    result.errorResponse = er;
    return result;
  }

  if (success == nullptr) return result;
  if (response.readError) {
    result.err = *response.readError;
    return result;
  }
  if (success->writer != nullptr) {
    *success->writer << response.body;
    if (!*success->writer) result.err = Error("Error writing response body");
    return result;
  }
  if (!success->decode) return result;
  // A decode target demands a body, so a call answered by 204 should be given no success target.
  if (response.body.empty()) {
    result.err = Error("empty response body");
    return result;
  }
  nlohmann::json parsed = json_bounded::Parse(response.body);
  if (parsed.is_discarded()) {
    result.err = Error("invalid JSON in response body");
    return result;
  }
  result.err = success->decode(parsed);
  return result;
}

}  // namespace kestrix::rest
