// The start-up baseline: a process that links what the plugin links and does nothing.
#include <curl/curl.h>
#include <openssl/ssl.h>
#include <zlib.h>

int main(int argc, char**) {
  // Referenced so the libraries stay linked; never called in a benchmark run.
  if (argc > 99) {
    curl_version();
    OpenSSL_version_num();
    zlibVersion();
  }
  return 0;
}
