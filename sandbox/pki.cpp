/*
 * Builds a small private certificate authority on OpenSSL: it mints P-256 keys and X.509
 * certificates, reloads a stored CA and reads names back out of certificates. A CA pair comes from
 * makeCa or loadPair and is then passed as issuer to makeServer or makeClient. The three makers
 * follow one order: key, certificate body, extensions, and the signature last, because it covers
 * everything set before it. OpenSSL objects sit in owning pointers, and detected failures leave as
 * std::runtime_error through fail.
 */
#include "sandbox/pki.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace vcsandbox::pki {

void KeyFree::operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
void CertFree::operator()(X509* c) const { X509_free(c); }

namespace {

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("certificate authority: " + what); }

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using Bio = std::unique_ptr<BIO, BioFree>;

// The pointer from BIO_get_mem_data belongs to the BIO, so the bytes are copied out before the
// caller's BIO is freed.
std::string drain(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, n > 0 ? static_cast<size_t>(n) : 0);
}

Key newKey() {
  Key key(EVP_EC_gen("P-256"));
  if (!key) fail("cannot generate a key");
  return key;
}

// The organisation is added before the CN, so subjectOf, which prints in reverse order, yields
// "CN=x,O=y". An empty organisation leaves the O entry out.
void setName(X509_NAME* name, const std::string& cn, const std::string& org) {
  if (!org.empty())
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(org.c_str()), -1, -1,
                               0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
}

// The value uses OpenSSL's configuration syntax, such as "critical,CA:TRUE". Issuer and subject go
// into the context because the key identifier extensions are computed from them.
void addExt(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) fail("bad extension " + value);
  // X509_add_ext stores a copy, so ext is still owned here and has to be freed.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

Cert newCert(const std::string& cn, const std::string& org, EVP_PKEY* key, long days) {
  Cert cert(X509_new());
  if (!cert) fail("out of memory");
  // The version field counts from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  RAND_bytes(serial, sizeof serial);
  serial[0] &= 0x7f;  // positive
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  // Starting an hour in the past keeps the certificate valid for a peer whose clock runs slightly
  // behind.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), days * 24 * 3600L);
  setName(X509_get_subject_name(cert.get()), cn, org);
  X509_set_pubkey(cert.get(), key);
  return cert;
}

// The issuer name is part of the signed data, so it has to be set before X509_sign.
void sign(X509* cert, const Pair& issuer) {
  X509_set_issuer_name(cert, X509_get_subject_name(issuer.cert.get()));
  if (X509_sign(cert, issuer.key.get(), EVP_sha256()) <= 0) fail("cannot sign");
}

}  // namespace

std::string Pair::certPem() const {
  Bio bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(bio.get(), cert.get());
  return drain(bio.get());
}

// The null cipher writes the key unencrypted, so loadPair needs no passphrase to read it back.
std::string Pair::keyPem() const {
  Bio bio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  return drain(bio.get());
}

// Self-signed: the certificate serves as its own issuer, both for the name and in the extension
// context.
Pair makeCa(const std::string& commonName) {
  Pair p;
  p.key = newKey();
  p.cert = newCert(commonName, "vc-sandbox", p.key.get(), 3650);
  X509_set_issuer_name(p.cert.get(), X509_get_subject_name(p.cert.get()));
  addExt(p.cert.get(), p.cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  addExt(p.cert.get(), p.cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  addExt(p.cert.get(), p.cert.get(), NID_subject_key_identifier, "hash");
  if (X509_sign(p.cert.get(), p.key.get(), EVP_sha256()) <= 0) fail("cannot sign the CA");
  return p;
}

Pair makeServer(const Pair& ca, const std::string& commonName, const std::vector<std::string>& dnsNames) {
  Pair p;
  p.key = newKey();
  p.cert = newCert(commonName, "vc-sandbox", p.key.get(), 365);
  std::string san;
  for (const auto& n : dnsNames) san += (san.empty() ? "DNS:" : ",DNS:") + n;
  san += ",IP:127.0.0.1";
  addExt(p.cert.get(), ca.cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  addExt(p.cert.get(), ca.cert.get(), NID_key_usage, "critical,digitalSignature,keyAgreement");
  addExt(p.cert.get(), ca.cert.get(), NID_ext_key_usage, "serverAuth");
  addExt(p.cert.get(), ca.cert.get(), NID_subject_alt_name, san);
  addExt(p.cert.get(), ca.cert.get(), NID_subject_key_identifier, "hash");
  // With "always", building this extension fails if the issuer has no subject key identifier;
  // makeCa adds one for this use.
  addExt(p.cert.get(), ca.cert.get(), NID_authority_key_identifier, "keyid:always");
  sign(p.cert.get(), ca);
  return p;
}

Pair makeClient(const Pair& ca, const std::string& commonName, const std::string& org) {
  Pair p;
  p.key = newKey();
  p.cert = newCert(commonName, org, p.key.get(), 365);
  addExt(p.cert.get(), ca.cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  addExt(p.cert.get(), ca.cert.get(), NID_key_usage, "critical,digitalSignature,keyAgreement");
  addExt(p.cert.get(), ca.cert.get(), NID_ext_key_usage, "clientAuth");
  addExt(p.cert.get(), ca.cert.get(), NID_authority_key_identifier, "keyid:always");
  sign(p.cert.get(), ca);
  return p;
}

Pair loadPair(const std::string& certPem, const std::string& keyPem) {
  Pair p;
  Bio cb(BIO_new_mem_buf(certPem.data(), static_cast<int>(certPem.size())));
  p.cert.reset(PEM_read_bio_X509(cb.get(), nullptr, nullptr, nullptr));
  Bio kb(BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size())));
  p.key.reset(PEM_read_bio_PrivateKey(kb.get(), nullptr, nullptr, nullptr));
  if (!p.cert || !p.key) fail("stored CA certificate or key does not parse");
  // A key from another pair would still sign, but the results would not verify against the stored
  // certificate.
  if (X509_check_private_key(p.cert.get(), p.key.get()) != 1) fail("stored CA key does not match its certificate");
  return p;
}

std::string subjectOf(const X509* cert) {
  Bio bio(BIO_new(BIO_s_mem()));
  X509_NAME_print_ex(bio.get(), X509_get_subject_name(cert), 0, XN_FLAG_RFC2253);
  return drain(bio.get());
}

// Takes the first CN if there are several, and returns an empty string if there is none or it
// cannot be converted.
std::string commonNameOf(const X509* cert) {
  X509_NAME* name = X509_get_subject_name(cert);
  int i = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
  if (i < 0) return {};
  ASN1_STRING* s = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i));
  unsigned char* utf8 = nullptr;
  int n = ASN1_STRING_to_UTF8(&utf8, s);
  if (n < 0) return {};
  std::string out(reinterpret_cast<char*>(utf8), static_cast<size_t>(n));
  OPENSSL_free(utf8);
  return out;
}

}  // namespace vcsandbox::pki
