// The floor for one service call: the least a client can do to fetch one resource. One TCP
// connection to 127.0.0.1, optionally TLS 1.3 with a client certificate and the server checked
// against one CA file and the host name, one GET, read to the end, exit. Headers after the
// path are sent as they stand; "@FILE" sends the lines of FILE, so a token stays out of the
// process arguments. The body goes to standard output so a caller can check it.
//
//   bench-floor tls HOST PORT PATH CERT KEY CA [HEADER...]
//   bench-floor plain HOST PORT PATH [HEADER...]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

int fail(const char* what) {
  std::fprintf(stderr, "bench-floor: %s\n", what);
  ERR_print_errors_fp(stderr);
  return 1;
}

int connectLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool writeAll(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t n = write(fd, s.data() + off, s.size() - off);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

// Prints the body of a complete "Connection: close" response; 0 for a 2xx status.
int finish(const std::string& resp) {
  size_t end = resp.find("\r\n\r\n");
  if (end == std::string::npos || resp.compare(0, 9, "HTTP/1.1 ") != 0) return fail("no HTTP response");
  if (resp[9] != '2') return fail("status is not 2xx");
  std::fwrite(resp.data() + end + 4, 1, resp.size() - end - 4, stdout);
  return 0;
}

std::string request(const char* host, int port, const char* path, char** headers, int nheaders) {
  std::string r = std::string("GET ") + path + " HTTP/1.1\r\nHost: " + host + ":" + std::to_string(port) +
                  "\r\nConnection: close\r\n";
  for (int i = 0; i < nheaders; ++i) {
    if (headers[i][0] != '@') {
      r += std::string(headers[i]) + "\r\n";
      continue;
    }
    std::ifstream in(headers[i] + 1);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) r += line + "\r\n";
    }
  }
  return r + "\r\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return fail("usage: bench-floor tls|plain HOST PORT PATH [CERT KEY CA] [HEADER...]");
  bool tls = std::strcmp(argv[1], "tls") == 0;
  const char* host = argv[2];
  int port = std::atoi(argv[3]);
  const char* path = argv[4];
  if (tls && argc < 8) return fail("tls needs CERT KEY CA");
  int first = tls ? 8 : 5;
  std::string req = request(host, port, path, argv + first, argc - first);

  int fd = connectLoopback(port);
  if (fd < 0) return fail("cannot connect");
  std::string resp;
  char buf[64 * 1024];
  if (!tls) {
    if (!writeAll(fd, req)) return fail("write failed");
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) resp.append(buf, static_cast<size_t>(n));
    close(fd);
    return finish(resp);
  }

  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) return fail("SSL_CTX_new");
  SSL_CTX_set_min_proto_version(ctx, TLS1_3_VERSION);
  if (SSL_CTX_use_certificate_chain_file(ctx, argv[5]) != 1) return fail("client certificate");
  if (SSL_CTX_use_PrivateKey_file(ctx, argv[6], SSL_FILETYPE_PEM) != 1) return fail("client key");
  if (SSL_CTX_load_verify_locations(ctx, argv[7], nullptr) != 1) return fail("CA file");
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL* ssl = SSL_new(ctx);
  SSL_set_tlsext_host_name(ssl, host);
  SSL_set1_host(ssl, host);
  SSL_set_fd(ssl, fd);
  if (SSL_connect(ssl) != 1) return fail("handshake");
  if (SSL_write(ssl, req.data(), static_cast<int>(req.size())) != static_cast<int>(req.size()))
    return fail("write failed");
  int n;
  while ((n = SSL_read(ssl, buf, sizeof buf)) > 0) resp.append(buf, static_cast<size_t>(n));
  SSL_shutdown(ssl);
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  close(fd);
  return finish(resp);
}
