// The stored certificate sets under hostile records and killed runs: a record
// that cannot work never replaces a working set, and a killed init leaves
// each folder with the old set or the new one, never a mix, and no leftovers
// once the next init has run.
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <thread>

#include <nlohmann/json.hpp>

#include "e2e/init/fake_docker.hpp"
#include "e2e/support/harness.hpp"
#include "sandbox/sandbox.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// These deleters let unique_ptr own OpenSSL objects, so the early returns in unusable release
// whatever was already parsed.
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Cert = std::unique_ptr<X509, CertFree>;
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

// A passphrase of length 0 makes an encrypted key fail to parse. Without a callback OpenSSL would
// prompt on the terminal, and the test would hang.
int noPassphrase(char*, int, int, void*) { return 0; }

// The BIO reads the string in place and does not copy it, so the text must outlive the BIO.
std::unique_ptr<BIO, BioFree> memBio(const std::string& text) {
  return std::unique_ptr<BIO, BioFree>(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}
// The temporary BIO lives until the end of the full expression, which is long enough for the read.
// Text that does not parse gives a null Cert and leaves entries in OpenSSL's error queue.
Cert readCert(const std::string& pem) { return Cert(PEM_read_bio_X509(memBio(pem).get(), nullptr, nullptr, nullptr)); }
Key readKey(const std::string& pem) {
  return Key(PEM_read_bio_PrivateKey(memBio(pem).get(), nullptr, noPassphrase, nullptr));
}

// Without a cipher the passphrase goes unused and the key is written in the clear; with one it is
// encrypted under the six characters of pass.
std::string keyPem(EVP_PKEY* key, const EVP_CIPHER* cipher = nullptr) {
  std::unique_ptr<BIO, BioFree> out(BIO_new(BIO_s_mem()));
  char pass[] = "secret";
  PEM_write_bio_PrivateKey(out.get(), key, cipher, reinterpret_cast<unsigned char*>(pass), 6, nullptr, nullptr);
  char* data = nullptr;
  // The pointer leads into memory that the BIO owns, so the bytes are copied into the returned
  // string before the BIO is freed.
  long n = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<std::size_t>(n));
}

std::string publicKeyPem(EVP_PKEY* key) {
  std::unique_ptr<BIO, BioFree> out(BIO_new(BIO_s_mem()));
  PEM_write_bio_PUBKEY(out.get(), key);
  char* data = nullptr;
  long n = BIO_get_mem_data(out.get(), &data);
  return std::string(data, static_cast<std::size_t>(n));
}

// What a folder holds under the four names, read through any link.
std::map<std::string, std::string> setIn(const fs::path& dir) {
  // A file that cannot be opened gets no entry, while an empty one gets an empty string, so the
  // size of the map tells how many of the four could be read.
  std::map<std::string, std::string> out;
  for (const char* name : {"ca.pem", "server.pem", "cert.pem", "key.pem"}) {
    std::ifstream in(dir / name, std::ios::binary);
    if (in) out[name] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return out;
}

// The names whose content differs between two readings of a folder.
std::vector<std::string> changed(const std::map<std::string, std::string>& before,
                                 const std::map<std::string, std::string>& after) {
  std::vector<std::string> out;
  for (const char* name : {"ca.pem", "server.pem", "cert.pem", "key.pem"}) {
    auto a = before.find(name);
    auto b = after.find(name);
    // A name counts as changed when it is present on one side only, or on both with different
    // bytes. The first test settles the one-sided case, so b is dereferenced only when both
    // entries exist.
    if ((a == before.end()) != (b == after.end()) || (a != before.end() && a->second != b->second)) out.push_back(name);
  }
  return out;
}

// Every entry below the folder, for comparing before and after.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> out;
  // With an error code instead of exceptions, a folder that does not exist gives an empty list,
  // and a failure on the way ends the walk with what was found so far.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    out.push_back(it->path().lexically_relative(dir).string());
  }
  // Directory order is unspecified, so without sorting two listings of the same folder could
  // compare as different.
  std::sort(out.begin(), out.end());
  return out;
}

// Entries a writer leaves only while it works: any dot name except the
// folder that the certificate root's names lead into.
std::vector<std::string> temporaries(const fs::path& certRoot) {
  std::vector<std::string> out;
  for (const auto& name : listing(certRoot)) {
    // Only the last component is tested for the dot, at any depth, while the exemption compares
    // the whole relative path and so applies to .latest directly under the root.
    const std::string last = fs::path(name).filename().string();
    if (!last.empty() && last[0] == '.' && name != ".latest" && name.rfind(".latest/", 0) != 0) out.push_back(name);
  }
  return out;
}

class InitCertSet : public ::testing::Test {
 protected:
  InitCertSet() : docker(home) {}
  // The first init gives every test a complete working set to start from; the assertion stops a
  // test whose later comparisons would otherwise have nothing to compare with.
  void SetUp() override {
    sb.start();
    sb.layOutHome(home.path(), false);
    auto first = run({"init"});
    ASSERT_EQ(first.status, 0) << first.out << first.err;
  }
  // SSL_CERT_FILE trusts the stand-in before any certificate folder exists.
  std::map<std::string, std::string> env() const {
    auto e = home.env(docker.env());
    e["SSL_CERT_FILE"] = sb.caFile().string();
    return e;
  }
  e2e::RunResult run(const std::vector<std::string>& words) const {
    return e2e::runProcess(e2e::pluginPath(), words, env());
  }
  fs::path certRoot() const { return home.path() / ".vcx/certs"; }
  // The set is kept per service host and space below the root, and the root offers the same four
  // names, so tests check both places.
  fs::path certDir() const { return certRoot() / sb.apiHost() / sb.options().spaceGuid; }

  // Empty when the folder holds a set that a client can use: the service's
  // CA, and a certificate it issued with the key that belongs to it.
  std::string unusable(const fs::path& dir) const {
    // The count is checked first because indexing the map would add empty entries for missing
    // names. The checks run from cheap to costly, and the first one that fails gives the reason.
    auto set = setIn(dir);
    if (set.size() != 4) return "not all four files";
    if (set["ca.pem"] != sb.caPem()) return "ca.pem is not the service's CA";
    Cert cert = readCert(set["cert.pem"]);
    Key key = readKey(set["key.pem"]);
    Cert ca = readCert(set["ca.pem"]);
    // Failed reads leave errors queued for the thread, where later OpenSSL calls in this process
    // could pick them up.
    ERR_clear_error();
    if (!cert || !key || !ca) return "a file does not parse";
    if (X509_check_private_key(cert.get(), key.get()) != 1) {
      ERR_clear_error();
      return "cert.pem and key.pem are not a pair";
    }
    Key caKey(X509_get_pubkey(ca.get()));
    // This checks the signature against the CA's public key and nothing else, neither dates nor
    // names. Failure can be 0 or negative, hence the comparison with 1.
    if (X509_verify(cert.get(), caKey.get()) != 1) {
      ERR_clear_error();
      return "cert.pem is not issued by the CA";
    }
    return "";
  }

  // The order of these members matters: docker is constructed from home, so home has to be
  // declared before it.
  vcsandbox::Sandbox sb;  // HTTPS on 8443
  e2e::TempHome home;
  e2e::FakeDocker docker;
};

TEST_F(InitCertSet, AHostileRecordLeavesTheWorkingSetAsItWas) {
  // Two separate issues supply a certificate and a key that each parse but do not belong together;
  // only comparing them with each other reveals the mismatch.
  const auto issueA = sb.issueClientCert();
  const auto issueB = sb.issueClientCert();
  Key other(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  Key own = readKey(issueA.keyPem);
  ASSERT_TRUE(other && own);
  // Each record starts as the complete first issue and has only the named fields replaced, so a
  // refusal can be traced to that one change.
  auto record = [&](std::map<std::string, std::string> change) {
    json r = {{"ca_cert", issueA.caPem},
              {"server_cert", issueA.serverPem},
              {"user_cert", issueA.certPem},
              {"user_key", issueA.keyPem},
              {"reg_host", "registry.vc.localhost"}};
    for (const auto& [k, v] : change) r[k] = v;
    return r.dump();
  };
  // The BEGIN and END lines are well formed but no certificate lies between them, so looking for
  // the markers alone would let this through.
  const std::string armouredJunk = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
  const std::pair<const char*, std::string> cases[] = {
      {"mismatched pair", record({{"user_key", issueB.keyPem}})},
      {"certificate not PEM", record({{"user_cert", "CERT"}})},
      {"key not PEM", record({{"user_key", "KEY"}})},
      {"CA not PEM", record({{"ca_cert", "CA"}})},
      {"CA armour around junk", record({{"ca_cert", armouredJunk}})},
      {"certificate armour around junk", record({{"user_cert", armouredJunk}})},
      {"key of another type", record({{"user_key", keyPem(other.get())}})},
      {"key under a passphrase", record({{"user_key", keyPem(own.get(), EVP_aes_256_cbc())}})},
      {"public key in the key's place", record({{"user_key", publicKeyPem(own.get())}})},
      {"certificate in the key's place", record({{"user_key", issueA.certPem}})},
      {"key in the certificate's place", record({{"user_cert", issueA.keyPem}})},
  };
  // The snapshots are taken once, before the loop, so every case is measured against the original
  // set and damage from an earlier case cannot become the new baseline.
  const auto rootBefore = setIn(certRoot());
  const auto dirBefore = setIn(certDir());
  const auto listingBefore = listing(certRoot());
  ASSERT_EQ(unusable(certDir()), "");

  for (const auto& [name, body] : cases) {
    sb.clearOverrides();
    sb.addOverride({.method = "PUT", .path = "/v3/tlskey/refresh", .status = 201, .body = body});
    auto r = run({"init"});
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_EQ(r.out,
              "Deleting old configuration file...\nGenerating client certificates for Vorlan Containers...\n"
              "FAILED\nThe attempt to get certificates failed. Try again later.\n\n")
        << name;
    EXPECT_EQ(r.err, "") << name;
    EXPECT_EQ(changed(rootBefore, setIn(certRoot())), std::vector<std::string>{}) << name << ": root";
    EXPECT_EQ(changed(dirBefore, setIn(certDir())), std::vector<std::string>{}) << name << ": space folder";
    EXPECT_EQ(listing(certRoot()), listingBefore) << name;
  }
  // The working pair still reaches the service.
  sb.clearOverrides();
  auto groups = e2e::runProcess(e2e::pluginPath(), {"groups", "-q"}, home.env(docker.env()));
  EXPECT_EQ(groups.status, 0) << groups.out << groups.err;
}

TEST_F(InitCertSet, AFolderThatCannotBeWrittenEndsInitAndKeepsTheSpaceSet) {
  // The root's set folder replaced by a file: the root cannot take the set.
  const auto dirBefore = setIn(certDir());
  fs::remove_all(certRoot() / ".latest");
  home.writeFile(".vcx/certs/.latest", "in the way");
  auto r = run({"init"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "Deleting old configuration file...\nGenerating client certificates for Vorlan Containers...\n"
            "Client certificates are being stored in " +
                certRoot().string() + "/...\n\nFAILED\nwrite " + certRoot().string() + "/.latest: not a directory\n\n")
      << r.err;
  // A failure at the root must not leave the space folder with the new set while the root lacks
  // it.
  EXPECT_EQ(changed(dirBefore, setIn(certDir())), std::vector<std::string>{});
  EXPECT_EQ(temporaries(certRoot()), std::vector<std::string>{});
}

// Starts init in a process group of its own, so that a kill also ends the
// docker runs it started.
pid_t startInit(const std::map<std::string, std::string>& env) {
  std::vector<std::string> words{e2e::pluginPath(), "init"};
  // The argument and environment arrays are built before fork, because a child forked from a
  // process with several threads should not allocate memory before exec.
  const e2e::ExecArgs exec(std::move(words), env);
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    exec.exec();
    // Reached only when exec fails. _exit skips the exit handlers and buffered output that the
    // child inherited from the test process.
    _exit(127);
  }
  // Parent and child both set the group, so it exists whichever runs first; otherwise a kill after
  // a very short delay could find no such group.
  setpgid(pid, pid);
  return pid;
}

int killAndReap(pid_t pid) {
  // A negative pid addresses the whole process group. If init has already finished it stays a
  // zombie until waitpid, so the status still tells a normal exit from a kill.
  kill(-pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

TEST_F(InitCertSet, AKilledInitLeavesTheOldSetOrTheNewOneAndNoLeftovers) {
  constexpr int kKills = 100;
  // Kill moments spread over twice the time a run takes to store its set,
  // so that they fall before, during and after the writing.
  const auto first = setIn(certDir());
  const auto start = std::chrono::steady_clock::now();
  const pid_t probe = startInit(env());
  // Polls until the space folder's content differs from the set that SetUp stored; the 20-second
  // limit keeps a probe that never stores anything from looping forever.
  while (setIn(certDir()) == first && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  const auto stored = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  int probeStatus = 0;
  waitpid(probe, &probeStatus, 0);
  ASSERT_TRUE(WIFEXITED(probeStatus) && WEXITSTATUS(probeStatus) == 0);
  // The fixed seed repeats the same sequence of random draws on every run, though the measured
  // range and scheduling still vary.
  std::mt19937 random(20240611);
  std::uniform_int_distribution<long> moment(0, 2 * stored.count());

  // leftAfterKill is only reported: a killed run may leave temporaries behind, and it is the
  // following complete init that has to clear them.
  int killed = 0, finished = 0, replaced = 0, kept = 0, leftAfterKill = 0;
  std::vector<std::string> faults;
  for (int i = 0; i < kKills; ++i) {
    const auto before = setIn(certDir());
    const pid_t pid = startInit(env());
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    const int status = killAndReap(pid);
    (WIFSIGNALED(status) ? killed : finished)++;
    (setIn(certDir()) == before ? kept : replaced)++;
    // Each folder is judged on its own, since a kill may fall between the two writes and leave the
    // new set in one and the old in the other; they must agree only after the final init.
    for (const fs::path& dir : {certRoot(), certDir()}) {
      auto why = unusable(dir);
      // Faults are collected instead of asserted, so all 100 kills run and the final comparison
      // lists every failure with its round and folder.
      if (!why.empty()) faults.push_back("kill " + std::to_string(i) + ": " + dir.string() + ": " + why);
    }
    if (!temporaries(certRoot()).empty()) ++leftAfterKill;
  }
  auto last = run({"init"});
  EXPECT_EQ(last.status, 0) << last.out << last.err;
  EXPECT_EQ(unusable(certRoot()), "");
  EXPECT_EQ(unusable(certDir()), "");
  EXPECT_EQ(setIn(certRoot()), setIn(certDir()));
  EXPECT_EQ(temporaries(certRoot()), std::vector<std::string>{});
  EXPECT_EQ(faults, std::vector<std::string>{});
  std::cout << "set stored after " << stored.count() / 1000 << " ms; kills " << kKills << ": killed " << killed
            << ", finished " << finished << "; set replaced " << replaced << ", kept " << kept
            << "; leftovers right after a kill " << leftAfterKill << "; mixed or unusable folders " << faults.size()
            << "\n";
}

}  // namespace
