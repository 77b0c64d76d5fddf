// wait-status: asks for a container's or group's status until the service
// says it has settled, the time given runs out, or Ctrl-C.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string_view>

#include "containers-plugin/commands/account/account_plugin.hpp"
#include "containers-plugin/kit/service_call.hpp"
#include "containers-plugin/i18n/i18n.hpp"
#include "containers-plugin/kit/json_fields.hpp"
#include "containers-plugin/kit/options.hpp"
#include "containers-plugin/kit/usage.hpp"
#include "kestrix-cli-sdk/common/abort/abort.hpp"
#include "kestrix-cli-sdk/common/interrupt/interrupt.hpp"
#include "kestrix-cli-sdk/kestrix/terminal/progress.hpp"
#include "kestrix-cli-sdk/kestrix/terminal/ui.hpp"

namespace vc::account {

namespace {

// The status a shell reports for a command that Ctrl-C stopped.
constexpr int kInterruptedStatus = 130;

[[noreturn]] void endInterrupted(kestrix::terminal::Progress& progress) {
  progress.Clear();
  throw kestrix::Abort::Status(kInterruptedStatus);
}

}  // namespace

ContainerStatus decodeStatus(const std::string& body) {
  ContainerStatus status;
  const fields::Json obj = fields::parseObject(body);
  fields::text(obj, "NameOrId", status.NameOrID);
  fields::boolean(obj, "Transient", status.Transient);
  fields::text(obj, "Status", status.Status);
  return status;
}

std::string secondsText(double seconds) {
  const long long tenths = seconds > 0 ? std::llround(seconds * 10) : 0;
  // The separator is the catalogue's, so a German reader sees "2,5".
  return T("{{.Whole}}.{{.Tenths}}", {{"Whole", std::to_string(tenths / 10)}, {"Tenths", std::to_string(tenths % 10)}});
}

std::chrono::milliseconds pauseAfter(long answers) {
  // A service busy settling a group gains nothing from being asked sooner,
  // and a long wait still notices the change within a few seconds.
  constexpr std::chrono::milliseconds first{500}, most{4000};
  std::chrono::milliseconds pause = first;
  for (long n = 1; n < answers && pause < most; ++n) pause *= 2;
  return std::min(pause, most);
}

namespace {

// The --timeout words among those after the name, for the option parser.
Words timeoutWords(const Words& afterName) {
  Words picked;
  for (std::size_t i = 0; i < afterName.size(); ++i) {
    const std::string& w = afterName[i];
    const std::size_t dashes = w.rfind("--", 0) == 0 ? 2 : w.rfind('-', 0) == 0 ? 1 : 0;
    if (dashes == 0) continue;
    const std::string_view rest = std::string_view(w).substr(dashes);
    if (rest == "timeout") {
      picked.push_back(w);
      // The value is the next word, whatever it looks like; none left is an option error.
      if (i + 1 < afterName.size()) picked.push_back(afterName[++i]);
    } else if (rest.rfind("timeout=", 0) == 0) {
      picked.push_back(w);
    }
  }
  return picked;
}

}  // namespace

WaitClock RealWaitClock() {
  return {[] { return std::chrono::steady_clock::now(); },
          [](std::chrono::steady_clock::time_point until) { return kestrix::interrupt::SleepUntil(until); },
          [] { return kestrix::interrupt::Requested(); }};
}

void WaitStatus(const CommandEnv& env, const Words& words) {
  kestrix::terminal::Progress progress = kestrix::terminal::Progress::ForStderr();
  WaitStatus(env, words, progress);
}

void WaitStatus(const CommandEnv& env, const Words& words, kestrix::terminal::Progress& progress) {
  // Ctrl-C is caught only while the wait runs: the line must be erased first.
  const kestrix::interrupt::Catcher catcher;
  WaitStatus(env, words, progress, RealWaitClock());
}

void WaitStatus(const CommandEnv& env, const Words& words, kestrix::terminal::Progress& progress,
                const WaitClock& clock) {
  if (words.size() < 3) usageFailure(env, "wait-status");
  const std::string& name = words[2];
  requireName(env, name, "NAME");

  // The name keeps its place as the third word, and the words after it are
  // ignored, as they always were, but for our --timeout wherever it stands.
  options::FlagSet flags;
  std::int64_t timeoutSeconds = 0;
  flags.DurationVar(&timeoutSeconds, {"timeout"}, 0, 1, kMostTimeoutSeconds,
                    T("How long to wait before giving up, from {{.Least}} to {{.Most}}: 90 (seconds), 90s, 2m or 1h30m",
                      {{"Least", options::DurationText(1)}, {"Most", options::DurationText(kMostTimeoutSeconds)}}));
  flags.Parse(timeoutWords(wordsFrom(words, 3)));

  // Built once (URL, certificate directory, key pair); every poll sends a
  // fresh copy, over the connection and TLS session its certificate keeps.
  const PreparedCall prepared(env, {Method::Get, "/containers/" + pathSegment(name) + "/status"});

  progress.Throttle(kRedrawInterval, clock.now);
  const auto started = clock.now();
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (timeoutSeconds > 0) deadline = started + std::chrono::seconds(timeoutSeconds);
  // The last state the service reported, for the message when time runs out.
  std::optional<std::string> lastStatus;
  const auto timedOut = [&]() {
    progress.Clear();
    const std::string seconds = std::to_string(timeoutSeconds);
    if (!lastStatus) {
      env.ui->Failed(T("The service gave no answer about {{.Name}} within {{.Seconds}} s.",
                       {{"Name", name}, {"Seconds", seconds}}));
    }
    env.ui->Failed(T("{{.Name}} is still in a transient state ({{.Status}}) after {{.Seconds}} s.",
                     {{"Name", name}, {"Status", env.shown(*lastStatus)}, {"Seconds", seconds}}));
  };

  for (long polls = 1;; ++polls) {
    // The deadline bounds the request too: it is cut when the time runs out.
    std::chrono::milliseconds timeLimit{0};
    if (deadline) {
      const auto left = *deadline - clock.now();
      if (left <= std::chrono::steady_clock::duration::zero()) timedOut();
      timeLimit = std::max(std::chrono::milliseconds(1), std::chrono::ceil<std::chrono::milliseconds>(left));
    }
    ContainerStatus status;
    try {
      ServiceAnswer answer = prepared.sendWithin(timeLimit);
      if (deadline && !answer.answered && answer.failure && answer.failure->overall) timedOut();
      // A failure's message starts on a line of its own, not after the status line.
      status = decodeStatus(checkedAnswer(env, answer, [&progress] { progress.Clear(); }).body);
    } catch (const kestrix::interrupt::Interrupted&) {
      endInterrupted(progress);
    }
    if (clock.interrupted()) endInterrupted(progress);
    env.debugLog("Transient:", {status.Transient ? "true" : "false", "Status:", status.Status});
    if (!status.Transient) break;
    lastStatus = status.Status;

    const auto now = clock.now();
    if (deadline && now >= *deadline) timedOut();
    const std::chrono::duration<double> waited = now - started;
    progress.Update(T("Waiting for {{.Name}}: {{.Status}} (request {{.Count}}, {{.Seconds}} s)",
                      {{"Name", name},
                       {"Status", status.Status},
                       {"Count", std::to_string(polls)},
                       {"Seconds", secondsText(waited.count())}}));
    // The line shows the latest answer for the whole pause.
    progress.Flush();
    auto until = now + pauseAfter(polls);
    if (deadline) until = std::min(until, *deadline);
    if (!clock.pauseUntil(until)) endInterrupted(progress);
  }
  progress.Clear();
  env.ui->Ok();
}

}  // namespace vc::account
