#include "containers-plugin/kit/service_call.hpp"

#include <algorithm>
#include <atomic>
#include <iostream>

#include "containers-plugin/i18n/i18n.hpp"
#include "kestrix-cli-sdk/kestrix/terminal/color.hpp"
#include "kestrix-cli-sdk/kestrix/terminal/ui.hpp"
#include "kestrix-cli-sdk/kestrix/terminal/visible.hpp"

namespace vc {

std::string baseUrl(const CommandEnv& env) { return env.service.baseUrl(); }

namespace {

request::FailureTexts failureTexts() {
  request::FailureTexts texts;
  texts.network = T("\nError getting response, check your network connection.\n");
  texts.keyPair = T("Error on loading client key pair. Enter \"{{.Command}}\" to initialize it.",
                    {{"Command", kestrix::terminal::CommandColor("kestrix vc init")}});
  texts.loginState =
      T("A problem occurred with your login state. Your session might have expired, or there might be a "
        "different problem. Use \"{{.Command}}\" to log in again.",
        {{"Command", kestrix::terminal::CommandColor("kestrix login")}});
  return texts;
}

std::string percentEncode(std::string_view word) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(word.size());
  for (unsigned char c : word) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    }
  }
  return out;
}

// Once a process: a command of many calls reads the same key each time.
void warnKeyOpen(const std::string& keyPath) {
  static std::atomic<bool> warned{false};
  if (warned.exchange(true)) return;
  const std::string shownPath = kestrix::terminal::VisibleCell(keyPath);
  std::cout << std::flush;
  std::cerr << T("Warning: the client key {{.Path}} can be read by other users; restrict it with: {{.Command}}",
                 {{"Path", shownPath}, {"Command", "chmod 600 " + shownPath}})
            << std::endl;
}

}  // namespace

std::string pathSegment(std::string_view word) {
  // "." and ".." are path steps, not names, once a URL is normalised.
  if (word == ".") return "%2E";
  if (word == "..") return "%2E%2E";
  return percentEncode(word);
}

std::string queryValue(std::string_view word) { return percentEncode(word); }

request::RequestClient newServiceClient(const CommandEnv& env, const ServiceCall& call) {
  const std::string url = baseUrl(env) + call.path;
  request::RequestClient client = request::NewRequestClient();
  client.Texts = failureTexts();
  switch (call.method) {
    case Method::Post:
      client.Post(url, call.body);
      break;
    case Method::Patch:
      client.Patch(url, call.body);
      break;
    case Method::Put:
      client.Put(url);
      break;
    case Method::Delete:
      client.Delete(url);
      break;
    case Method::Get:
      client.Get(url);
      break;
  }
  client.SetDebug(env.debug);
  // The client keeps a copy: what it adds never reaches the env's map.
  request::HeaderMap header = env.header;
  if (call.alwaysTokenHeaders) {
    client.SetHeader(header);
  } else {
    const bool devMode = env.service.developerMode;
    client.PickAuth(devMode, devMode ? std::string() : env.certDir(), header);
    if (client.KeyPairMissing()) env.ui->Failed(client.Texts.keyPair);
    if (client.KeyOpenToOthers()) warnKeyOpen(client.TlsOption["key"]);
  }
  if (call.body) client.SetJson();
  if (!call.extraHeaders.empty()) client.AppendHeader(call.extraHeaders);
  // A line break in a header value (a stored token, mostly) would split the
  // request, so it is never sent; saying so beats a network error.
  if (client.Header) {
    for (const auto& [name, value] : *client.Header) {
      if (value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos) continue;
      env.ui->Failed(
          T("Nothing was sent: the {{.Header}} header holds a line break. If it comes from your stored "
            "login, use \"{{.Command}}\" to log in again.",
            {{"Header", name}, {"Command", kestrix::terminal::CommandColor("kestrix login")}}));
    }
  }
  return client;
}

request::ParseResult callService(const CommandEnv& env, const ServiceCall& call) {
  request::RequestClient client = newServiceClient(env, call);
  client.Do();
  if (client.Response && !client.Response->readError) {
    const long code = client.Response->code;
    const bool accepted = call.anyStatus || std::find(call.acceptedStatuses.begin(), call.acceptedStatuses.end(),
                                                      code) != call.acceptedStatuses.end();
    if (accepted && !request::IsSuccessStatus(code)) {
      return {client.Response->status, std::move(client.Response->body), client.Errors, code};
    }
  }
  return checkedAnswer(env, client);
}

request::ParseResult checkedAnswer(const CommandEnv& env, request::RequestClient& client,
                                   const std::function<void()>& beforeFailure) {
  auto checked = client.Check();
  if (checked.outcome != request::Outcome::Success && beforeFailure) beforeFailure();
  switch (checked.outcome) {
    case request::Outcome::Success:
      return std::move(checked.result);
    case request::Outcome::NoResponse:
      if (client.Failure) failedWithReasons(env, client.Texts.network, {transportReason(*client.Failure)});
      env.ui->Failed(client.Texts.network);
      break;
    case request::Outcome::KeyPairRejected:
      env.ui->Failed(client.Texts.keyPair);
      break;
    case request::Outcome::Unauthorized:
      env.ui->Failed(client.Texts.loginState);
      break;
    case request::Outcome::Failure:
      env.ui->Failed("\n" + request::PrintableText(checked.result.body) + "\n");
      break;
  }
  kestrix::terminal::PanicQuietly();  // Failed never returns; this tells the compiler so
}

PreparedCall::PreparedCall(const CommandEnv& env, const ServiceCall& call)
    : env_(env), client_(newServiceClient(env, call)) {}

request::ParseResult PreparedCall::send() const { return send(nullptr); }

request::ParseResult PreparedCall::send(const std::function<void(std::string_view)>& onBody,
                                        const std::function<void()>& beforeFailure) const {
  request::RequestClient client = client_;
  if (onBody) client.SuccessBody = onBody;
  client.Do();
  return checkedAnswer(env_, client, beforeFailure);
}

std::vector<request::RequestClient> sendSideBySide(const CommandEnv& env, const std::vector<ServiceCall>& calls) {
  std::vector<request::RequestClient> clients;
  clients.reserve(calls.size());
  for (const auto& call : calls) clients.push_back(newServiceClient(env, call));
  return request::DoSideBySide(std::move(clients));
}

std::vector<request::ParseResult> callSideBySide(const CommandEnv& env, const std::vector<ServiceCall>& calls,
                                                 const std::vector<std::size_t>& checkOrder) {
  std::vector<request::RequestClient> done = sendSideBySide(env, calls);
  std::vector<request::ParseResult> results(done.size());
  for (std::size_t i : checkOrder) results[i] = checkedAnswer(env, done[i]);
  return results;
}

EachOutcome callEach(const CommandEnv& env, const std::vector<ServiceCall>& calls,
                     const std::function<void(std::size_t, std::size_t)>& finished) {
  std::vector<request::RequestClient> clients;
  clients.reserve(calls.size());
  for (const auto& call : calls) clients.push_back(newServiceClient(env, call));
  request::FinishedQueue queue;
  request::DoSideBySide(std::move(clients), queue, finished);
  request::MultipleResult result = request::ParseMultiple(queue, calls.size());
  EachOutcome outcome{result.failed, std::move(result.messages), {}};
  // Many names sent to one unreachable host fail for one reason: it is said once.
  for (const auto& failure : result.failures) {
    if (!failure) continue;
    std::string line = transportReason(*failure);
    if (std::find(outcome.reasons.begin(), outcome.reasons.end(), line) == outcome.reasons.end()) {
      outcome.reasons.push_back(std::move(line));
    }
  }
  return outcome;
}

std::string transportReason(const kestrix::rest::TransportFailure& f) {
  using kestrix::rest::FailureKind;
  using kestrix::rest::TlsProblem;
  // One line: a line feed or tab from outside is shown as an escape too.
  auto shown = [](const std::string& text) { return kestrix::terminal::VisibleCell(text); };
  const std::string host = shown(f.target.empty() ? "?" : f.target);
  const std::string proxy = shown(f.proxy);
  switch (f.kind) {
    case FailureKind::Refused:
      if (f.atProxy) {
        return T("Could not connect to the proxy {{.Proxy}}: the connection was refused.", {{"Proxy", proxy}});
      }
      return T("Could not connect to {{.Host}}: the connection was refused.", {{"Host", host}});
    case FailureKind::NameNotFound:
      if (f.atProxy) {
        return T("Could not connect to the proxy {{.Proxy}}: the host name was not found.", {{"Proxy", proxy}});
      }
      return T("Could not connect to {{.Host}}: the host name was not found.", {{"Host", host}});
    case FailureKind::TlsVerify: {
      std::string why;
      switch (f.tls) {
        case TlsProblem::Untrusted:
          why = T("the certificate is not signed by a trusted authority");
          break;
        case TlsProblem::OtherHost:
          why = T("the certificate is issued for another host name");
          break;
        case TlsProblem::Expired:
          why = T("the certificate has expired");
          break;
        case TlsProblem::Other:
          why = shown(f.detail);
          break;
      }
      return T("Could not connect to {{.Host}}: TLS verification failed: {{.Reason}}.",
               {{"Host", host}, {"Reason", why}});
    }
    case FailureKind::TimedOut:
      return T("No answer from {{.Host}}: timed out after {{.Seconds}} s.",
               {{"Host", f.atProxy ? proxy : host}, {"Seconds", std::to_string(f.seconds)}});
    case FailureKind::ProxyRefused:
      return T("The proxy {{.Proxy}} did not open a tunnel to {{.Host}} (HTTP status {{.Status}}).",
               {{"Proxy", proxy}, {"Host", host}, {"Status", std::to_string(f.proxyStatus)}});
    case FailureKind::Other:
      break;
  }
  return T("Could not connect to {{.Host}}: {{.Reason}}", {{"Host", host}, {"Reason", shown(f.detail)}});
}

void failedWithReasons(const CommandEnv& env, const std::string& message, const std::vector<std::string>& reasons) {
  try {
    env.ui->Failed(message);
  } catch (...) {
    // After the failure block, so that a terminal shows the reason under it.
    std::cout << std::flush;
    if (!env.quietReasons)
      for (const auto& line : reasons) std::cerr << line << '\n';
    std::cerr << std::flush;
    throw;
  }
  kestrix::terminal::PanicQuietly();
}

std::string silenceNote(const kestrix::rest::Silence& s) {
  const std::string host = kestrix::terminal::VisibleCell(s.host);
  const std::string seconds = std::to_string(s.seconds);
  if (s.connected)
    return T("Waiting for an answer from {{.Host}} ({{.Seconds}} s)...", {{"Host", host}, {"Seconds", seconds}});
  return T("Waiting to connect to {{.Host}} ({{.Seconds}} s)...", {{"Host", host}, {"Seconds", seconds}});
}

}  // namespace vc
