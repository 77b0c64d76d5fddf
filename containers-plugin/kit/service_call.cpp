/*
 * Turns a ServiceCall into a complete request, sends it through env.remote, and either returns the
 * answer or ends the command with a message. newServiceClient makes the checks that can refuse a
 * call before anything goes out; checkedAnswer sorts what came back into no answer, success, 401
 * and any other status. The single, prepared and side-by-side senders share the first step and
 * differ in when and by whom the answer is judged. callEach does its own judging, because it
 * collects messages instead of stopping at the first failure. Control flow leans on env.ui->Failed
 * leaving by an exception.
 */
#include "containers-plugin/kit/service_call.hpp"

#include <algorithm>
#include <atomic>
#include <iostream>

#include "containers-plugin/i18n/i18n.hpp"
#include "kestrix-cli-sdk/common/utf8/utf8.hpp"
#include "kestrix-cli-sdk/common/rest/limits.hpp"
#include "kestrix-cli-sdk/kestrix/terminal/color.hpp"
#include "kestrix-cli-sdk/kestrix/terminal/ui.hpp"
#include "kestrix-cli-sdk/kestrix/terminal/visible.hpp"

namespace vc {

std::string baseUrl(const CommandEnv& env) { return env.service.baseUrl(); }

namespace {

// The messages a failed call is reported with, in the user's language.
struct FailureTexts {
  std::string network;
  std::string keyPair;
  std::string loginState;
};

// Builds all three texts although one failure uses one of them; callEach therefore asks once and
// reuses them for its whole batch.
FailureTexts failureTexts() {
  FailureTexts texts;
  texts.network = T("\nError getting response, check your network connection.\n");
  texts.keyPair = T("Error on loading client key pair. Enter \"{{.Command}}\" to initialize it.",
                    {{"Command", kestrix::terminal::CommandColor("kestrix vc init")}});
  texts.loginState =
      T("A problem occurred with your login state. Your session might have expired, or there might be a "
        "different problem. Use \"{{.Command}}\" to log in again.",
        {{"Command", kestrix::terminal::CommandColor("kestrix login")}});
  return texts;
}

// Get leaves the switch for the return at the end, so a value outside the enum also yields "GET"
// instead of running off the function.
const char* methodName(Method method) {
  switch (method) {
    case Method::Post:
      return "POST";
    case Method::Patch:
      return "PATCH";
    case Method::Put:
      return "PUT";
    case Method::Delete:
      return "DELETE";
    case Method::Get:
      break;
  }
  return "GET";
}

// The "Auth Error:" line of a 401, on the trace's way out; its prefix is the
// one the request's own trace lines left.
void traceAuthError(const CommandEnv& env, const std::string& body) {
  // The debug flag only picks the prefix here; the line is made either way. With a trace sink set
  // it goes there alone, otherwise to standard output, flushed so that it stands before the
  // failure message that follows.
  const std::string line =
      traceLine(env.debug ? "[http-resp]" : "INFO: ", "Auth Error: " + kestrix::terminal::VisibleBody(body) + " \n");
  if (env.trace) {
    env.trace(line);
    return;
  }
  std::cout << kestrix::terminal::ForStdout(line) << std::flush;
}

std::string percentEncode(std::string_view word) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(word.size());
  // The bytes must be unsigned: as a negative char, 0xC3 would index outside kHex after the shift.
  // As it is, 0xC3 >> 4 is 12 and 0xC3 & 0xf is 3, which gives "%C3".
  for (unsigned char c : word) {
    // Spelled out as ranges, so the result does not depend on the locale as isalnum would.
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
  // exchange reads and sets the flag in one step, so of several threads arriving together just one
  // sees false and prints.
  if (warned.exchange(true)) return;
  const std::string shownPath = kestrix::terminal::Shown(keyPath);
  // Standard output is flushed first, so that on a terminal the warning comes after what was
  // printed before it.
  std::cout << std::flush;
  std::cerr << T("Warning: the client key {{.Path}} can be read by other users; restrict it with: {{.Command}}",
                 {{"Path", shownPath}, {"Command", "chmod 600 " + shownPath}})
            << std::endl;
}

}  // namespace

// percentEncode leaves dots as they are, so these two words need their own encoding. A word such
// as "..." is no path step and passes through unchanged.
std::string pathSegment(std::string_view word) {
  // "." and ".." are path steps, not names, once a URL is normalised.
  if (word == ".") return "%2E";
  if (word == "..") return "%2E%2E";
  return percentEncode(word);
}

std::string queryValue(std::string_view word) { return percentEncode(word); }

namespace {

// A text of the body that is no UTF-8 could only be sent as an empty body,
// which a service may take as a request with nothing in it.
bool allTextIsUtf8(const nlohmann::ordered_json& value) {
  // Walks the whole tree, object keys included, and stops at the first bad text. Numbers, booleans
  // and null hold no text and count as valid, as do empty objects and arrays.
  if (value.is_string()) return kestrix::utf8::IsValid(value.get_ref<const std::string&>());
  if (value.is_object()) {
    for (const auto& [key, member] : value.items())
      if (!kestrix::utf8::IsValid(key) || !allTextIsUtf8(member)) return false;
  }
  if (value.is_array()) {
    for (const auto& element : value)
      if (!allTextIsUtf8(element)) return false;
  }
  return true;
}

// Ends the command before anything is sent, naming the first typed word that
// is no UTF-8 (the body's texts come from the words).
void refuseBodyThatIsNoUtf8(const CommandEnv& env, const nlohmann::ordered_json& body) {
  if (allTextIsUtf8(body)) return;
  // Counted from 1 for the message, so 0 can mean that no typed word is at fault: a bad word at
  // index 2 is reported as word 3.
  std::size_t number = 0;
  for (std::size_t i = 0; i < env.typed.size(); ++i) {
    if (!kestrix::utf8::IsValid(env.typed[i])) {
      number = i + 1;
      break;
    }
  }
  // The bad text did not come straight from a typed word, so there is no number to give. Failed
  // does not return, so the message below is reached only with a real number.
  if (number == 0) env.ui->Failed(T("The request could not be written as UTF-8 text, so nothing was sent."));
  env.ui->Failed(T("Word {{.Number}} of the command line is not UTF-8 text. Correct it and try again.",
                   {{"Number", std::to_string(number)}}));
}

}  // namespace

// Sends nothing itself, but may end the command. The body is checked first, then the
// authentication is chosen, then the headers are completed; the line break check has to stay last,
// so that it sees each header that will go out.
ServiceRequest newServiceClient(const CommandEnv& env, const ServiceCall& call) {
  ServiceRequest request;
  request.method = methodName(call.method);
  request.url = baseUrl(env) + call.path;
  if (call.method == Method::Post || call.method == Method::Patch) request.body = call.body;
  if (request.body) refuseBodyThatIsNoUtf8(env, *request.body);
  request.trace = env.debug;
  request.waitsLong = call.waitsLong;
  // A copy: what is added here never reaches the env's map.
  HeaderMap header;
  // Either the env's headers or the certificate directory, never both: in the certificate branch
  // the map starts empty, so the env's token headers do not travel along.
  if (call.alwaysTokenHeaders || env.service.developerMode) {
    header = env.header;
  } else {
    request.certDir = env.certDir();
    const KeyPairFacts key = env.remote->keyPair(request.certDir);
    // Must come before the plain test below: a key that exists but cannot be read also counts as
    // missing, and only here is the reason told. failedWithReasons does not return.
    if (key.missing && !key.unreadable.empty()) {
      failedWithReasons(env, failureTexts().keyPair,
                        {T("Could not read the client certificate: {{.Reason}}",
                           {{"Reason", kestrix::terminal::Shown(key.unreadable)}})});
    }
    if (key.missing) env.ui->Failed(failureTexts().keyPair);
    // Only a warning; the call goes on with this key.
    if (key.openToOthers) warnKeyOpen(key.keyPath);
  }
  if (call.body) {
    header["Accept"] = "application/json";
    header["Content-Type"] = "application/json";
  }
  // Set by name after the JSON headers, so an extra "Accept" replaces the one above.
  for (const auto& [name, value] : call.extraHeaders) header[name] = value;
  // A line break in a header value (a stored token, mostly) would split the
  // request, so it is never sent; saying so beats a network error.
  for (const auto& [name, value] : header) {
    // The length 3 is needed: built from the literal alone, the view would end at the NUL, and a
    // NUL in a value would go unnoticed.
    if (value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos) continue;
    env.ui->Failed(
        T("Nothing was sent: the {{.Header}} header holds a line break. If it comes from your stored "
          "login, use \"{{.Command}}\" to log in again.",
          {{"Header", name}, {"Command", kestrix::terminal::CommandColor("kestrix login")}}));
  }
  request.headers = std::move(header);
  return request;
}

ServiceResult callService(const CommandEnv& env, const ServiceCall& call) {
  ServiceAnswer answer = env.remote->call(newServiceClient(env, call));
  if (answer.answered && !answer.readError) {
    const long code = answer.code;
    const bool accepted = call.anyStatus || std::find(call.acceptedStatuses.begin(), call.acceptedStatuses.end(),
                                                      code) != call.acceptedStatuses.end();
    // Only accepted statuses outside the success range return here. With acceptedStatuses {404}, a
    // 404 comes back with its body, a 200 takes the usual way through checkedAnswer, and a 500
    // ends the command there. An answer with a read error skips this shortcut even when its status
    // is accepted.
    if (accepted && !kestrix::rest::IsSuccessStatus(code)) {
      return {answer.status, std::move(answer.body), answer.errors, code};
    }
  }
  return checkedAnswer(env, answer);
}

// Takes the answer by non-const reference because a success moves its body out; the caller must
// not read answer.body afterwards, nor judge the same answer twice.
ServiceResult checkedAnswer(const CommandEnv& env, ServiceAnswer& answer, const std::function<void()>& beforeFailure) {
  if (!answer.answered) {
    if (beforeFailure) beforeFailure();
    const FailureTexts texts = failureTexts();
    // Tested before the transport failure, so a rejected key pair is reported with the advice to
    // initialize it and without a reason line.
    if (answer.keyPairRejected) env.ui->Failed(texts.keyPair);
    if (answer.failure) failedWithReasons(env, texts.network, {transportReason(*answer.failure)});
    env.ui->Failed(texts.network);
  }
  std::vector<kestrix::Error> errors = answer.errors;
  // A read error does not turn a success status into a failure: a 200 whose body broke off is
  // still returned, with the read error last in errors, so callers that need the whole body must
  // look there.
  if (answer.readError) errors.push_back(*answer.readError);
  const long code = answer.code;
  if (kestrix::rest::IsSuccessStatus(code)) {
    // The body moves to the caller: a long list is never held twice.
    return {answer.status, std::move(answer.body), std::move(errors), code};
  }
  // The body of a 401 goes to the trace line alone; the user gets the login advice instead. For
  // the other failure statuses below, the body itself is the message.
  if (kestrix::rest::IsUnauthorizedStatus(code)) {
    traceAuthError(env, answer.body);
    if (beforeFailure) beforeFailure();
    env.ui->Failed(failureTexts().loginState);
  }
  if (beforeFailure) beforeFailure();
  env.ui->Failed("\n" + kestrix::terminal::VisibleBody(answer.body) + "\n");
  kestrix::terminal::PanicQuietly();  // Failed never returns; this tells the compiler so
}

// Keeps a reference to env, which must outlive this object. The request is fixed here, so later
// changes to the env's headers or to the key pair facts are not picked up by a send, and a missing
// key pair ends the command already at construction.
PreparedCall::PreparedCall(const CommandEnv& env, const ServiceCall& call)
    : env_(env), request_(newServiceClient(env, call)) {}

ServiceResult PreparedCall::send() const { return send(nullptr); }

ServiceResult PreparedCall::send(const std::function<void(std::string_view)>& onBody,
                                 const std::function<void()>& beforeFailure) const {
  ServiceAnswer answer = env_.remote->call(request_, onBody);
  return checkedAnswer(env_, answer, beforeFailure);
}

ServiceAnswer PreparedCall::sendWithin(std::chrono::milliseconds timeLimit) const {
  // The limit is set on a copy, so it does not stick to request_ and cut later sends.
  ServiceRequest request = request_;
  request.timeLimit = timeLimit;
  return env_.remote->call(request);
}

ServiceAnswer PreparedCall::answer(const std::function<void(std::string_view)>& onBody) const {
  return env_.remote->call(request_, onBody);
}

std::vector<ServiceAnswer> sendSideBySide(const CommandEnv& env, const std::vector<ServiceCall>& calls,
                                          const std::vector<BodyPieces>& bodies) {
  std::vector<ServiceRequest> requests;
  requests.reserve(calls.size());
  // Every request is built before the first is sent, so a call refused by newServiceClient ends
  // the command with none of the batch sent.
  for (const auto& call : calls) requests.push_back(newServiceClient(env, call));
  return env.remote->callSideBySide(requests, {}, bodies);
}

std::vector<ServiceResult> callSideBySide(const CommandEnv& env, const std::vector<ServiceCall>& calls,
                                          const std::vector<std::size_t>& checkOrder) {
  std::vector<ServiceAnswer> done = sendSideBySide(env, calls);
  // Filled by index, so the results keep the order of calls whatever the order of checking. Each
  // index must be below the number of calls and appear once, since checking moves the body out. An
  // index left out is never judged: with three calls and checkOrder {2, 0}, results[1] stays empty
  // with code 0.
  std::vector<ServiceResult> results(done.size());
  for (std::size_t i : checkOrder) results[i] = checkedAnswer(env, done[i]);
  return results;
}

EachOutcome callEach(const CommandEnv& env, const std::vector<ServiceCall>& calls,
                     const std::function<void(std::size_t, std::size_t)>& finished) {
  std::vector<ServiceRequest> requests;
  requests.reserve(calls.size());
  for (const auto& call : calls) requests.push_back(newServiceClient(env, call));
  std::size_t done = 0;
  const std::size_t total = requests.size();
  // The index of the finished call is ignored and a running count passed on: for three calls the
  // caller sees 1, 2, 3 of 3, whichever ends first. The lambda holds references to locals, which
  // is fine while the call runs.
  const std::vector<ServiceAnswer> answers = env.remote->callSideBySide(requests, [&](std::size_t) {
    if (finished) finished(++done, total);
  });
  const FailureTexts texts = failureTexts();
  EachOutcome outcome;
  // One slot for each answer, so messages[i] belongs to calls[i].
  outcome.messages.assign(answers.size(), "");
  for (std::size_t i = 0; i < answers.size(); ++i) {
    const ServiceAnswer& answer = answers[i];
    std::string& message = outcome.messages[i];
    if (!answer.answered) {
      outcome.failed = true;
      if (answer.keyPairRejected) {
        message = texts.keyPair;
        continue;
      }
      message = texts.network;
      // Many names sent to one unreachable host fail for one reason: it is said once.
      if (!answer.failure) continue;
      std::string line = transportReason(*answer.failure);
      // Compared as finished text: five calls refused by one host leave five messages but a single
      // reason, while refusals by two hosts leave two.
      if (std::find(outcome.reasons.begin(), outcome.reasons.end(), line) == outcome.reasons.end()) {
        outcome.reasons.push_back(std::move(line));
      }
      continue;
    }
    if (answer.readError) {
      message = answer.readError->message();
      outcome.failed = true;
    }
    if (kestrix::rest::IsSuccessStatus(answer.code)) {
      message.clear();
    } else if (kestrix::rest::IsUnauthorizedStatus(answer.code)) {
      message = texts.loginState;
      outcome.failed = true;
    } else {
      message = "\n" + kestrix::terminal::VisibleBody(answer.body) + "\n";
      outcome.failed = true;
    }
  }
  return outcome;
}

std::string transportReason(const kestrix::rest::TransportFailure& f) {
  using kestrix::rest::FailureKind;
  using kestrix::rest::TlsProblem;
  // One line: a line feed or tab from outside is shown as an escape too.
  auto shown = [](const std::string& text) { return kestrix::terminal::Shown(text); };
  // The texts that come from outside are escaped before they enter a message; an address that is
  // not known shows as "?".
  const std::string host = shown(f.target.empty() ? "?" : f.target);
  const std::string proxy = shown(f.proxy);
  // Each kind with a wording of its own returns from inside the switch; Other leaves it for the
  // general sentences at the end.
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
        // No wording of our own for this one, so the library's detail is shown, escaped.
        case TlsProblem::Other:
          why = shown(f.detail);
          break;
      }
      return T("Could not connect to {{.Host}}: TLS verification failed: {{.Reason}}.",
               {{"Host", host}, {"Reason", why}});
    }
    case FailureKind::TimedOut:
      // Silence after the answer began is told apart from no answer at all. In the second case the
      // proxy is named if it was the silent side, so the user looks in the right place.
      if (f.answered) {
        return T("{{.Host}} answered, but then sent nothing for {{.Seconds}} s.",
                 {{"Host", host}, {"Seconds", std::to_string(f.seconds)}});
      }
      return T("No answer from {{.Host}}: timed out after {{.Seconds}} s.",
               {{"Host", f.atProxy ? proxy : host}, {"Seconds", std::to_string(f.seconds)}});
    case FailureKind::ProxyRefused:
      return T("The proxy {{.Proxy}} did not open a tunnel to {{.Host}} (HTTP status {{.Status}}).",
               {{"Proxy", proxy}, {"Host", host}, {"Status", std::to_string(f.proxyStatus)}});
    // Past this point the connection was made and the service answered:
    // the reason must not read as a failure to connect.
    case FailureKind::Cut:
      return T("{{.Host}} answered, but the connection closed before the whole answer had arrived.", {{"Host", host}});
    case FailureKind::TooLarge:
      return T("{{.Host}} answered, but the body of its answer is larger than {{.Bytes}} bytes.",
               {{"Host", host}, {"Bytes", std::to_string(f.bytes)}});
    case FailureKind::TooSlow: {
      // Whole seconds are shown as seconds, anything else in milliseconds, because the division
      // would drop the rest: 30000 gives "30 s", 1500 gives "1500 ms" and not "1 s".
      const std::string window =
          f.windowMs % 1000 == 0 ? std::to_string(f.windowMs / 1000) + " s" : std::to_string(f.windowMs) + " ms";
      return T("{{.Host}} answered, but sent less than {{.Bytes}} bytes a second over {{.Window}}.",
               {{"Host", host}, {"Bytes", std::to_string(f.bytes)}, {"Window", window}});
    }
    case FailureKind::NotHttp:
      return T("{{.Host}} answered, but its answer is not valid HTTP.", {{"Host", host}});
    case FailureKind::Other:
      break;
  }
  // Tested from the furthest stage back: once an answer has begun, the text must not speak of a
  // missing answer or a failed connection, even if connected is set too.
  if (f.answered) {
    return T("{{.Host}} answered, but the answer broke off: {{.Reason}}",
             {{"Host", host}, {"Reason", shown(f.detail)}});
  }
  if (f.connected) return T("No answer from {{.Host}}: {{.Reason}}", {{"Host", host}, {"Reason", shown(f.detail)}});
  return T("Could not connect to {{.Host}}: {{.Reason}}", {{"Host", host}, {"Reason", shown(f.detail)}});
}

void failedWithReasons(const CommandEnv& env, const std::string& message, const std::vector<std::string>& reasons) {
  // Failed writes the message and leaves by an exception, so the catch block is the normal way on.
  // It adds the reasons and rethrows the same exception, which keeps the way the command ends
  // unchanged. With quietReasons the reasons are dropped, but the message has still been written.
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
  // Not reached while Failed throws; it keeps the promise of [[noreturn]], since returning from
  // such a function is undefined.
  kestrix::terminal::PanicQuietly();
}

std::string silenceNote(const kestrix::rest::Silence& s) {
  const std::string host = kestrix::terminal::Shown(s.host);
  const std::string seconds = std::to_string(s.seconds);
  // unbounded counts only once connected: a request that may wait without limit but has no
  // connection yet still gets the connecting text at the end.
  if (s.connected && s.unbounded) {
    return T(
        "Waiting for {{.Host}} to finish the operation, which may take minutes ({{.Seconds}} s). Ctrl-C "
        "stops waiting; the service may still finish it.",
        {{"Host", host}, {"Seconds", seconds}});
  }
  if (s.connected)
    return T("Waiting for an answer from {{.Host}} ({{.Seconds}} s)...", {{"Host", host}, {"Seconds", seconds}});
  return T("Waiting to connect to {{.Host}} ({{.Seconds}} s)...", {{"Host", host}, {"Seconds", seconds}});
}

}  // namespace vc
