#pragma once
// Runs the built plugin as the host would: a fresh process, a temporary HOME
// with the host's and the Cloud Foundry CLI's files, a clean environment.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace e2e {

namespace fs = std::filesystem;

// A program's words and environment in the form execve takes; the strings
// live as long as this value, which is why it is neither copied nor moved.
class ExecArgs {
 public:
  ExecArgs(std::vector<std::string> words, const std::map<std::string, std::string>& env) : words_(std::move(words)) {
    for (const auto& [k, v] : env) envText_.push_back(k + "=" + v);
    for (auto& w : words_) argv_.push_back(w.data());
    argv_.push_back(nullptr);
    for (auto& e : envText_) envp_.push_back(e.data());
    envp_.push_back(nullptr);
  }
  ExecArgs(const ExecArgs&) = delete;
  ExecArgs& operator=(const ExecArgs&) = delete;
  // Replaces the calling (child) process; returns only when execve fails.
  void exec() const { ::execve(argv_[0], argv_.data(), envp_.data()); }

 private:
  std::vector<std::string> words_;
  std::vector<std::string> envText_;
  std::vector<char*> argv_, envp_;
};

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

inline std::string binDir() {
  const char* dir = std::getenv("VC_BIN_DIR");
#ifdef VC_BIN_DIR
  if (!dir || !*dir) dir = VC_BIN_DIR;
#endif
  return dir ? dir : "";
}

inline std::string pluginPath() { return binDir() + "/vorlan-containers"; }

// In a child between fork and exec: leaves it the three standard descriptors
// only, as a host starts the plugin. The stand-in service in the test process
// opens its sockets without close-on-exec; inherited, they would take the
// child's lowest descriptors, and under a lowered limit all that it has.
inline void closeInheritedDescriptors() {
  if (::close_range(3, ~0U, 0) == 0) return;
  rlimit limit{};
  const rlim_t most = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY ? limit.rlim_cur : 65536;
  for (rlim_t fd = 3; fd < most; ++fd) ::close(static_cast<int>(fd));
}

// A child started with exactly the given environment, standard input from
// /dev/null and its output and error on pipes, for a test that watches it
// while it runs; the caller reads both ends, closes them and waits for pid.
struct Started {
  pid_t pid = -1;
  int out = -1;
  int err = -1;
};
inline Started startWithPipes(std::vector<std::string> words, const std::map<std::string, std::string>& env) {
  int outPipe[2], errPipe[2];
  if (pipe(outPipe) || pipe(errPipe)) throw std::runtime_error("pipe failed");
  const ExecArgs exec(std::move(words), env);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    closeInheritedDescriptors();
    exec.exec();
    _exit(127);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  return {pid, outPipe[0], errPipe[0]};
}

// Runs program with exactly the given environment; stdin from input. With
// openFiles, the child's soft limit of open descriptors is lowered to it.
inline RunResult runProcess(const std::string& program, const std::vector<std::string>& args,
                            const std::map<std::string, std::string>& env, const std::string& input = "",
                            std::optional<rlim_t> openFiles = std::nullopt) {
  int inPipe[2], outPipe[2], errPipe[2];
  if (pipe(inPipe) || pipe(outPipe) || pipe(errPipe)) throw std::runtime_error("pipe failed");
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  const ExecArgs exec(std::move(words), env);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(inPipe[0], 0);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    closeInheritedDescriptors();
    if (openFiles) {
      rlimit limit{};
      if (getrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
      limit.rlim_cur = *openFiles;
      if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
    }
    exec.exec();
    _exit(127);
  }
  close(inPipe[0]);
  close(outPipe[1]);
  close(errPipe[1]);
  if (!input.empty()) {
    ssize_t ignored = write(inPipe[1], input.data(), input.size());
    (void)ignored;
  }
  close(inPipe[1]);

  RunResult result;
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  int open = 2;
  char buf[65536];
  while (open > 0) {
    if (poll(fds, 2, 60000) <= 0) break;
    for (auto& f : fds) {
      if (f.fd < 0 || !(f.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(f.fd, buf, sizeof buf);
      if (n <= 0) {
        close(f.fd);
        f.fd = -1;
        --open;
      } else {
        (f.fd == outPipe[0] ? result.out : result.err).append(buf, static_cast<size_t>(n));
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return result;
}

// A throw-away HOME, removed at the end of the test.
class TempHome {
 public:
  TempHome() {
    std::string tmpl = (fs::temp_directory_path() / "vc-e2e-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
  }
  ~TempHome() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const fs::path& path() const { return root_; }

  void writeFile(const fs::path& relative, const std::string& content) const {
    fs::path p = root_ / relative;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  std::string readFile(const fs::path& relative) const {
    std::ifstream in(root_ / relative, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  void writeHostConfig(const nlohmann::json& config) const { writeFile(".kestrix/config.json", config.dump(2)); }
  void writeCfConfig(const nlohmann::json& config) const { writeFile(".cf/config.json", config.dump(2)); }

  // Logged in against apiEndpoint with "bearer <token>" in the given space.
  void logIn(const std::string& apiEndpoint, const std::string& token = "test-token",
             const std::string& spaceGuid = "space-guid-1", const std::string& orgGuid = "org-guid-1") const {
    writeCfConfig({{"ConfigVersion", 3},
                   {"Target", apiEndpoint},
                   {"ApiVersion", "2.54.0"},
                   {"AuthorizationEndpoint", "https://login.vc.localhost"},
                   {"UaaEndpoint", "https://uaa.vc.localhost"},
                   {"AccessToken", "bearer " + token},
                   {"RefreshToken", "refresh-token"},
                   {"OrganizationFields", {{"Guid", orgGuid}, {"Name", "org1"}}},
                   {"SpaceFields", {{"Guid", spaceGuid}, {"Name", "dev"}, {"AllowSSH", false}}},
                   {"SSLDisabled", false}});
  }

  // The environment a host would pass: nothing of the developer's own.
  std::map<std::string, std::string> env(const std::map<std::string, std::string>& extra = {}) const {
    std::map<std::string, std::string> e = {
        {"HOME", root_.string()}, {"PATH", "/usr/local/bin:/usr/bin:/bin"}, {"LANG", "C"}, {"TZ", "UTC"}};
    for (const auto& [k, v] : extra) e[k] = v;
    return e;
  }

  RunResult run(const std::vector<std::string>& args, const std::map<std::string, std::string>& extraEnv = {},
                const std::string& input = "") const {
    return runProcess(pluginPath(), args, env(extraEnv), input);
  }

 private:
  fs::path root_;
};

}  // namespace e2e
