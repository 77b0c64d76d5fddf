// Lists through the built executable as they arrive, against a server on
// loopback that does what each test needs (developer mode, plain HTTP): a
// list that breaks off after some records, and lists far longer than the
// memory the forms that write as they go may take.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/bad_server/raw_server.hpp"
#include "e2e/support/harness.hpp"

namespace {

using badserver::RawServer;

const std::string kNetwork = "FAILED\n\nError getting response, check your network connection.\n\n\n";

// The request's path, without its query.
std::string pathOf(const std::string& request) {
  const auto sp = request.find(' ');
  const auto end = request.find_first_of(" ?", sp + 1);
  return sp == std::string::npos || end == std::string::npos ? "" : request.substr(sp + 1, end - sp - 1);
}

bool isListPath(const std::string& path) {
  return path == "/v3/containers/groups" || path == "/v3/containers/json" || path == "/v3/containers/floating-ips" ||
         path == "/v3/volumes/json" || path == "/v3/volumes/fs/json";
}

// The info report's other calls, answered whole.
void answerSmall(int conn, const std::string& path) {
  std::string body = "{}";
  if (path == "/v3/containers/messages") body = "[]";
  if (path == "/v3/containers/version") body = R"({"Version":"1.2","BuildId":"77","BuildTime":""})";
  RawServer::send(conn, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
}

// One record every listing reads something of: a group's Id, an address, a
// volume's and a file system's name, a system message.
std::string record(std::size_t n) {
  const std::string i = std::to_string(n);
  return R"({"Id":"g-)" + i + R"(","Name":"web-)" + i + R"(","IpAddress":"10.0.0.)" + i + R"(","volName":"v-)" + i +
         R"(","fsName":"f-)" + i + R"(","Bindings":{"ContainerId":"c-)" + i + R"("},"message":"m-)" + i +
         R"(","created_date":"2026-12-18"})";
}

class TestHome {
 public:
  explicit TestHome(const RawServer& server) {
    home.writeHostConfig({{"ColorEnabled", "false"}});
    home.logIn(server.url(""));
  }
  e2e::RunResult run(std::vector<std::string> args) const { return home.run(args, {{"VC_DEV", "true"}}); }
  e2e::TempHome home;
};

// Every list answers 200 with a length it never sends: part, then the
// connection closes, as a transfer cut by the network, a stall or a limit.
TEST(ListsCut, WhatWasWrittenStaysAndTheFailureGoesToStandardError) {
  const std::string twoAndAHalf = "[" + record(1) + "," + record(2) + R"(,{"Id":"g-3","Na)";
  const std::string halfOfOne = R"([{"Id":"g-1","Na)";
  std::string part;
  RawServer server([&part](int conn, RawServer& s) {
    std::string request;
    if (!s.readRequest(conn, &request)) return;
    const std::string path = pathOf(request);
    if (!isListPath(path)) return answerSmall(conn, path);
    RawServer::send(conn, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                              std::to_string(part.size() + 4096) + "\r\n\r\n" + part);
  });
  const TestHome home(server);
  const std::string reason = server.url("").substr(7) + " answered, but the connection closed before the whole answer";

  enum Form { Json, Column, Table };
  struct Case {
    std::vector<std::string> args;
    Form form;
    std::vector<std::string> values;  // what the column shows, or the document's member "key" of each record
    std::string key;
  };
  const Case cases[] = {
      {{"groups", "--json"}, Json, {"g-1", "g-2"}, "id"},
      {{"group-instances", "web", "--json"}, Json, {"g-1", "g-2"}, "id"},
      {{"ips", "--json"}, Json, {"10.0.0.1", "10.0.0.2"}, "address"},
      {{"volumes", "--json"}, Json, {"v-1", "v-2"}, "name"},
      {{"volume-fs", "--json"}, Json, {"f-1", "f-2"}, "name"},
      {{"groups", "-q"}, Column, {"g-1", "g-2"}, ""},
      {{"ips", "-q"}, Column, {"10.0.0.1", "10.0.0.2"}, ""},
      {{"volumes"}, Column, {"v-1", "v-2"}, ""},
      {{"groups"}, Table, {}, ""},
      {{"volume-fs"}, Table, {}, ""},
      {{"info"}, Table, {}, ""},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& word : c.args) shown += (shown.empty() ? "" : " ") + word;
    part = twoAndAHalf;
    const auto r = home.run(c.args);
    EXPECT_EQ(r.status, 1) << shown << ": " << r.out << r.err;
    // The reason is the last line on standard error, after the message when
    // the message could not go to standard output.
    const auto at = r.err.rfind(reason);
    ASSERT_NE(at, std::string::npos) << shown << ": " << r.err;
    EXPECT_EQ(r.err.find('\n', at), r.err.size() - 1) << shown << ": " << r.err;
    switch (c.form) {
      case Json: {
        // A document cut at a record's end: closing it gives those records.
        EXPECT_EQ(r.out.rfind("[\n  {", 0), 0u) << shown << ": " << r.out;
        EXPECT_EQ(r.out.back(), '}') << shown;
        const nlohmann::json records = nlohmann::json::parse(r.out + "\n]");
        ASSERT_EQ(records.size(), c.values.size()) << shown;
        for (std::size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i][c.key], c.values[i]) << shown;
        EXPECT_EQ(r.err.substr(0, at), kNetwork) << shown;
        break;
      }
      case Column:
        EXPECT_EQ(r.out, c.values[0] + "\n" + c.values[1] + "\n") << shown;
        EXPECT_EQ(r.err.substr(0, at), kNetwork) << shown;
        break;
      case Table:
        // Nothing was printed before the list was whole: the failure as described.
        EXPECT_EQ(r.out, kNetwork) << shown;
        EXPECT_EQ(at, 0u) << shown << ": " << r.err;
        break;
    }

    // Cut before its first record: --json leaves standard output empty, the
    // others fail as described.
    part = halfOfOne;
    const auto early = home.run(c.args);
    EXPECT_EQ(early.status, 1) << shown;
    EXPECT_EQ(early.out, c.form == Json ? "" : kNetwork) << shown;
    EXPECT_EQ(early.err.rfind(c.form == Json ? kNetwork + reason : reason, 0), 0u) << shown << ": " << early.err;
  }
  // info --json: a cut IP list ends it before the document begins.
  part = twoAndAHalf;
  const auto info = home.run({"info", "--json"});
  EXPECT_EQ(info.status, 1);
  EXPECT_EQ(info.out, "");
  EXPECT_EQ(info.err.rfind(kNetwork + reason, 0), 0u) << info.err;
}

// Lists of 64 MiB, far past what a form that writes as it goes may hold:
// the document, the column and the info report's count take a bounded
// amount of memory whatever the list's length.
#if defined(__SANITIZE_ADDRESS__)
TEST(ListsMemory, DISABLED_LongListsAreWrittenAsTheyCome) {}
#else
constexpr std::size_t kListBytes = std::size_t{64} << 20;
constexpr std::size_t kMostResidentBytes = std::size_t{32} << 20;

struct Measured {
  int status = -1;
  std::size_t outBytes = 0, outLines = 0;
  std::string outTail, err;
  std::size_t peakResident = 0;
};

// Runs the plugin; standard output is counted, not kept.
Measured measure(const e2e::TempHome& home, const std::vector<std::string>& args) {
  std::vector<std::string> words{e2e::pluginPath()};
  words.insert(words.end(), args.begin(), args.end());
  const e2e::Started child = e2e::startWithPipes(std::move(words), home.env({{"VC_DEV", "true"}}));
  Measured m;
  pollfd fds[2] = {{child.out, POLLIN, 0}, {child.err, POLLIN, 0}};
  int open = 2;
  static char buf[1 << 16];
  while (open > 0) {
    if (poll(fds, 2, 60000) <= 0) break;
    for (auto& f : fds) {
      if (f.fd < 0 || !(f.revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = read(f.fd, buf, sizeof buf);
      if (n <= 0) {
        close(f.fd);
        f.fd = -1;
        --open;
      } else if (f.fd == child.out) {
        m.outBytes += static_cast<std::size_t>(n);
        for (ssize_t i = 0; i < n; ++i) m.outLines += buf[i] == '\n' ? 1 : 0;
        m.outTail = (m.outTail + std::string(buf, static_cast<std::size_t>(n)));
        if (m.outTail.size() > 64) m.outTail.erase(0, m.outTail.size() - 64);
      } else {
        m.err.append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  int wstatus = 0;
  rusage usage{};
  ::wait4(child.pid, &wstatus, 0, &usage);
  m.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  m.peakResident = static_cast<std::size_t>(usage.ru_maxrss) * 1024;
  return m;
}

TEST(ListsMemory, LongListsAreWrittenAsTheyCome) {
  std::atomic<std::size_t> records{0};
  RawServer server([&records](int conn, RawServer& s) {
    std::string request;
    if (!s.readRequest(conn, &request)) return;
    const std::string path = pathOf(request);
    // The info report's messages too: it holds them until its other answers are in.
    if (!isListPath(path) && path != "/v3/containers/messages") return answerSmall(conn, path);
    if (!RawServer::send(conn,
                         "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                         "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n")) {
      return;
    }
    std::string piece = "[";
    std::size_t sent = 0, n = 0;
    auto chunk = [&conn](const std::string& data) {
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", data.size());
      return RawServer::send(conn, size + data + "\r\n");
    };
    while (sent + piece.size() < kListBytes) {
      piece += (n > 0 ? "," : "") + record(n);
      ++n;
      if (piece.size() >= 65536) {
        if (!chunk(piece)) return;
        sent += piece.size();
        piece.clear();
      }
    }
    if (chunk(piece + "]")) RawServer::send(conn, "0\r\n\r\n");
    records = n;
  });
  const TestHome home(server);
  struct Case {
    std::vector<std::string> args;
    bool lineEach;  // one line a record (the column)
    std::string end;
  };
  const Case cases[] = {
      {{"groups", "--json"}, false, "}\n]\n"},
      {{"group-instances", "web", "--json"}, false, "}\n]\n"},
      {{"ips", "--json"}, false, "}\n]\n"},
      {{"volumes", "--json"}, false, "}\n]\n"},
      {{"volume-fs", "--json"}, false, "}\n]\n"},
      {{"groups", "-q"}, true, "\n"},
      {{"ips", "-q"}, true, "\n"},
      {{"volumes"}, true, "\n"},
      {{"info"}, false, "\n"},
      {{"info", "--json"}, false, "}\n"},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& word : c.args) shown += (shown.empty() ? "" : " ") + word;
    const Measured m = measure(home.home, c.args);
    ASSERT_EQ(m.status, 0) << shown << ": " << m.err;
    EXPECT_EQ(m.err, "") << shown;
    ASSERT_GE(m.outTail.size(), c.end.size()) << shown;
    EXPECT_EQ(m.outTail.substr(m.outTail.size() - c.end.size()), c.end) << shown;
    if (c.lineEach) {
      EXPECT_EQ(m.outLines, records.load()) << shown;
    }
    EXPECT_LT(m.peakResident, kMostResidentBytes) << shown << ": " << m.peakResident / 1024 << " KiB";
  }
}
#endif

}  // namespace
