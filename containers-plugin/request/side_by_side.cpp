// Requests sent side by side in one curl multi handle, and the report of
// their outcomes.
#include "containers-plugin/request/internal.hpp"
#include "containers-plugin/request/request_client.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <deque>
#include <stdexcept>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <sstream>

#include "kestrix-cli-sdk/common/rest/curl_support.hpp"
#include "kestrix-cli-sdk/common/rest/rest.hpp"

namespace vc::request {

namespace curl = kestrix::rest::curl;
using kestrix::Error;

// ------------------------------------------------------------ side by side

void FinishedQueue::Push(Finished item) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    items_.push_back(std::move(item));
  }
}

Finished FinishedQueue::Pop() {
  std::lock_guard<std::mutex> lock(mu_);
  // Every send runs on the caller's thread before it reads the queue, so
  // nothing could ever fill an empty one: waiting would hang for good.
  if (items_.empty()) throw std::logic_error("FinishedQueue::Pop on an empty queue");
  Finished item = std::move(items_.front());
  items_.pop_front();
  return item;
}

class SideBySide {
 public:
  // Runs every client's send in one multi handle; done(i) is called as
  // client i finishes, in the order of completion.
  template <class Done>
  static void run(std::vector<RequestClient>& clients, std::size_t maxInFlight, Done done) {
    // Each request in flight holds a connection, and so a descriptor: past
    // the cap the rest queue and start as earlier ones end.
    const std::size_t cap = std::max<std::size_t>(1, maxInFlight);
    std::deque<std::size_t> backlog;
    curl::EnsureGlobalInit();
    curl::Multi multi(curl_multi_init());
    std::vector<std::optional<RequestClient::BuiltRequest>> reqs(clients.size());
    std::vector<std::unique_ptr<curl::Transfer>> transfers(clients.size());
    // A certificate's first connection pays a full handshake; the others
    // resume its session instead, if they wait until it has one. So when
    // the certificate has no session yet, one request goes ahead alone (its
    // leader) and the rest of its requests start once it has left a session
    // behind, has ended, or has been connected for kSessionGrace without one
    // (a service that gives none); and after kLeadLimit in any case, so that
    // a service that does not answer costs its time-out once, not twice.
    struct Leader {
      std::size_t index;
      const TlsMaterial* tls;
      std::optional<std::chrono::steady_clock::time_point> connected;
    };
    std::vector<Leader> leaders;
    std::vector<std::size_t> waiting;
    std::size_t running = 0;
    auto start = [&](std::size_t i) {
      if (running >= cap) {
        backlog.push_back(i);
        return;
      }
      curl_multi_add_handle(multi.get(), transfers[i]->easy());
      ++running;
    };
    for (std::size_t i = 0; i < clients.size(); ++i) {
      clients[i].Response.reset();
      reqs[i] = clients[i].prepare();
      if (!reqs[i]) {
        done(i);
        continue;
      }
      auto created = newTransfer(*reqs[i], clients[i].Client, clients[i].SuccessBody);
      if (created.err || !multi) {
        clients[i].finish(std::nullopt, created.err ? created.err : Error("cannot create a transfer"));
        done(i);
        continue;
      }
      transfers[i] = std::move(created.value);
      // The position rides in the handle's private pointer.
      curl_easy_setopt(transfers[i]->easy(), CURLOPT_PRIVATE, reinterpret_cast<char*>(i + 1));
      const TlsMaterial* tls = clients[i].Client.tls.get();
      if (tls == nullptr || tls->sessions > 0) {
        start(i);
      } else if (std::any_of(leaders.begin(), leaders.end(), [&](const Leader& l) { return l.tls == tls; })) {
        waiting.push_back(i);
      } else {
        leaders.push_back({i, tls, std::nullopt});
        start(i);
      }
    }
    const auto began = std::chrono::steady_clock::now();
    auto leadersDone = [&] {
      const auto now = std::chrono::steady_clock::now();
      if (now - began >= kLeadLimit) return true;
      for (Leader& l : leaders) {
        if (!transfers[l.index] || l.tls->sessions > 0) continue;
        curl_off_t handshake = 0;
        if (!l.connected &&
            curl_easy_getinfo(transfers[l.index]->easy(), CURLINFO_APPCONNECT_TIME_T, &handshake) == CURLE_OK &&
            handshake > 0) {
          l.connected = now;
        }
        if (!l.connected || now - *l.connected < kSessionGrace) return false;
      }
      return true;
    };
    while (running > 0 || !waiting.empty() || !backlog.empty()) {
      int still = 0;
      if (curl_multi_perform(multi.get(), &still) != CURLM_OK) break;
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
        if (msg->msg != CURLMSG_DONE) continue;
        char* tag = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &tag);
        CURLcode rc = msg->data.result;
        curl_multi_remove_handle(multi.get(), msg->easy_handle);
        std::size_t i = reinterpret_cast<std::size_t>(tag) - 1;
        clients[i].keyPairRejected_ = rc == CURLE_SSL_CERTPROBLEM && clients[i].Client.tls;
        auto reply = transfers[i]->Outcome(rc);
        if (reply.err) {
          clients[i].finish(std::nullopt, reply.err);
        } else {
          clients[i].finish(toResponse(std::move(reply.value)), std::nullopt);
        }
        transfers[i].reset();
        --running;
        done(i);
        if (!backlog.empty()) {
          const std::size_t next = backlog.front();
          backlog.pop_front();
          start(next);
        }
      }
      if (!waiting.empty() && leadersDone()) {
        for (std::size_t i : waiting) start(i);
        waiting.clear();
        continue;
      }
      // While requests wait for a session, look again soon.
      const int pollMs = waiting.empty() ? 1000 : 2;
      if (running > 0 && curl_multi_poll(multi.get(), nullptr, 0, pollMs, nullptr) != CURLM_OK) break;
    }
    // Only reached early if the multi handle itself broke down.
    for (std::size_t i = 0; i < transfers.size(); ++i) {
      if (!transfers[i]) continue;
      curl_multi_remove_handle(multi.get(), transfers[i]->easy());  // harmless for one never added
      transfers[i].reset();
      clients[i].finish(std::nullopt, Error("transfer aborted"));
      done(i);
    }
  }

 private:
  // How long a leader that is connected but has no session yet holds up
  // the rest: a session arrives a round trip after the handshake, if at all.
  static constexpr std::chrono::milliseconds kSessionGrace{50};
  static constexpr std::chrono::milliseconds kLeadLimit{1000};
};

std::size_t InFlightCap(std::uint64_t softDescriptorLimit) {
  return static_cast<std::size_t>(
      std::clamp<std::uint64_t>(softDescriptorLimit / 4, 1, static_cast<std::uint64_t>(kMostInFlight)));
}

std::size_t DefaultInFlightCap() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMostInFlight;
  return InFlightCap(static_cast<std::uint64_t>(limit.rlim_cur));
}

std::vector<RequestClient> DoSideBySide(std::vector<RequestClient> clients) {
  SideBySide::run(clients, DefaultInFlightCap(), [](std::size_t) {});
  return clients;
}

void DoSideBySide(std::vector<RequestClient> clients, FinishedQueue& queue) {
  SideBySide::run(clients, DefaultInFlightCap(), [&](std::size_t i) {
    queue.Push(Finished{i, std::move(clients[i])});
  });
}

void DoSideBySide(std::vector<RequestClient> clients, FinishedQueue& queue,
                  const std::function<void(std::size_t, std::size_t)>& finished, std::size_t maxInFlight) {
  std::size_t done = 0;
  const std::size_t total = clients.size();
  SideBySide::run(clients, maxInFlight, [&](std::size_t i) {
    queue.Push(Finished{i, std::move(clients[i])});
    if (finished) finished(++done, total);
  });
}

MultipleResult ParseMultiple(FinishedQueue& queue, std::size_t count) {
  MultipleResult result;
  result.messages.assign(count, "");
  for (std::size_t n = 0; n < count; ++n) {
    Finished item = queue.Pop();
    if (item.position >= count) continue;  // not one of ours; never expected
    std::string& message = result.messages[item.position];
    const auto& response = item.client.Response;
    if (!response) {
      message = item.client.keyPairRejected_ ? item.client.Texts.keyPair : item.client.Texts.network;
      result.failed = true;
      continue;
    }
    if (response->readError) {
      message = response->readError->message();
      result.failed = true;
    }
    if (IsSuccessStatus(response->code)) {
      message.clear();
    } else if (IsUnauthorizedStatus(response->code)) {
      message = item.client.Texts.loginState;
      result.failed = true;
    } else {
      message = "\n" + PrintableText(response->body) + "\n";
      result.failed = true;
    }
  }
  return result;
}

}  // namespace vc::request
