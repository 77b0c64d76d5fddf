/*
 * Runs an external program as a child process and reports how it ended. Run first turns the
 * requested input and output modes into spawn file actions, making pipes where text is fed or
 * output collected, then spawns, closes its copies of the child's pipe ends, lets pump move the
 * data and finally waits for the exit. That order matters: pump ends only when the pipes close,
 * and the wait comes after the output has been drained.
 */
#include "containers-plugin/kit/docker_tool.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <set>
#include <string_view>

extern char** environ;

namespace vc {

namespace {

// Closes what it holds on every way out.
struct Fd {
  // -1 means nothing is held; pump also reads it as "this direction is finished".
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Ignores the signals while it lives and gives them their earlier handling
// back on every way out, a spawn that fails or a throw included.
class SignalsIgnored {
 public:
  SignalsIgnored(std::initializer_list<int> signals, bool active) {
    if (!active) return;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (int signal : signals) {
      Saved saved{signal, {}};
      // Only a signal whose handling really changed is saved, so the destructor never restores a
      // value that was not read.
      if (::sigaction(signal, &ignore, &saved.before) == 0) saved_.push_back(saved);
    }
  }
  SignalsIgnored(const SignalsIgnored&) = delete;
  SignalsIgnored& operator=(const SignalsIgnored&) = delete;
  ~SignalsIgnored() {
    // Newest first: if a signal were listed twice, its second saved entry would hold SIG_IGN, and
    // the true earlier handling has to be put back last.
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) ::sigaction(it->signal, &it->before, nullptr);
  }

 private:
  struct Saved {
    int signal;
    struct sigaction before;
  };
  std::vector<Saved> saved_;
};

bool makePipe(Fd& readEnd, Fd& writeEnd) {
  int p[2];
  // Close-on-exec keeps the child from inheriting the raw ends; the dup2 copies on 0, 1 and 2
  // survive the exec. Without it the child would hold the write end of its own input and never see
  // it end.
  if (::pipe2(p, O_CLOEXEC) != 0) return false;
  readEnd.fd = p[0];
  writeEnd.fd = p[1];
  return true;
}

std::vector<std::string> childEnvironment(const DockerRun& run) {
  std::set<std::string> drop(run.unsetEnv.begin(), run.unsetEnv.end());
  // Names about to be set are dropped from the inherited list too, so no older value stays beside
  // the new one. A name in both unsetEnv and setEnv ends up set.
  for (const auto& [name, value] : run.setEnv) drop.insert(name);
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    std::string name(entry.substr(0, entry.find('=')));
    if (!drop.count(name)) env.emplace_back(entry);
  }
  for (const auto& [name, value] : run.setEnv) env.push_back(name + "=" + value);
  return env;
}

// Writes the input and reads the collected output at once, so neither side
// can block the other whatever their sizes.
void pump(Fd& input, const std::string& text, Fd& output, std::string& collected) {
  std::size_t written = 0;
  // With nothing to write, closing at once gives the child an immediate end of input.
  if (input.fd >= 0 && text.empty()) input.reset();
  char buf[16384];
  while (input.fd >= 0 || output.fd >= 0) {
    pollfd fds[2];
    int n = 0;
    // Slots are handed out per round: once the input is closed, the output moves to slot 0 and
    // inAt stays -1.
    int inAt = -1, outAt = -1;
    if (input.fd >= 0) {
      inAt = n;
      fds[n++] = {input.fd, POLLOUT, 0};
    }
    if (output.fd >= 0) {
      outAt = n;
      fds[n++] = {output.fd, POLLIN, 0};
    }
    if (::poll(fds, static_cast<nfds_t>(n), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Any event counts, not just POLLOUT: poll also reports errors and hang-ups, and the write
    // must then run and fail so that the end is closed. Otherwise the loop would spin.
    if (inAt >= 0 && fds[inAt].revents != 0) {
      ssize_t w = ::write(input.fd, text.data() + written, text.size() - written);
      // A write may take only part: if 65,536 of 100,000 bytes go through, the next round offers
      // the remaining 34,464.
      if (w > 0) written += static_cast<std::size_t>(w);
      if (w < 0 && errno != EINTR && errno != EAGAIN) input.reset();
      if (written == text.size()) input.reset();
    }
    if (outAt >= 0 && fds[outAt].revents != 0) {
      ssize_t r = ::read(output.fd, buf, sizeof buf);
      if (r > 0) {
        collected.append(buf, static_cast<std::size_t>(r));
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        // A read of 0 means no process holds the write end any more, including a descendant that
        // inherited the child's output.
        output.reset();
      }
    }
  }
}

class ProcessDockerTool : public DockerTool {
 public:
  explicit ProcessDockerTool(std::string program) : program_(std::move(program)) {}

  DockerResult Run(const DockerRun& run) override {
    DockerResult result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    struct ActionsGuard {
      posix_spawn_file_actions_t* a;
      ~ActionsGuard() { posix_spawn_file_actions_destroy(a); }
    } actionsGuard{&actions};

    // Declared before any pipe is made, so an early return closes whatever was opened by then.
    Fd inRead, inWrite, outRead, outWrite;
    switch (run.input) {
      case DockerRun::Input::Shared:
        break;
      case DockerRun::Input::None:
        // The tool reads an end of file at once instead of taking the user's typing.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        break;
      case DockerRun::Input::Text:
        if (!makePipe(inRead, inWrite)) return failed("pipe: " + std::string(std::strerror(errno)));
        // Our end never blocks, so a tool busy writing its output can't stall us.
        ::fcntl(inWrite.fd, F_SETFL, ::fcntl(inWrite.fd, F_GETFL) | O_NONBLOCK);
        posix_spawn_file_actions_adddup2(&actions, inRead.fd, 0);
        break;
    }
    switch (run.output) {
      case DockerRun::Output::ToStdout:
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        break;
      case DockerRun::Output::Discard:
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        // File actions run in order: 1 already points to /dev/null here, so 2 follows it there.
        // The other way round, errors would go to the inherited standard output.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        break;
      case DockerRun::Output::Collect:
        if (!makePipe(outRead, outWrite)) return failed("pipe: " + std::string(std::strerror(errno)));
        posix_spawn_file_actions_adddup2(&actions, outWrite.fd, 1);
        posix_spawn_file_actions_adddup2(&actions, outWrite.fd, 2);
        break;
    }

    std::vector<std::string> argStore{program_};
    argStore.insert(argStore.end(), run.words.begin(), run.words.end());
    std::vector<char*> argv;
    // argv points into the strings of argStore, which must not change or go away before the spawn;
    // envp depends on envStore in the same way.
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore = childEnvironment(run);
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);

    // While an attached tool runs, Ctrl-C is for it: it decides how to stop,
    // and this process reports how it ended.
    const bool attached = run.output == DockerRun::Output::ToStdout && run.input == DockerRun::Input::Shared;
    // In force before the spawn and until Run returns, so a Ctrl-C during the wait doesn't end
    // this process first.
    const SignalsIgnored keysForTheTool({SIGINT, SIGQUIT}, attached);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (attached) {
      // An ignored signal stays ignored across exec, so the child needs its default handling of
      // both set explicitly.
      sigset_t defaults;
      sigemptyset(&defaults);
      sigaddset(&defaults, SIGINT);
      sigaddset(&defaults, SIGQUIT);
      posix_spawnattr_setsigdefault(&attr, &defaults);
      posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    }
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, program_.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    // posix_spawnp returns the error number itself, so errno is not consulted.
    if (rc != 0) return failed("exec: \"" + program_ + "\": " + std::strerror(rc));
    result.started = true;
    // The child has its own copies now. Keeping outWrite open would stop pump from ever seeing the
    // end of the output; keeping inRead open would hide that the tool no longer reads.
    inRead.reset();
    outWrite.reset();
    {
      // A tool that ends before reading its input must not end this process.
      const SignalsIgnored brokenPipe({SIGPIPE}, true);
      // SIGPIPE is ignored only after the spawn, so the child doesn't inherit that. With neither
      // pipe in use, pump returns at once.
      pump(inWrite, run.inputText, outRead, result.output);
    }

    int wstatus = 0;
    // A signal handled here may interrupt the wait, which is then taken up again.
    while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(wstatus)) {
      result.status = WEXITSTATUS(wstatus);
      // An exit code of 3 gives status 3 and "exit status 3"; with code 0, error is left alone.
      if (result.status != 0) result.error = "exit status " + std::to_string(result.status);
    } else if (WIFSIGNALED(wstatus)) {
      // No exit code exists in this case, so status keeps its initial value and error alone tells
      // of the failure.
      result.error = std::string("signal: ") + strsignal(WTERMSIG(wstatus));
    }
    return result;
  }

 private:
  // For failures before a child exists: started is left at its initial value, as Run sets it only
  // after a successful spawn.
  static DockerResult failed(std::string why) {
    DockerResult r;
    r.error = std::move(why);
    return r;
  }

  std::string program_;
};

}  // namespace

std::unique_ptr<DockerTool> NewProcessDockerTool(std::string program) {
  return std::make_unique<ProcessDockerTool>(std::move(program));
}

}  // namespace vc
