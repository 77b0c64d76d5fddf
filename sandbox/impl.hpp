// Internals of the stand-in service, shared by its .cpp files only.
#pragma once

#include "sandbox/connection.hpp"
#include "sandbox/pki.hpp"
#include "sandbox/sandbox.hpp"

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

namespace vcsandbox {

struct Reply {
  int status = 200;
  std::string body;
  std::string contentType = "application/json";
  std::vector<std::pair<std::string, std::string>> headers{};  // extra response headers
};

// What a route handler sees of a request.
struct Call {
  const httplib::Request& req;
  std::vector<std::string> params;  // the {} segments of the route, in order
  std::string space;                // the authenticated space
};

bool globMatch(const std::string& pattern, const std::string& text);
Reply jsonReply(int status, const nlohmann::json& body);
Reply errorReply(int status, const std::string& code, const std::string& message);
std::string nowIso();
std::string randomHex(size_t bytes);

struct Sandbox::Impl {
  SandboxOptions opt;

  // State, guarded by mu.
  mutable std::mutex mu;
  nlohmann::json st;
  std::set<std::string> tokens;
  std::string latestToken;

  pki::Pair ca;
  pki::Pair server;
  std::filesystem::path caPath;
  // Removed with its contents when the sandbox goes, also when construction fails part-way.
  struct OwnedFolder {
    std::filesystem::path path;
    OwnedFolder() = default;
    OwnedFolder(const OwnedFolder&) = delete;
    OwnedFolder& operator=(const OwnedFolder&) = delete;
    ~OwnedFolder() {
      std::error_code ec;
      if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
  };
  OwnedFolder tmpDir;  // the CA's folder when no state folder is kept

  std::unique_ptr<Endpoint> tls;
  std::unique_ptr<Endpoint> http;
  std::thread tlsThread, httpThread;
  int tlsBound = -1, httpBound = -1;
  int tlsFd = -1, httpFd = -1;
  bool started = false;

  mutable std::mutex logMu;
  std::vector<RequestRecord> log;
  std::atomic<long> seq{0};
  std::atomic<long> tlsHandshakes{0}, tlsResumed{0};  // completed on the HTTPS endpoint

  struct ActiveOverride {
    Override o;
    int used = 0;
    int waiting = 0;
    long generation = 0;
  };
  std::mutex ovMu;
  std::condition_variable ovCv;
  std::vector<std::shared_ptr<ActiveOverride>> overrides;
  int held = 0;  // requests inside applyOverride now, under ovMu
  bool stopping = false;

  explicit Impl(SandboxOptions o);
  ~Impl();

  void loadOrCreatePki();
  void loadOrCreateState();
  void save();  // caller holds mu
  nlohmann::json freshState() const;

  void handle(const httplib::Request& req, httplib::Response& res, bool overTls);
  std::optional<Reply> applyOverride(const std::string& method, const std::string& path);
  Reply dispatch(const httplib::Request& req, bool overTls, std::optional<std::string>& certSubject);
  Reply route(const httplib::Request& req, const std::string& space);  // caller holds mu
  Reply uaaToken(const httplib::Request& req);

  ClientCert issue(const std::string& space) const;

  // State helpers (caller holds mu).
  nlohmann::json* findGroup(const std::string& nameOrId);
  nlohmann::json* findContainer(const std::string& nameOrId);  // instance or standalone
  nlohmann::json* findVolume(const std::string& space, const std::string& name);
  nlohmann::json* findFs(const std::string& name);
  nlohmann::json* findIp(const std::string& address);
  nlohmann::json makeInstance(const nlohmann::json& group);
  void resizeGroup(nlohmann::json& group, int count);
  void dropInstancesOf(const std::string& groupId);
  nlohmann::json usage() const;
  std::string registryHostName() const { return "registry." + opt.domain; }
};

// The docker client's side (docker_api.cpp): the registry's login check and
// the Docker Engine calls. dockerApi runs with mu held.
bool isRegistryPath(const std::string& path);
bool isDockerApiPath(const std::string& path);
Reply registryLogin(Sandbox::Impl& m, const httplib::Request& req);
Reply dockerApi(Sandbox::Impl& m, const httplib::Request& req, const std::string& space);

}  // namespace vcsandbox
