#pragma once
// The account and the space: info, the registry namespace, unprovision and
// reprovision, and waiting for a group or container to settle.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "containers-plugin/kit/command_env.hpp"
#include "containers-plugin/kit/json_output.hpp"
#include "containers-plugin/kit/time_text.hpp"

namespace kestrix::terminal {
class Progress;
class Table;
}  // namespace kestrix::terminal

namespace vc::account {

void GetInfo(const CommandEnv& env, const Words& words = {});
// words: the words without the family word ("set", NAMESPACE).
void SetNamespace(const CommandEnv& env, const Words& words);
void GetNamespace(const CommandEnv& env, const Words& words = {});
// words: all words ("unprovision", options...).
void UnprovisionSpace(const CommandEnv& env, const Words& words);
// words: all words. initialise runs the initialisation again with the given
// words (the dispatcher binds it to init), so this family never calls another.
// Runs init through env.initialise once the space has moved.
void ReprovisionSpace(const CommandEnv& env, const Words& words);
// The same with init given apart.
void ReprovisionSpace(const CommandEnv& env, const Words& words, const std::function<void(const Words&)>& initialise);
// words: all words ("wait", "status", NAME, ...): the name is the third
// word; the words after it are ignored but for "--timeout DURATION" (or
// "--timeout=DURATION", one dash or two) wherever it stands: the wait, the
// request in flight included, ends when that time is up. Ctrl-C ends the
// wait with status 130 once the status line is erased.
void WaitStatus(const CommandEnv& env, const Words& words);

// How a wait passes its time: the clock it reads, and the pause between polls,
// which returns false when Ctrl-C cut it short. The real one (RealWaitClock)
// reads the steady clock and sleeps until the time or Ctrl-C.
struct WaitClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<bool(std::chrono::steady_clock::time_point until)> pauseUntil;
  std::function<bool()> interrupted;  // Ctrl-C came during a request that still ended
};
WaitClock RealWaitClock();
// As above, keeping the status line of the wait on progress.
void WaitStatus(const CommandEnv& env, const Words& words, kestrix::terminal::Progress& progress);
void WaitStatus(const CommandEnv& env, const Words& words, kestrix::terminal::Progress& progress,
                const WaitClock& clock);

// The pause after the nth transient answer, n from 1: half a second, doubling
// up to four seconds.
std::chrono::milliseconds pauseAfter(long answers);
// The longest --timeout, in seconds (one day).
inline constexpr std::int64_t kMostTimeoutSeconds = 86400;
// The status line is redrawn at most this often.
inline constexpr std::chrono::milliseconds kRedrawInterval{100};

// --- the info report's pieces (reprovision reads the usage too) ---

// The space's quota and usage as the service reports them.
struct UsageInfo {
  std::string Environment;
  struct Limits {
    std::int64_t containers = 0, floating_ips = 0, memory_MB = 0, vcpu = 0;
  } limits;
  struct Usage {
    std::int64_t containers = 0, floating_ips = 0, memory_MB = 0, running = 0, vcpu = 0;
  } usage;
};
UsageInfo decodeUsage(const std::string& body);

// The service's system messages, (text, created_date) in the service's
// order. The first few megabytes are kept in memory; the rest go to an
// unnamed temporary file, so a long list costs disk, not memory, until it is
// printed.
class MessageList {
 public:
  using Message = std::pair<std::string, std::string>;
  explicit MessageList(std::size_t keptBytes = std::size_t{8} << 20) : keepBytes_(keptBytes) {}
  void emplace_back(std::string text, std::string created);
  void push_back(Message m) { emplace_back(std::move(m.first), std::move(m.second)); }
  std::size_t size() const { return kept_.size() + spilled_; }
  bool empty() const { return size() == 0; }
  // The message at i, read back from the file when it went there: reading in
  // order costs one message each, going back starts over from the file's start.
  Message operator[](std::size_t i) const;
  void clear();
  // Whether some messages went to the file.
  bool spilled() const { return spilled_ > 0; }

 private:
  std::size_t keepBytes_;
  std::size_t keptBytes_ = 0;
  std::vector<Message> kept_;
  std::shared_ptr<std::FILE> file_;
  std::size_t spilled_ = 0;  // messages in file_, after kept_
  bool fileFailed_ = false;
  mutable bool reading_ = false;      // the file's position is no longer at its end
  mutable std::size_t readNext_ = 0;  // reading: the spilled message the position is at
};

// Everything the info report shows, as --json writes it.
struct InfoReport {
  std::string time;  // ISO 8601, UTC
  std::string debugMode, serviceUrl, registryHost, apiEndpoint;
  std::string orgName, orgGuid, spaceName, spaceGuid, pluginVersion;
  std::string version, buildId, buildTime;  // of the service
  std::string ns;
  UsageInfo usage;
  std::int64_t publicIpsBound = 0;
  MessageList messages;
  bool messageBlock = false;  // the table shows the messages' block: their answer was more than "[]"
};
nlohmann::ordered_json infoRecord(const InfoReport& report);
const JsonMembers& infoJsonMembers();

// The ten usage texts: containers limit, usage and running, vcpu limit and
// usage, memory limit and usage, floating IPs limit and usage, environment.
std::vector<std::string> getUsage(const UsageInfo& info);
// "Version BuildId BuildTime" from the version call's body.
std::string getVxsApiVersion(const std::string& body);
// The "namespace" member, empty when absent.
std::string getNamespace(const std::string& body);
// How many addresses of the IP list are bound to a container, in decimal.
std::string getIpBind(const std::string& body);
// Prints the system-message block of the messages call's body, if any.
void getMessage(const CommandEnv& env, const std::string& body);
// The version, namespace, usage, IP and messages calls side by side; the
// first four's rows go into table, which is then printed; then the system
// messages.
void runParallel(const CommandEnv& env, kestrix::terminal::Table& table);
// The ten usage texts of the current space.
std::vector<std::string> GetRawUsage(const CommandEnv& env);

// The decimal text, or "Unlimited" for a negative limit.
std::string procStr(std::int64_t n);
// Terminal columns of text: a character of three UTF-8 bytes takes two.
std::size_t calculateWidth(std::string_view text);
// The report's clock line, from the kit's time text.
using vc::localTimeText;

// Asks the prompt text followed by "Type 'yes' to continue"; true when the
// answer is yes in any letter case; otherwise fails with abortMessage.
bool ConfirmationPrompt(const CommandEnv& env, const std::string& promptMessage, const std::string& successMessage,
                        const std::string& abortMessage);

// The status the service reports while a container or group settles.
struct ContainerStatus {
  std::string NameOrID;
  bool Transient = false;  // absent or undecodable: not transient
  std::string Status;
};
ContainerStatus decodeStatus(const std::string& body);
// Seconds rounded to tenths, with the decimal separator of the user's
// language ("2.5", "2,5"); below zero counts as zero.
std::string secondsText(double seconds);

}  // namespace vc::account
