#pragma once
// Shared set-up: the English catalogue, colour off, and a UI that writes to
// a buffer so that a Failed can be read back.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "unit/support/key_pair.hpp"
#include "containers-plugin/i18n/i18n.hpp"
#include "containers-plugin/kit/service_call.hpp"
#include "containers-plugin/request/request_client.hpp"
#include "containers-plugin/request/request_service.hpp"
#include "kestrix-cli-sdk/common/abort/abort.hpp"
#include "kestrix-cli-sdk/kestrix/terminal/color.hpp"
#include "kestrix-cli-sdk/kestrix/terminal/ui.hpp"

namespace reqtest {

class UiCapture {
 public:
  UiCapture() {
    static bool once = [] {
      vc::i18n::Init("en_US", vc::i18n::PosixDetector());
      return true;
    }();
    (void)once;
    kestrix::terminal::SetColorEnabled(false);
    kestrix::terminal::SetStdUI(kestrix::terminal::NewUI(in_, out_));
  }
  ~UiCapture() { kestrix::terminal::SetStdUI(kestrix::terminal::NewUI(std::cin, std::cout)); }
  std::string text() const { return out_.str(); }

 private:
  std::istringstream in_;
  std::ostringstream out_;
};

// Runs f, which must end in the quiet abort; returns what the UI printed.
template <class F>
std::string failedOutput(UiCapture& ui, F f) {
  try {
    f();
  } catch (const kestrix::Abort& a) {
    EXPECT_EQ(a.kind, kestrix::Abort::Kind::Quiet);
    return ui.text();
  }
  ADD_FAILURE() << "expected the command to end";
  return ui.text();
}

// The answer of a sent client as the recipe judges and reports it, on the
// UI the test captured.
inline vc::ServiceResult parse(vc::request::RequestClient& client) {
  vc::CommandEnv env;
  env.ui = &kestrix::terminal::StdUI();
  vc::ServiceAnswer answer = vc::request::AnswerOf(client);
  return vc::checkedAnswer(env, answer);
}

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vc-req-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = tmpl;
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }
  void write(const std::string& name, const std::string& content) const {
    std::ofstream(path_ / name, std::ios::binary) << content;
  }

 private:
  std::filesystem::path path_;
};

using testpki::makeKeyPair;

// A private key protected by a pass phrase, which the plugin cannot use.
inline std::string encryptedKey() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  BIO* b = BIO_new(BIO_s_mem());
  static char pass[] = "secret";
  PEM_write_bio_PrivateKey(b, key, EVP_aes_128_cbc(), reinterpret_cast<unsigned char*>(pass), 6, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  std::string s(data, static_cast<size_t>(n));
  BIO_free(b);
  EVP_PKEY_free(key);
  return s;
}

}  // namespace reqtest
