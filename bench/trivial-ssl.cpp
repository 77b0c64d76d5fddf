// The start-up floor: a process linked with libssl and libcrypto only that does nothing.
#include <openssl/ssl.h>

int main(int argc, char**) {
  // Referenced so the libraries stay linked; never called in a benchmark run.
  if (argc > 99) OpenSSL_version_num();
  return 0;
}
