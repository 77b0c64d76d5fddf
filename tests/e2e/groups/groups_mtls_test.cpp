// Group queries in normal mode: HTTPS on port 8443 with the client
// certificate of the certificate directory, no token headers.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <functional>
#include <fstream>

#include <nlohmann/json.hpp>

#include "e2e/support/catalogue.hpp"
#include "groups_common.hpp"

namespace {

using namespace groupstest;

class Mtls : public ::testing::Test {
 protected:
  void SetUp() override {
    vcsandbox::SandboxOptions o;
    // A fixed port, unlike the ephemeral one of developer mode, so two of these tests cannot run
    // side by side on one machine.
    o.tlsPort = 8443;
    o.httpPort = -1;
    sb = std::make_unique<vcsandbox::Sandbox>(o);
    sb->start();
    sb->layOutHome(home.path(), /*devMode=*/false);
  }

  // Outlives sb, as members are destroyed in reverse order.
  e2e::TempHome home;
  std::unique_ptr<vcsandbox::Sandbox> sb;
};

TEST_F(Mtls, GroupsTableWithTheClientCertificateOnly) {
  sb->layOutCertDir(home.path());
  seedGroups(*sb);
  auto r = home.run({"groups"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, kGroupsTable);

  auto reqs = sb->requests("GET", "/v3/containers/groups");
  ASSERT_EQ(reqs.size(), 1u);
  const auto& q = reqs[0];
  EXPECT_TRUE(q.tls);
  ASSERT_TRUE(q.clientCert.has_value());
  // The space is named inside the certificate itself, which is why the project header below can be
  // missing.
  EXPECT_NE(q.clientCert->find(sb->options().spaceGuid), std::string::npos) << *q.clientCert;
  EXPECT_FALSE(q.hasHeader("X-Auth-Token"));
  EXPECT_FALSE(q.hasHeader("X-Auth-Project-Id"));
  EXPECT_EQ(q.header("Content-Length"), "4");
  EXPECT_FALSE(q.hasHeader("Content-Type"));
}

TEST_F(Mtls, QuietInspectAndInstances) {
  sb->layOutCertDir(home.path());
  seedGroups(*sb);
  auto q = home.run({"groups", "-q"});
  ASSERT_EQ(q.status, 0) << q.out;
  EXPECT_EQ(q.out, "g-1\ng-22\n");

  // Set only after the list has been fetched; the expected outputs are the same as in developer
  // mode, since only the transport differs.
  sb->addOverride({.method = "GET",
                   .path = "/v3/containers/groups/web",
                   .status = 200,
                   .body = "plain text body",
                   .contentType = "text/plain"});
  auto i = home.run({"group-inspect", "web"});
  ASSERT_EQ(i.status, 0) << i.out;
  EXPECT_EQ(i.out, "plain text body\n");

  sb->addOverride({.method = "GET", .path = "/v3/containers/json", .status = 200, .body = kInstancesBody});
  auto n = home.run({"group-instances", "web"});
  ASSERT_EQ(n.status, 0) << n.out;
  EXPECT_EQ(n.out, kInstancesTable);
}

TEST_F(Mtls, FailureStatusShowsTheServiceBody) {
  sb->layOutCertDir(home.path());
  sb->addOverride({.method = "GET",
                   .path = "/v3/containers/groups/nope",
                   .status = 404,
                   .body = R"({"message":"Group nope not found"})"});
  auto r = home.run({"group-inspect", "nope"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "FAILED\n\n{\"message\":\"Group nope not found\"}\n\n\n");
}

TEST_F(Mtls, MissingKeyPairAsksForInit) {
  // No layOutCertDir here: the home has its login files but no key pair.
  auto r = home.run({"groups"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "FAILED\nError on loading client key pair. Enter \"kestrix vc init\" to initialize it.\n\n");
  EXPECT_TRUE(sb->requests().empty());
}

// A key others can read draws one warning a process, on standard error, in
// the user's language, however many calls the command makes.
TEST_F(Mtls, AKeyOthersCanReadIsWarnedOfOnce) {
  const auto dir = sb->layOutCertDir(home.path());
  const std::string key = (dir / "key.pem").string();
  // Mode 0644 lets the group and everybody else read the key, which is what the warning is about.
  std::filesystem::permissions(dir / "key.pem", std::filesystem::perms(0644));
  // The English sentence is the key into the catalogue, so a change of its wording in the plugin
  // has to be made here as well.
  std::string german = e2e::sourceCatalogue(
      "de_DE")["Warning: the client key {{.Path}} can be read by other users; restrict it with: {{.Command}}"];
  // Stops the test if there is no translation: find would then return npos, and replace throws on
  // that.
  ASSERT_FALSE(german.empty());
  // Fills the placeholders as the plugin is expected to. The path ends up in the text twice, once
  // by itself and once within the chmod command.
  for (const auto& [from, to] :
       std::vector<std::pair<std::string, std::string>>{{"{{.Path}}", key}, {"{{.Command}}", "chmod 600 " + key}})
    german.replace(german.find(from), from.size(), to);
  struct Case {
    std::vector<std::string> words;
    const char* lang;
    std::string warning;
  } cases[] = {
      {{"groups"},
       "C",
       "Warning: the client key " + key + " can be read by other users; restrict it with: chmod 600 " + key + "\n"},
      {{"info"},
       "C",
       "Warning: the client key " + key + " can be read by other users; restrict it with: chmod 600 " + key + "\n"},
      {{"group-remove", "a", "b", "c"}, "de_DE.UTF-8", german + "\n"},
  };
  for (const char* name : {"a", "b", "c"}) sb->addGroup(name, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words[0]);
    sb->clearRequests();
    auto r = home.run(c.words, {{"LANG", c.lang}});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, c.warning);
    // "info" and the removal of three groups make at least three requests each, so a warning given
    // per call would show up more than once in the comparison above.
    EXPECT_GE(sb->requests().size(), c.words[0] == "groups" ? 1u : 3u);
  }
  // Restricted, the key draws no warning.
  std::filesystem::permissions(dir / "key.pem", std::filesystem::perms(0600));
  auto r = home.run({"groups"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

// A file of the pair that is no regular file, or far larger than any
// certificate or key, is refused at once: never a hang on a FIFO nor an
// endless read; the described message on standard output, and why on
// standard error.
TEST_F(Mtls, CertificateFilesThatCannotBeReadAreRefusedAtOnce) {
  const auto dir = sb->layOutCertDir(home.path());
  const std::string keep = home.readFile(dir / "key.pem");
  struct Case {
    const char* name;
    const char* file;
    // Expects the path to be free: mkfifo and create_symlink fail on an existing name.
    std::function<void(const std::filesystem::path&)> make;
    const char* why;
  } cases[] = {
      {"a FIFO", "key.pem", [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "not a regular file"},
      {"a link to /dev/zero", "cert.pem",
       [](const std::filesystem::path& p) { std::filesystem::create_symlink("/dev/zero", p); }, "not a regular file"},
      {"a sparse file of 10 GB", "key.pem",
       [](const std::filesystem::path& p) {
         // resize_file needs an existing file, so an empty one is created first. The size is 10 *
         // 2^30 bytes, more than an int holds, hence the wide type; as a sparse file it takes up
         // hardly any disk space.
         std::ofstream(p).close();
         std::filesystem::resize_file(p, std::uintmax_t{10} << 30);
       },
       "larger than 1 MiB"},
      {"a folder", "cert.pem", [](const std::filesystem::path& p) { std::filesystem::create_directory(p); },
       "not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts the whole pair back for each case, so that the file made below is the only bad one.
    sb->layOutCertDir(home.path());
    const auto path = dir / c.file;
    // Takes the good file away to make room for the odd one.
    std::filesystem::remove_all(path);
    c.make(path);
    sb->clearRequests();
    auto r = home.run({"groups"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "FAILED\nError on loading client key pair. Enter \"kestrix vc init\" to initialize it.\n\n");
    // Standard output is the same for all cases; only this line tells which file was refused and
    // why.
    EXPECT_EQ(r.err, "Could not read the client certificate: read " + path.string() + ": " + c.why + "\n");
    EXPECT_TRUE(sb->requests().empty());
    // Clears the path before the pair is laid out again, which would otherwise meet a FIFO, a link
    // or a folder. remove_all deletes the link itself, not /dev/zero behind it.
    std::filesystem::remove_all(path);
  }
  // Restored, the pair works again.
  sb->layOutCertDir(home.path());
  EXPECT_EQ(home.readFile(dir / "key.pem").empty(), keep.empty());
  EXPECT_EQ(home.run({"groups"}).status, 0);
}

TEST_F(Mtls, KeyOfAnotherCertificateIsRefusedBeforeSending) {
  auto dir = sb->layOutCertDir(home.path());
  std::string otherKey = sb->issueClientCert().keyPem;  // a fresh pair: its key is not ours
  // Both files are well formed and only fail to belong together, as cert.pem stays as it was. The
  // temporary stream is closed at the end of the statement, so the key is on disk before the
  // plugin starts.
  std::ofstream(dir / "key.pem", std::ios::trunc) << otherKey;
  auto r = home.run({"groups"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "FAILED\nError on loading client key pair. Enter \"kestrix vc init\" to initialize it.\n\n");
  EXPECT_TRUE(sb->requests().empty());
}

TEST_F(Mtls, ServerNotSignedByTheDirectoryCaIsRefused) {
  auto dir = sb->layOutCertDir(home.path());
  // Keep the key pair, trust nothing but the system roots.
  std::filesystem::remove(dir / "ca.pem");
  // The key pair still loads, so the run gets as far as connecting. The server's certificate then
  // has no known issuer, and this is reported as a network failure, not as a key pair failure.
  auto r = home.run({"groups"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kNetwork);
}

TEST_F(Mtls, TheCertificateClientHonoursTheProxy) {
  sb->layOutCertDir(home.path());
  seedGroups(*sb);
  // A proxy that does not exist: the certificate client goes to it, and says so.
  auto r = home.run({"groups", "-q"}, {{"https_proxy", "http://127.0.0.1:1"}, {"HTTPS_PROXY", "http://127.0.0.1:1"}});
  // The sandbox is up and has groups to list, so a status of 0 would mean that the proxy had been
  // passed by.
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_EQ(r.out, kNetwork);
  // Standard output keeps the general network message; the proxy's address and the reason go to
  // standard error.
  EXPECT_EQ(r.err, "Could not connect to the proxy 127.0.0.1:1: the connection was refused.\n");
  EXPECT_TRUE(sb->requests().empty());
}

TEST_F(Mtls, CreateAndRemoveCarryTheCertificateAndNoTokenHeaders) {
  sb->layOutCertDir(home.path());
  sb->addGroup("old", 0);
  auto c = home.run({"group-create", "--name", "web", "--bind", "app1", "img"}, {{"API_KEY", "key-1"}});
  ASSERT_EQ(c.status, 0) << c.out << c.err;
  auto posts = sb->requests("POST", "/v3/containers/groups");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_TRUE(posts[0].clientCert.has_value());
  EXPECT_FALSE(posts[0].hasHeader("X-Auth-Token"));
  EXPECT_EQ(posts[0].header("X-API-Key"), "key-1");
  // The certificate replaces only the X-Auth headers: creating a group with a bound app still
  // sends the session token, under this name.
  EXPECT_EQ(posts[0].header("X-CF-Token"), sb->token());

  // One group comes from the create above and one was seeded, so the removal covers both.
  auto r = home.run({"group-remove", "web", "old"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "OK\nGroup removal for 'web' was requested.\nOK\nGroup removal for 'old' was requested.\n");
  auto deletes = sb->requests("DELETE", "/v3/containers/groups/*");
  ASSERT_EQ(deletes.size(), 2u);
  // Each removal is a request of its own and has to present the certificate itself.
  for (const auto& d : deletes) {
    EXPECT_TRUE(d.clientCert.has_value()) << d.target;
    EXPECT_FALSE(d.hasHeader("X-Auth-Token")) << d.target;
  }
  EXPECT_TRUE(sb->state()["groups"].empty());
}

}  // namespace
