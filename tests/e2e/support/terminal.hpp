#pragma once
// The plugin run on a pseudo-terminal, for what it shows only to a terminal.
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "e2e/support/harness.hpp"

namespace e2e {

// Runs the plugin with standard input, output and error on a fresh
// pseudo-terminal without output processing, so the bytes read are the bytes
// written; returns the exit status and everything the terminal received.
inline RunResult runOnTerminal(const TempHome& home, const std::vector<std::string>& args,
                               const std::map<std::string, std::string>& extraEnv) {
  std::vector<std::string> words{pluginPath()};
  words.insert(words.end(), args.begin(), args.end());
  const ExecArgs exec(std::move(words), home.env(extraEnv));

  termios raw{};
  ::cfmakeraw(&raw);
  winsize size{};
  size.ws_col = 200;
  size.ws_row = 50;
  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, &raw, &size);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) {
    exec.exec();
    _exit(127);
  }
  RunResult r;
  char buf[65536];
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 60000) <= 0) break;
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the child and its descendants closed the terminal
    r.out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(master);
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  return r;
}

}  // namespace e2e
