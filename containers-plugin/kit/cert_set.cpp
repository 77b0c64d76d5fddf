#include "containers-plugin/kit/cert_set.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <memory>
#include <string_view>
#include <vector>

#include "kestrix-cli-sdk/common/file_helpers/file_helpers.hpp"

namespace vc::certset {
namespace {

namespace files = kestrix::file_helpers;

constexpr const char* kNames[] = {"ca.pem", "server.pem", "cert.pem", "key.pem"};

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

// A key under a passphrase cannot serve an unattended client, and OpenSSL's
// own prompt would read the terminal: refuse it without asking.
int noPassphrase(char*, int, int, void*) { return 0; }

std::unique_ptr<BIO, BioFree> reader(const std::string& text) {
  if (text.size() > INT_MAX) return nullptr;
  return std::unique_ptr<BIO, BioFree>(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

std::unique_ptr<X509, CertFree> readCert(const std::string& text) {
  auto bio = reader(text);
  if (!bio) return nullptr;
  return std::unique_ptr<X509, CertFree>(PEM_read_bio_X509(bio.get(), nullptr, noPassphrase, nullptr));
}

std::unique_ptr<EVP_PKEY, KeyFree> readKey(const std::string& text) {
  auto bio = reader(text);
  if (!bio) return nullptr;
  return std::unique_ptr<EVP_PKEY, KeyFree>(PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassphrase, nullptr));
}

// The certificates are made as any new file is (0666 less the umask), but
// never writable by group or others, who could otherwise swap the CA the
// service is checked against. The key is the user's alone.
mode_t certificateMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask & ~static_cast<mode_t>(S_IWGRP | S_IWOTH);
}

std::vector<files::FileEntry> entries(const Set& set) {
  const mode_t mode = certificateMode();
  return {{"ca.pem", set.ca, mode},
          {"server.pem", set.server, mode},
          {"cert.pem", set.cert, mode},
          {"key.pem", set.key, 0600}};
}

std::string linkTarget(const std::string& path) {
  char buf[256];
  ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
  return n < 0 ? "" : std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace

kestrix::Error Check(const Set& set) {
  // The request client reads the same error queue later.
  struct ClearErrors {
    ~ClearErrors() { ERR_clear_error(); }
  } clear;
  if (!readCert(set.ca)) return kestrix::Error("ca.pem: not a PEM certificate");
  auto cert = readCert(set.cert);
  if (!cert) return kestrix::Error("cert.pem: not a PEM certificate");
  auto key = readKey(set.key);
  if (!key) return kestrix::Error("key.pem: not a PEM private key without a passphrase");
  if (X509_check_private_key(cert.get(), key.get()) != 1) {
    return kestrix::Error("cert.pem and key.pem do not belong together");
  }
  return {};
}

kestrix::Error WriteFolder(const std::string& root, const std::string& dir, const Set& set) {
  files::FolderLock lock;
  if (auto err = lock.Take(root)) return err;
  return files::ReplaceFolderAtomic(dir, entries(set));
}

kestrix::Error WriteRoot(const std::string& root, const Set& set) {
  files::FolderLock lock;
  if (auto err = lock.Take(root)) return err;
  const std::string folder = root + "/" + kRootSetFolder;
  for (const char* name : kNames) files::RemoveStaleTemporaries(root + "/" + name);

  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) {
    // Before the names become links, the folder takes the files they hold
    // today, so that they show the same set until the switch.
    std::vector<files::FileEntry> current;
    for (const char* name : kNames) {
      const std::string path = root + "/" + name;
      struct stat file {};
      if (::lstat(path.c_str(), &file) != 0 || !S_ISREG(file.st_mode)) continue;
      auto text = files::ReadFile(path);
      if (text.err) return text.err;
      const mode_t mode = std::string_view(name) == "key.pem" ? 0600 : file.st_mode & 07777;
      current.push_back({name, std::move(text.value), mode});
    }
    if (auto err = files::ReplaceFolderAtomic(folder, current)) return err;
  }
  for (const char* name : kNames) {
    const std::string target = std::string(kRootSetFolder) + "/" + name;
    if (linkTarget(root + "/" + name) == target) continue;
    if (auto err = files::ReplaceWithLink(root + "/" + name, target)) return err;
  }
  return files::ReplaceFolderAtomic(folder, entries(set));
}

}  // namespace vc::certset
