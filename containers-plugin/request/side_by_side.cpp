// Requests sent side by side in one curl multi handle; each finished client
// keeps its facts for the caller to judge.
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
    // Every request of a wave starts at once: a cached TLS session is
    // resumed, but none is waited for, since a TLS 1.3 session arrives only
    // with the first answer and would cost the others a round trip.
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
      start(i);
    }
    while (running > 0 || !backlog.empty()) {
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
          clients[i].finish(std::nullopt, reply.err, transfers[i]->failure());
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
      if (running > 0 && curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr) != CURLM_OK) break;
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

std::vector<RequestClient> DoSideBySide(std::vector<RequestClient> clients,
                                        const std::function<void(std::size_t)>& finished, std::size_t maxInFlight) {
  SideBySide::run(clients, maxInFlight, [&](std::size_t i) {
    if (finished) finished(i);
  });
  return clients;
}

}  // namespace vc::request
