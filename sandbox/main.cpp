// vc-sandbox: runs the stand-in container service on loopback until SIGINT, SIGTERM or SIGHUP.
#include "sandbox/sandbox.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Turns the command line into sandbox options, then does one of three jobs: prints a token, writes
// a set of certificate files, or runs the service until a signal ends it. Option errors return 2
// before a sandbox is built, and exceptions from the work itself end in one handler that returns
// 1. For the service the order matters: signals are blocked, the token is settled, the sandbox is
// built and started, its ports are printed, and then the main thread sleeps until it is told to
// stop.
const char* kUsage =
    "Usage: vc-sandbox [OPTIONS]\n"
    "       vc-sandbox issue-cert --state DIR --out DIR [--space GUID] [--domain D]\n"
    "       vc-sandbox make-token [--user NAME]\n"
    "\n"
    "Stand-in for the Vorlan Containers service, for tests, the demo and trying the plugin\n"
    "by hand. Serves the API under /v3 and the token endpoint /oauth/token on 127.0.0.1 only,\n"
    "and runs until interrupted (SIGINT, SIGTERM or SIGHUP). Without --state, the CA lives in a\n"
    "temporary folder that is removed when the sandbox ends.\n"
    "\n"
    "Options:\n"
    "  --domain D          platform domain; the API host is containers-api.D (default vc.localhost;\n"
    "                      clients such as curl resolve *.localhost to 127.0.0.1 by themselves)\n"
    "  --tls-port N        HTTPS port (default 8443; 0 picks a free port; -1 turns HTTPS off)\n"
    "  --http-port N       plain HTTP port for developer mode (default 0 = a free port; -1 = off)\n"
    "  --state DIR         keep the state and the CA in DIR across restarts (created 0700);\n"
    "                      without it the state lives in memory and the CA is new each run\n"
    "  --token-file FILE   read the access token to accept from FILE (default: DIR/token of\n"
    "                      --state, made JWT-shaped on the first run and kept there, 0600)\n"
    "  --refresh-token-file FILE  the refresh token the /oauth/token endpoint accepts\n"
    "  --space GUID        the space the token and the client certificates belong to\n"
    "  --namespace NAME    the registry namespace (\"\" = not set yet)\n"
    "  --bind ADDR         only 127.0.0.1 (or localhost) is accepted: the sandbox stays on loopback\n"
    "  --quiet             do not print one line per request\n"
    "  --exit-with-parent  stop when the process that started the sandbox ends (for scripts)\n"
    "  -h, --help          show this text\n"
    "\n"
    "Subcommands:\n"
    "  issue-cert          write ca.pem, server.pem, cert.pem and key.pem (0600) for a space into\n"
    "                      --out, signed by the CA kept in --state (made there by the first\n"
    "                      process that needs it; the others wait for it and use it)\n"
    "  make-token          print a JWT-shaped token with user_name, user_id and email claims\n"
    "\n"
    "Secrets are never taken on the command line, where other users could read them.\n";

// Reads the first line only and trims carriage returns and spaces from its end, so a file saved
// with Windows line ends works; leading blanks stay part of the secret. A file that cannot be
// opened leaves `out` as it was, and an empty result counts as failure.
bool readSecret(const std::string& path, std::string& out) {
  std::ifstream in(path);
  if (!in) return false;
  std::getline(in, out);
  while (!out.empty() && (out.back() == '\r' || out.back() == ' ')) out.pop_back();
  return !out.empty();
}

// Returns the exit status for main to pass on, 2 for a wrong command line as against 1 for work
// that failed.
int usageError(const std::string& msg) {
  std::cerr << "vc-sandbox: " << msg << "\nRun 'vc-sandbox --help' for the options.\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string sub;
  // A subcommand counts only as the first argument; later on, the same word is an unknown option.
  if (!args.empty() && (args[0] == "issue-cert" || args[0] == "make-token")) {
    sub = args[0];
    args.erase(args.begin());
  }
  vcsandbox::SandboxOptions opt;
  // Starts from the default name, so make-token works without --user.
  std::string outDir, user = opt.userName;
  bool quiet = false, exitWithParent = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument and moves `i` past it, so the loop does not read it as an option. A
    // leading dash is not refused, because "--tls-port -1" needs it. `a` stays valid, as `args` no
    // longer changes here.
    auto value = [&](std::string& dst) {
      if (i + 1 >= args.size()) return false;
      dst = args[++i];
      return true;
    };
    // The whole text must be a number from -1 to 65535: for "80x" stoi stops after 2 of 3
    // characters, and 70000 is out of range. Text without digits, or too large for an int, throws
    // and is caught. `dst` may already be overwritten on failure, so callers must give up then.
    auto number = [&](int& dst) {
      std::string v;
      if (!value(v)) return false;
      try {
        size_t used = 0;
        dst = std::stoi(v, &used);
        return used == v.size() && dst >= -1 && dst <= 65535;
      } catch (...) {
        return false;
      }
    };
    std::string v;
    if (a == "-h" || a == "--help") {
      std::cout << kUsage;
      return 0;
    } else if (a == "--domain") {
      if (!value(opt.domain) || opt.domain.empty()) return usageError("--domain needs a name");
    } else if (a == "--tls-port") {
      if (!number(opt.tlsPort)) return usageError("--tls-port needs a port number, 0 or -1");
    } else if (a == "--http-port") {
      if (!number(opt.httpPort)) return usageError("--http-port needs a port number, 0 or -1");
    } else if (a == "--state") {
      if (!value(opt.stateDir) || opt.stateDir.empty()) return usageError("--state needs a directory");
    } else if (a == "--token-file") {
      if (!value(v) || !readSecret(v, opt.token)) return usageError("--token-file needs a readable, non-empty file");
    } else if (a == "--refresh-token-file") {
      if (!value(v) || !readSecret(v, opt.refreshToken))
        return usageError("--refresh-token-file needs a readable, non-empty file");
    } else if (a == "--space") {
      if (!value(opt.spaceGuid) || opt.spaceGuid.empty()) return usageError("--space needs a GUID");
    } else if (a == "--namespace") {
      // Unlike the other names, an empty one is accepted here: it means the namespace is not set
      // yet.
      if (!value(opt.namespaceName)) return usageError("--namespace needs a name");
    } else if (a == "--bind") {
      // The address is checked and then dropped; no option stores it.
      if (!value(v)) return usageError("--bind needs an address");
      if (v != "127.0.0.1" && v != "localhost") return usageError("the sandbox only listens on loopback (127.0.0.1)");
    } else if (a == "--out" && sub == "issue-cert") {
      // Tied to its subcommand, as --user is below: without it the option falls through to the
      // unknown-option error.
      if (!value(outDir) || outDir.empty()) return usageError("--out needs a directory");
    } else if (a == "--user" && sub == "make-token") {
      if (!value(user) || user.empty()) return usageError("--user needs a name");
    } else if (a == "--quiet") {
      quiet = true;
    } else if (a == "--exit-with-parent") {
      exitWithParent = true;
    } else {
      return usageError("unknown option '" + a + "'");
    }
  }

  try {
    if (sub == "make-token") {
      // The process id makes the user id differ between processes running at the same time.
      std::cout << vcsandbox::Sandbox::makeToken(user, "u-" + std::to_string(::getpid())) << "\n";
      return 0;
    }
    if (sub == "issue-cert") {
      if (opt.stateDir.empty() || outDir.empty()) return usageError("issue-cert needs --state DIR and --out DIR");
      // Only the certificates are wanted, so both ports are turned off whatever the options said,
      // and start() is not called on this path.
      opt.tlsPort = opt.httpPort = -1;
      opt.token = "unused";
      vcsandbox::Sandbox sb(opt);
      auto c = sb.issueClientCert(opt.spaceGuid);
      // Throws when the folder cannot be made, which ends in the handler at the bottom with status
      // 1.
      std::filesystem::create_directories(outDir);
      ::chmod(outDir.c_str(), 0700);
      // Replaces an existing file of that name and sets its mode through the open descriptor, so
      // the umask does not decide the final mode. A throw leaves the files written before it in
      // place.
      auto write = [&](const char* name, const std::string& pem, mode_t mode) {
        std::string p = outDir + "/" + name;
        std::FILE* f = std::fopen(p.c_str(), "w");
        if (!f) throw std::runtime_error("cannot write " + p + ": " + std::strerror(errno));
        ::fchmod(fileno(f), mode);
        std::fwrite(pem.data(), 1, pem.size(), f);
        // Closing flushes what stdio still buffers, so a full disk may show only here.
        if (std::fclose(f) != 0) throw std::runtime_error("cannot write " + p);
      };
      write("key.pem", c.keyPem, 0600);
      write("cert.pem", c.certPem, 0644);
      write("ca.pem", c.caPem, 0644);
      write("server.pem", c.serverPem, 0644);
      return 0;
    }

    // With --quiet no callback is set at all.
    if (!quiet)
      opt.onRequest = [](const vcsandbox::RequestRecord& r) {
        // Tells what the request carried, not whether it was accepted; a certificate is named
        // first when both are present.
        const char* auth = r.clientCert ? "cert" : r.hasHeader("X-Auth-Token") ? "token" : "none";
        std::printf("%d %s %s (%s)\n", r.status, r.method.c_str(), r.target.c_str(), auth);
        // Output to a pipe or file is buffered in blocks; without the flush a script following the
        // log would see requests late.
        std::fflush(stdout);
      };
    // The ending signals are blocked before the temporary CA folder exists and taken by sigwait
    // below, on this thread, so no handler runs at an arbitrary point; the server threads
    // inherit the mask. The folder is removed as `sb` goes out of scope, on every way out.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // The plain link sends with MSG_NOSIGNAL, but OpenSSL writes to its socket without that flag,
    // so a client hanging up could otherwise end the whole process.
    signal(SIGPIPE, SIG_IGN);
    if (exitWithParent) {
      pid_t parent = getppid();
      // Covers only a parent that dies after this call, hence the second look at the parent id.
      // The SIGTERM it sends is blocked like the others and reaches sigwait, so this ending also
      // runs the normal stop.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) return 0;  // the parent is already gone
    }

    // A kept state directory keeps its token too, so a restart does not log the user out.
    if (opt.token.empty() && !opt.stateDir.empty()) readSecret(opt.stateDir + "/token", opt.token);
    // Has to be decided before the sandbox is built and while an empty opt.token still means that
    // neither --token-file nor the state folder supplied one. A token from --token-file is
    // therefore not copied into the state folder.
    bool madeToken = opt.token.empty();
    vcsandbox::Sandbox sb(opt);
    if (madeToken && !opt.stateDir.empty()) {
      std::string path = opt.stateDir + "/token";
      std::FILE* f = std::fopen(path.c_str(), "w");
      if (f) {
        ::fchmod(fileno(f), 0600);
        // The newline is no part of the token; readSecret drops it on the next run.
        std::fprintf(f, "%s\n", sb.token().c_str());
        std::fclose(f);
      }
    }
    // Comes after the token file is written, so a script that waits for the listening line does
    // not look for the file too early.
    sb.start();
    std::printf("vc-sandbox listening on 127.0.0.1 for %s\n", sb.apiHost().c_str());
    // Asks the sandbox and not `opt`, where a port given as 0 would still read 0 instead of the
    // one picked. An endpoint that is off prints nothing.
    if (sb.tlsPort() > 0)
      std::printf("  HTTPS %d  https://%s:%d/v3 (client certificate or token headers)\n", sb.tlsPort(),
                  sb.apiHost().c_str(), sb.tlsPort());
    if (sb.httpPort() > 0)
      std::printf("  HTTP  %d  http://%s:%d/v3 (developer mode: token headers)\n", sb.httpPort(), sb.apiHost().c_str(),
                  sb.httpPort());
    std::printf("  token endpoint: /oauth/token on each port\n");
    std::printf("  CA certificate: %s\n", sb.caFile().c_str());
    std::printf("  space: %s\n", opt.spaceGuid.c_str());
    if (madeToken && !opt.stateDir.empty()) std::printf("  token file: %s/token\n", opt.stateDir.c_str());
    // The thread blocks next, so unflushed lines would stay unseen, and a script could not learn
    // the picked ports.
    std::fflush(stdout);
    int sig = 0;
    // A signal that came during startup has stayed pending and is taken at once. The set holds
    // three signals, so one that is neither SIGINT nor SIGHUP is SIGTERM.
    sigwait(&set, &sig);
    std::printf("vc-sandbox stopping (%s)\n", sig == SIGINT ? "SIGINT" : sig == SIGHUP ? "SIGHUP" : "SIGTERM");
    std::fflush(stdout);
    // The signals stay blocked, so a second Ctrl-C does not cut the shutdown short.
    sb.stop();
    return 0;
  } catch (const std::exception& e) {
    // By now unwinding has destroyed a sandbox built inside the try block, so its cleanup is done
    // before the message appears.
    std::cerr << "vc-sandbox: " << e.what() << "\n";
    return 1;
  }
}
