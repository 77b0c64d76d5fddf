// Certificate authority of the stand-in service (internal to sandbox/).
#pragma once

#include <openssl/types.h>

#include <memory>
#include <string>
#include <vector>

namespace vcsandbox::pki {

struct KeyFree {
  void operator()(EVP_PKEY* k) const;
};
struct CertFree {
  void operator()(X509* c) const;
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

struct Pair {
  Cert cert;
  Key key;
  std::string certPem() const;
  std::string keyPem() const;
};

// ECDSA P-256 throughout: key generation is cheap enough to mint a pair per request.
Pair makeCa(const std::string& commonName);
Pair makeServer(const Pair& ca, const std::string& commonName, const std::vector<std::string>& dnsNames);
Pair makeClient(const Pair& ca, const std::string& commonName, const std::string& org);

Pair loadPair(const std::string& certPem, const std::string& keyPem);
std::string subjectOf(const X509* cert);
std::string commonNameOf(const X509* cert);

}  // namespace vcsandbox::pki
