#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>
#include <sstream>

#include "helpers.hpp"

namespace {

using namespace packaging_test;

const fs::path kBuild = VC_BUILD_DIR;

// Installs the build into a fresh prefix; `component` empty installs all.
Run install(const fs::path& prefix, const std::string& component = "") {
  std::string command = "cmake --install " + quote(kBuild.string()) + " --prefix " + quote(prefix.string());
  if (!component.empty()) command += " --component " + component;
  return run(command);
}

TEST(Install, PutsEveryFileInItsPlace) {
  TempDir dir;
  auto prefix = dir.path() / "usr-local";
  auto r = install(prefix);
  ASSERT_EQ(r.status, 0) << r.out;
  for (const char* file : {"bin/vorlan-containers", "bin/vc-sandbox", "share/man/man1/vorlan-containers.1.gz",
                           "share/bash-completion/completions/kestrix-vc", "etc/bash_completion.d/kestrix-vc",
                           "share/zsh/vendor-completions/_kestrix-vc", "share/fish/vendor_conf.d/kestrix-vc.fish",
                           "share/doc/vorlan-containers/README.md", "share/doc/vorlan-containers/LICENSE",
                           "share/doc/vorlan-containers/CHANGELOG.md"}) {
    EXPECT_TRUE(fs::is_regular_file(prefix / file)) << file;
  }
  for (const char* program : {"bin/vorlan-containers", "bin/vc-sandbox"}) {
    struct stat st {};
    ASSERT_EQ(::stat((prefix / program).c_str(), &st), 0) << program;
    EXPECT_TRUE(st.st_mode & S_IXOTH) << program;
    EXPECT_FALSE(st.st_mode & S_IWOTH) << program;
  }
  EXPECT_EQ(readFile(prefix / "share/doc/vorlan-containers/LICENSE"), readFile(fs::path(VC_SOURCE_DIR) / "LICENSE"));
  EXPECT_EQ(readFile(prefix / "etc/bash_completion.d/kestrix-vc"),
            readFile(prefix / "share/bash-completion/completions/kestrix-vc"));
  EXPECT_NE(readFile(prefix / "share/zsh/vendor-completions/_kestrix-vc").find("#compdef kestrix"), std::string::npos);
  // The page is compressed as Debian asks (no name, no time stamp), and its second name is a link.
  const std::string page = readFile(prefix / "share/man/man1/vorlan-containers.1.gz");
  ASSERT_GE(page.size(), 10u);
  EXPECT_EQ(page.substr(0, 3), std::string("\x1f\x8b\x08"));
  EXPECT_EQ(page[3] & 0x08, 0) << "the file name is stored";
  EXPECT_EQ(page.substr(4, 4), std::string(4, '\0')) << "a time stamp is stored";
  auto unpacked = run("gzip -dc " + quote((prefix / "share/man/man1/vorlan-containers.1.gz").string()));
  EXPECT_EQ(unpacked.out, readFile(kBuild / "packaging/vorlan-containers.1"));
  EXPECT_EQ(fs::read_symlink(prefix / "share/man/man1/kestrix-vc.1.gz"), "vorlan-containers.1.gz");
  // The package's own files stay out of an ordinary install.
  EXPECT_FALSE(fs::exists(prefix / "share/doc/vorlan-containers/copyright"));
  EXPECT_FALSE(fs::exists(prefix / "share/lintian"));

  // The installed plugin runs and describes itself.
  auto home = dir.path() / "home";
  fs::create_directories(home);
  auto metadata = run("env -i HOME=" + quote(home.string()) + " " + quote((prefix / "bin/vorlan-containers").string()) +
                      " SendMetadata");
  EXPECT_EQ(metadata.status, 0) << metadata.out;
  EXPECT_NE(metadata.out.find("\"Vorlan-Containers\""), std::string::npos) << metadata.out;
}

TEST(Install, PluginComponentLeavesTheSandboxOut) {
  TempDir dir;
  auto r = install(dir.path(), "plugin");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "bin/vorlan-containers"));
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "share/man/man1/vorlan-containers.1.gz"));
  EXPECT_FALSE(fs::exists(dir.path() / "bin/vc-sandbox"));

  TempDir other;
  r = install(other.path(), "sandbox");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(fs::is_regular_file(other.path() / "bin/vc-sandbox"));
  EXPECT_FALSE(fs::exists(other.path() / "bin/vorlan-containers"));
}

TEST(DebianPackage, HoldsThePluginAndDependsOnItsLibraries) {
  for (const char* tool : {"dpkg-deb", "dpkg-shlibdeps", "cpack", "file"})
    if (!have(tool)) GTEST_SKIP() << tool << " is not installed";
  TempDir dir;
  auto r = run("cpack -G DEB --config " + quote((kBuild / "CPackConfig.cmake").string()) + " -B " +
               quote(dir.path().string()));
  ASSERT_EQ(r.status, 0) << r.out;
  fs::path deb;
  for (const auto& entry : fs::directory_iterator(dir.path()))
    if (entry.path().extension() == ".deb") deb = entry.path();
  ASSERT_FALSE(deb.empty()) << r.out;

  auto contents = run("dpkg-deb -c " + quote(deb.string()));
  ASSERT_EQ(contents.status, 0) << contents.out;
  for (const char* file :
       {"./usr/bin/vorlan-containers", "./usr/share/man/man1/vorlan-containers.1.gz",
        "./usr/share/man/man1/kestrix-vc.1.gz -> vorlan-containers.1.gz",
        "./usr/share/bash-completion/completions/kestrix-vc", "./etc/bash_completion.d/kestrix-vc",
        "./usr/share/zsh/vendor-completions/_kestrix-vc", "./usr/share/fish/vendor_conf.d/kestrix-vc.fish",
        "./usr/share/lintian/overrides/vorlan-containers"}) {
    EXPECT_NE(contents.out.find(std::string(file) + "\n"), std::string::npos) << file << "\n" << contents.out;
  }
  EXPECT_EQ(contents.out.find("vc-sandbox"), std::string::npos) << contents.out;
  EXPECT_EQ(contents.out.find("_CPack_Packages"), std::string::npos) << contents.out;
  EXPECT_EQ(contents.out.find("man1/kestrix-vc.1\n"), std::string::npos) << "an uncompressed page\n" << contents.out;

  // One changelog and one licence, in Debian's forms: the documents folder holds the README, the
  // copyright file and the Debian changelog, compressed, and nothing else.
  const std::string docDir = "./usr/share/doc/vorlan-containers/";
  std::set<std::string> docs;
  std::istringstream lines(contents.out);
  for (std::string line; std::getline(lines, line);) {
    const auto at = line.find(docDir);
    if (at != std::string::npos && at + docDir.size() < line.size()) docs.insert(line.substr(at + docDir.size()));
  }
  EXPECT_EQ(docs, (std::set<std::string>{"README.md", "changelog.gz", "copyright"})) << contents.out;
  TempDir unpacked;
  auto extract = run("dpkg-deb -x " + quote(deb.string()) + " " + quote(unpacked.path().string()));
  ASSERT_EQ(extract.status, 0) << extract.out;
  const fs::path shipped = unpacked.path() / "usr/share/doc/vorlan-containers";
  const auto changelog = readFile(fs::path(VC_SOURCE_DIR) / "packaging/debian/changelog");
  EXPECT_EQ(run("gzip -dc " + quote((shipped / "changelog.gz").string())).out, changelog);
  const auto copyright = readFile(shipped / "copyright");
  EXPECT_NE(copyright.find("License: Apache-2.0"), std::string::npos) << copyright;
  EXPECT_NE(copyright.find("/usr/share/common-licenses/Apache-2.0"), std::string::npos) << copyright;

  // A native package: its version is the project's, as the Debian changelog's first entry names it.
  auto version = run("dpkg-deb -f " + quote(deb.string()) + " Version");
  EXPECT_EQ(version.out, std::string(VC_PROJECT_VERSION) + "\n");
  EXPECT_EQ(changelog.find("vorlan-containers (" + std::string(VC_PROJECT_VERSION) + ") "), 0u) << changelog;

  // A docker client is only suggested: installing the package pulls in no container engine.
  auto suggests = run("dpkg-deb -f " + quote(deb.string()) + " Suggests");
  EXPECT_EQ(suggests.out, "docker.io | docker-ce-cli\n");
  auto control = run("dpkg-deb -f " + quote(deb.string()));
  ASSERT_EQ(control.status, 0) << control.out;
  for (const char* field : {"Recommends", "Pre-Depends", "Enhances"})
    EXPECT_EQ(control.out.find("\n" + std::string(field) + ":"), std::string::npos) << control.out;

  auto depends = run("dpkg-deb -f " + quote(deb.string()) + " Depends");
  ASSERT_EQ(depends.status, 0) << depends.out;
  for (const char* library : {"libc6", "libssl3", "zlib1g"})
    EXPECT_NE(depends.out.find(library), std::string::npos) << depends.out;
    // A build with the lean static libcurl needs no libcurl package; one with the system's does.
#if VC_LEAN_CURL
  EXPECT_EQ(depends.out.find("libcurl"), std::string::npos) << depends.out;
#else
  EXPECT_NE(depends.out.find("libcurl4"), std::string::npos) << depends.out;
#endif
  // libstdc++ is linked in, so the package must not ask for it.
  EXPECT_EQ(depends.out.find("libstdc++"), std::string::npos) << depends.out;

  auto conffiles = run("dpkg-deb -I " + quote(deb.string()) + " conffiles");
  EXPECT_EQ(conffiles.out, "/etc/bash_completion.d/kestrix-vc\n");

  // Debian's own checks find no error and nothing to warn about; the override for the libcurl
  // linked in must match what lintian finds, or it warns that the override is unused. Even its
  // notes find no part of the distribution's hardening missing from the program.
  if (!have("lintian")) GTEST_SKIP() << "lintian is not installed: the package's Debian checks are not run";
  auto lint = run("lintian -I -E --pedantic --fail-on error,warning " + quote(deb.string()));
  EXPECT_EQ(lint.status, 0) << lint.out;
  EXPECT_EQ(lint.out.find("E: "), std::string::npos) << lint.out;
  EXPECT_EQ(lint.out.find("W: "), std::string::npos) << lint.out;
  EXPECT_EQ(lint.out.find("hardening-"), std::string::npos) << lint.out;
  EXPECT_EQ(lint.out.find("unused-override"), std::string::npos) << lint.out;
}

}  // namespace
