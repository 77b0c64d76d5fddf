// The service side of bench/lists-memory: plain HTTP on loopback, every list
// the plugin reads answered with records until the body holds at least
// --bytes bytes, written as it is made (chunked), so the server holds one
// piece and never the body. The info report's other calls get small bodies;
// --messages-bytes sizes its message list (default: none). Prints
// "ready PORT" once it listens; runs until SIGINT or SIGTERM.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace {

// The type a signal handler may write; volatile makes the loop in main() read it anew each time.
volatile std::sig_atomic_t stopping = 0;
void onStop(int) { stopping = 1; }

bool sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // One send may take only a part, hence the loop. MSG_NOSIGNAL turns a client that has gone
    // into a false result instead of a SIGPIPE that would end the server.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The request's path without its query, once its headers are in.
std::string readPath(int fd) {
  std::string got;
  char buf[4096];
  // Reads until the blank line after the headers, or gives up looking once 64 KiB have come.
  while (got.find("\r\n\r\n") == std::string::npos && got.size() < 65536) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // A client that closes early gives an empty path, which serve() answers like an unknown one.
    if (n <= 0) return "";
    got.append(buf, static_cast<std::size_t>(n));
  }
  const auto sp = got.find(' ');
  // For "GET /v3/volumes/json?x=1 HTTP/1.1", sp is 3 and end is 20, the question mark, which
  // leaves the 16 characters of /v3/volumes/json. Without a space, sp + 1 wraps to 0, and the test
  // below returns an empty path.
  const auto end = got.find_first_of(" ?", sp + 1);
  return sp == std::string::npos || end == std::string::npos ? "" : got.substr(sp + 1, end - sp - 1);
}

using Record = std::function<std::string(std::size_t i)>;

std::string hex(std::size_t i) {
  char b[32];
  // At least twelve digits with leading zeros, so 255 gives 0000000000ff and the ids keep one
  // length.
  std::snprintf(b, sizeof b, "%012zx", i);
  return b;
}

// Records shaped as the service sends them, each a few hundred bytes.
const Record kGroup = [](std::size_t i) {
  // Each record depends on its index alone, so the same --bytes gives the same body in every run.
  const std::string n = std::to_string(i);
  return R"({"Id":"5e1c4d2a-)" + hex(i) + R"(","Name":"web-)" + n + R"(","Port":8080,"Routes":["web-)" + n +
         R"(.vc.localhost"],"Status":"CREATE_COMPLETE","Creation_time":"2016-10-25T14:03:12Z",)"
         R"("Updated_time":"2016-10-25T14:03:12Z","Image":"registry.vc.localhost/dev/web:1.)" +
         n + R"(","Memory":256,"Env":["MODE=production"],"Description":"bench group )" + n + R"("})";
};
const Record kInstance = [](std::size_t i) {
  const std::string n = std::to_string(i);
  return R"({"Id":"c-)" + hex(i) + R"(","Name":"web-)" + n +
         R"(","Group":{"Id":"g-1","Name":"web"},"Image":"registry.vc.localhost/dev/web:1","ImageId":"sha256:)" +
         hex(i) +
         R"(","Command":"/bin/serve","Created":1477404192,"Started":1477404200,)"
         R"("ContainerState":"Running","Status":"Up","NetworkSettings":{"IpAddress":"172.31.0.5",)"
         R"("PublicIpAddress":""},"Ports":[80,443],"Names":["web-)" +
         n + R"("],"Memory":256,"VCPU":1,"SizeRootFs":0,"SizeRw":0})";
};
const Record kIp = [](std::size_t i) {
  // The index is spread over the last three parts of the address: 65793 gives 10.1.1.1. Even ones
  // are bound to a container and odd ones have an empty ContainerId, so a list holds both cases.
  return R"({"IpAddress":"10.)" + std::to_string(i / 65536 % 256) + "." + std::to_string(i / 256 % 256) + "." +
         std::to_string(i % 256) + R"(","Bindings":{"ContainerId":")" + (i % 2 == 0 ? "c-" + hex(i) : "") +
         R"("},"Status":"ALLOCATED","Id":"ip-)" + hex(i) + R"("})";
};
const Record kVolume = [](std::size_t i) {
  return R"({"volName":"data-)" + std::to_string(i) +
         R"(","spaceGuid":"5a9d3e1c-0000-4000-8000-00000000space","fsId":"fs-)" + hex(i) +
         R"(","hostPath":"/vol/5a9d3e1c/data-)" + std::to_string(i) + R"(","otherSpaceVisibility":["s1","s2"]})";
};
const Record kFileSystem = [](std::size_t i) {
  return R"({"fsName":"fs-)" + std::to_string(i) +
         R"(","capacity":20,"iops":0.25,"state":"READY","created_date":"2016-10-25T14:03:12Z",)"
         R"("updated_date":"2016-10-25T14:03:12Z","hostPath":"/fs/)" +
         hex(i) + R"(","orderId":)" + std::to_string(i) + R"(,"spaceGuid":"5a9d3e1c-0000-4000-8000-00000000space"})";
};
const Record kMessage = [](std::size_t i) {
  return R"({"message":"maintenance window )" + std::to_string(i) +
         R"( for the container service","created_date":"2026-12-01T08:00:00Z"})";
};

// One chunk of HTTP's chunked coding: the size in hexadecimal, the data, a line end; 65536 bytes
// are announced as 10000. The data must not be empty, because a chunk of size 0 ends the body.
bool sendChunk(int fd, std::string_view data) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return sendAll(fd, size) && sendAll(fd, data) && sendAll(fd, "\r\n");
}

// A list of at least bytes bytes (an empty one for 0), in pieces of about 64 KiB.
void sendList(int fd, const Record& record, std::size_t bytes) {
  if (!sendAll(fd,
               "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n"
               "Connection: close\r\n\r\n")) {
    return;
  }
  // The bracket is part of the first piece and counts toward the size.
  std::string piece = "[";
  std::size_t sent = 0;
  // What is sent and what still waits are added up, so the list stops with the first record that
  // reaches the size. For 0 bytes no record is made and the body is "[]".
  for (std::size_t i = 0; sent + piece.size() < bytes; ++i) {
    if (i > 0) piece += ',';
    piece += record(i);
    // Sent and cleared as soon as it is full, so memory use doesn't grow with the length of the
    // list.
    if (piece.size() >= 65536) {
      if (!sendChunk(fd, piece)) return;
      sent += piece.size();
      piece.clear();
    }
  }
  // The last piece holds at least this bracket, even right after a full one was sent, so it is
  // never an empty chunk.
  piece += ']';
  // The closing chunk goes out only if the last piece did; a client can thus tell a broken list
  // from a complete one.
  if (sendChunk(fd, piece)) sendAll(fd, "0\r\n\r\n");
}

// The small bodies are held whole, so their length is sent ahead and no chunks are needed.
void sendObject(int fd, const std::string& body) {
  sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                  "\r\nConnection: close\r\n\r\n" + body);
}

// Runs on a thread of its own, answers one request and closes fd, which it owns from the accept
// on.
void serve(int fd, std::size_t bytes, std::size_t messageBytes) {
  const std::string path = readPath(fd);
  if (path == "/v3/containers/groups") {
    sendList(fd, kGroup, bytes);
  } else if (path == "/v3/containers/json") {
    sendList(fd, kInstance, bytes);
  } else if (path == "/v3/containers/floating-ips") {
    sendList(fd, kIp, bytes);
  } else if (path == "/v3/volumes/json") {
    sendList(fd, kVolume, bytes);
  } else if (path == "/v3/volumes/fs/json") {
    sendList(fd, kFileSystem, bytes);
  } else if (path == "/v3/containers/messages") {
    sendList(fd, kMessage, messageBytes);
  } else if (path == "/v3/containers/version") {
    sendObject(fd, R"({"Version":"1.2","BuildId":"77","BuildTime":"2016-10-25T14:03:12Z"})");
  } else if (path == "/v3/registry/namespaces") {
    sendObject(fd, R"({"namespace":"bench"})");
  } else if (path == "/v3/containers/usage") {
    sendObject(fd, R"({"Environment":"bench","Limits":{"containers":-1,"floating_ips":-1,"memory_MB":-1,"vcpu":-1},)"
                   R"("Usage":{"containers":0,"floating_ips":0,"memory_MB":0,"running":0,"vcpu":0}})");
  } else {
    // An unknown path, or the empty one from a request that could not be read.
    sendAll(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  }
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t bytes = 0, messageBytes = 0;
  // Options are read in pairs, and a last one without a value is passed over. A value that is no
  // number becomes 0, which for --bytes leads to the usage text.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--bytes") bytes = std::strtoull(argv[i + 1], nullptr, 10);
    if (a == "--messages-bytes") messageBytes = std::strtoull(argv[i + 1], nullptr, 10);
  }
  if (bytes == 0) {
    std::fprintf(stderr, "usage: lists-memory-server --bytes N [--messages-bytes N]\n");
    return 2;
  }
  struct sigaction stop {};
  stop.sa_handler = onStop;
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGTERM, &stop, nullptr);
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays 0, so the system picks a free one; getsockname() reads it back for the ready
  // line.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener, 64) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::perror("lists-memory-server");
    return 1;
  }
  std::printf("ready %d\n", ntohs(addr.sin_port));
  // Whoever started the server waits for this line to learn the port, and a pipe would hold it
  // back unflushed.
  std::fflush(stdout);
  while (!stopping) {
    pollfd p{listener, POLLIN, 0};
    // The limit of 200 ms bounds how long a stop goes unnoticed when the signal is handled on a
    // serving thread and doesn't interrupt this poll. Timeouts and interruptions both lead back to
    // the test of stopping.
    if (::poll(&p, 1, 200) <= 0) continue;
    const int fd = ::accept(listener, nullptr, nullptr);
    // A thread for each connection keeps one slow reader from holding up the others. They are
    // detached, so leaving main() ends any answer still being sent.
    if (fd >= 0) std::thread(serve, fd, bytes, messageBytes).detach();
  }
  ::close(listener);
  return 0;
}
