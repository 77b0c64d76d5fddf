// The certificate set: which sets pass the check, and how the space folder
// and the certificate root take a new set, also when the writer is killed.
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "containers-plugin/kit/cert_set.hpp"
#include "sandbox/sandbox.hpp"

namespace {

namespace fs = std::filesystem;
using vc::certset::Set;

const char* const kNames[] = {"ca.pem", "server.pem", "cert.pem", "key.pem"};

// A file that is missing or cannot be opened reads as empty text, with no error. setIn relies on
// this: a set with a file missing compares unequal to a full one instead of stopping the test.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Follows links, so for a name in the root it gives the mode of the file behind the link. A path
// that cannot be read gives 0, which matches no expected mode.
unsigned modeOf(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Returns the key as PEM text: the public half alone, or the private key, encrypted when a cipher
// is given. Without a cipher the passphrase has no effect; 6 is its length without the ending NUL.
// The text is copied out before BIO_free because data points into the BIO's own memory.
std::string pemOf(EVP_PKEY* key, bool publicOnly, const EVP_CIPHER* cipher = nullptr) {
  BIO* out = BIO_new(BIO_s_mem());
  char pass[] = "secret";
  if (publicOnly) {
    PEM_write_bio_PUBKEY(out, key);
  } else {
    PEM_write_bio_PrivateKey(out, key, cipher, reinterpret_cast<unsigned char*>(pass), 6, nullptr, nullptr);
  }
  char* data = nullptr;
  long n = BIO_get_mem_data(out, &data);
  std::string text(data, static_cast<std::size_t>(n));
  BIO_free(out);
  return text;
}

// The caller owns the key and must free it. The result is null when the text holds no readable
// private key.
EVP_PKEY* keyOf(const std::string& pem) {
  BIO* in = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
  BIO_free(in);
  return key;
}

// The key of one call does not belong to the certificate of another, which gives the tests their
// mismatched pair and their distinct old and new sets.
Set issued(const vcsandbox::Sandbox& sb) {
  auto c = sb.issueClientCert();
  return {c.caPem, c.serverPem, c.certPem, c.keyPem};
}

// A folder of its own for a test, removed with its contents at the end of the scope. mkdtemp
// writes the final name over the X's, so it needs the string's own writable buffer. The destructor
// passes an error code so that a failed removal does not throw.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "certset-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    out.push_back(it->path().lexically_relative(dir).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

Set setIn(const fs::path& dir) {
  return {readFile(dir / "ca.pem"), readFile(dir / "server.pem"), readFile(dir / "cert.pem"),
          readFile(dir / "key.pem")};
}

// Used inside EXPECT_TRUE and not EXPECT_EQ: it lives in this unnamed namespace, where the lookup
// inside gtest's templates would not find it.
bool operator==(const Set& a, const Set& b) {
  return a.ca == b.ca && a.server == b.server && a.cert == b.cert && a.key == b.key;
}

TEST(CertSetCheck, OnlyAWorkingSetPasses) {
  vcsandbox::Sandbox sb;
  const Set good = issued(sb);
  const Set other = issued(sb);
  EVP_PKEY* own = keyOf(good.key);
  EVP_PKEY* foreign = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  ASSERT_TRUE(own && foreign);
  // Valid armour and valid base64, but far too short for a certificate, so the text gets past the
  // PEM layer and must fail when the certificate itself is parsed.
  const std::string junk = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
  // Changes one member of the good set, so a row's error can come from that change alone.
  auto with = [&](std::string Set::*member, std::string text) {
    Set s = good;
    s.*member = std::move(text);
    return s;
  };
  const struct {
    const char* name;
    Set set;
    std::string error;  // "" passes
  } cases[] = {
      {"issued set", good, ""},
      {"text around the blocks", with(&Set::key, "Bag Attributes\n" + good.key + "trailer\n"), ""},
      {"server certificate is not read", with(&Set::server, "anything"), ""},
      {"mismatched pair", with(&Set::key, other.key), "cert.pem and key.pem do not belong together"},
      {"key of another type", with(&Set::key, pemOf(foreign, false)), "cert.pem and key.pem do not belong together"},
      {"certificate not PEM", with(&Set::cert, "CERT"), "cert.pem: not a PEM certificate"},
      {"certificate armour around junk", with(&Set::cert, junk), "cert.pem: not a PEM certificate"},
      {"key in the certificate's place", with(&Set::cert, good.key), "cert.pem: not a PEM certificate"},
      {"key not PEM", with(&Set::key, "KEY"), "key.pem: not a PEM private key without a passphrase"},
      {"key under a passphrase", with(&Set::key, pemOf(own, false, EVP_aes_256_cbc())),
       "key.pem: not a PEM private key without a passphrase"},
      {"public key only", with(&Set::key, pemOf(own, true)), "key.pem: not a PEM private key without a passphrase"},
      {"certificate in the key's place", with(&Set::key, good.cert),
       "key.pem: not a PEM private key without a passphrase"},
      {"CA not PEM", with(&Set::ca, "CA"), "ca.pem: not a PEM certificate"},
      {"CA armour around junk", with(&Set::ca, junk), "ca.pem: not a PEM certificate"},
  };
  for (const auto& c : cases) {
    auto err = vc::certset::Check(c.set);
    EXPECT_EQ(err ? err.message() : "", c.error) << c.name;
    // Nothing stays behind for the request client to trip over.
    EXPECT_EQ(ERR_peek_error(), 0u) << c.name;
  }
  EVP_PKEY_free(own);
  EVP_PKEY_free(foreign);
}

TEST(CertSetWrite, TheRootsNamesLeadToTheNewSetAndItsSpaceFoldersStay) {
  vcsandbox::Sandbox sb;
  TempDir home;
  const fs::path root = home.path() / "certs";
  const Set old = issued(sb);
  // What an earlier version left: four plain files and a space folder.
  for (const auto& [name, text] : {std::pair{"ca.pem", old.ca}, std::pair{"server.pem", old.server},
                                   std::pair{"cert.pem", old.cert}, std::pair{"key.pem", old.key}}) {
    writeFile(root / name, text);
  }
  // Stands for the temporary file of a write that was cut short. It is absent from the listing
  // expected below, so WriteRoot has to clear it away.
  writeFile(root / ".key.pem.tmp.Xy12Zq", "half a key");
  writeFile(root / "containers-api.vc.localhost/space-1/cert.pem", "space set");

  const Set next = issued(sb);
  ASSERT_FALSE(vc::certset::WriteRoot(root.string(), next));
  EXPECT_TRUE(setIn(root) == next);
  for (const char* name : kNames) {
    EXPECT_EQ(fs::read_symlink(root / name), fs::path(".latest") / name) << name;
  }
  EXPECT_EQ(modeOf(root / "key.pem"), 0600u);
  EXPECT_EQ(modeOf(root / "cert.pem"), 0644u);
  EXPECT_EQ(readFile(root / "containers-api.vc.localhost/space-1/cert.pem"), "space set");
  EXPECT_EQ(listing(root),
            (std::vector<std::string>{".latest", ".latest/ca.pem", ".latest/cert.pem", ".latest/key.pem",
                                      ".latest/server.pem", "ca.pem", "cert.pem", "containers-api.vc.localhost",
                                      "containers-api.vc.localhost/space-1",
                                      "containers-api.vc.localhost/space-1/cert.pem", "key.pem", "server.pem"}));

  // A second set goes the same way, with no leftovers.
  const Set third = issued(sb);
  ASSERT_FALSE(vc::certset::WriteRoot(root.string(), third));
  EXPECT_TRUE(setIn(root) == third);
  // Twelve again: .latest and its four files, the four links, and the three entries of the space
  // folder's path.
  EXPECT_EQ(listing(root).size(), 12u);

  const fs::path space = root / "containers-api.vc.localhost/space-1";
  ASSERT_FALSE(vc::certset::WriteFolder(root.string(), space.string(), third));
  EXPECT_TRUE(setIn(space) == third);
  EXPECT_EQ(modeOf(space / "key.pem"), 0600u);
  EXPECT_FALSE(fs::is_symlink(space / "key.pem"));
}

// Kills WriteRoot at moments spread over its length, each time from a root
// of plain files as an earlier version left it, then from a root of links.
TEST(CertSetWrite, AKilledRootWriteShowsTheOldSetOrTheNewOne) {
  vcsandbox::Sandbox sb;
  TempDir home;
  const fs::path root = home.path() / "certs";
  const Set old = issued(sb);
  const Set next = issued(sb);
  auto layOutPlainFiles = [&] {
    // Removes .latest and the links too, so that the next write really starts from plain files.
    fs::remove_all(root);
    for (const auto& [name, text] : {std::pair{"ca.pem", old.ca}, std::pair{"server.pem", old.server},
                                     std::pair{"cert.pem", old.cert}, std::pair{"key.pem", old.key}}) {
      writeFile(root / name, text);
    }
  };
  layOutPlainFiles();
  const auto start = std::chrono::steady_clock::now();
  ASSERT_FALSE(vc::certset::WriteRoot(root.string(), next));
  // The time of one whole write bounds the random delay, which spreads the kills from its start to
  // about its end.
  const auto length =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();

  std::mt19937 random(11);
  std::uniform_int_distribution<long> moment(0, length);
  int shownOld = 0, shownNew = 0;
  for (int kill = 0; kill < 40; ++kill) {
    if (kill % 2 == 0) {
      layOutPlainFiles();
    } else {
      // This write follows a killed one on the same root, so it also shows that leftovers do not
      // block the next writer.
      ASSERT_FALSE(vc::certset::WriteRoot(root.string(), old));
    }
    pid_t pid = fork();
    // _exit skips the destructors, so the child does not remove the temporary folder that the
    // parent still uses.
    if (pid == 0) _exit(vc::certset::WriteRoot(root.string(), next) ? 1 : 0);
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    ::kill(pid, SIGKILL);
    // Waits until the child is gone, so that nothing is still changing the root while setIn reads
    // it.
    waitpid(pid, nullptr, 0);
    const Set shown = setIn(root);
    if (shown == old) {
      ++shownOld;
    } else if (shown == next) {
      ++shownNew;
    } else {
      ADD_FAILURE() << "kill " << kill << " left a mixed or partial set";
    }
  }
  // The split depends on timing, so it is printed and not checked.
  std::cout << "root kills 40: old set " << shownOld << ", new set " << shownNew << "\n";
  ASSERT_FALSE(vc::certset::WriteRoot(root.string(), next));
  // Nine entries: .latest, its four files and the four links, so nothing of the killed writes is
  // left.
  EXPECT_EQ(listing(root).size(), 9u) << ::testing::PrintToString(listing(root));
}

}  // namespace
