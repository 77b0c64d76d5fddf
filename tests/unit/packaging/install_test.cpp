#include <gtest/gtest.h>

#include <sys/stat.h>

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
  for (const char* file : {"bin/vorlan-containers", "bin/vc-sandbox", "share/man/man1/kestrix-vc.1",
                           "share/bash-completion/completions/kestrix-vc", "etc/bash_completion.d/kestrix-vc",
                           "share/zsh/vendor-completions/_kestrix-vc", "share/doc/vorlan-containers/README.md",
                           "share/doc/vorlan-containers/LICENSE", "share/doc/vorlan-containers/CHANGELOG.md"}) {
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
  EXPECT_TRUE(fs::is_regular_file(dir.path() / "share/man/man1/kestrix-vc.1"));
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
  // Stripping is the packager's step; the test only needs the contents.
  auto r = run("cpack -G DEB -D CPACK_STRIP_FILES=OFF --config " + quote((kBuild / "CPackConfig.cmake").string()) +
               " -B " + quote(dir.path().string()));
  ASSERT_EQ(r.status, 0) << r.out;
  fs::path deb;
  for (const auto& entry : fs::directory_iterator(dir.path()))
    if (entry.path().extension() == ".deb") deb = entry.path();
  ASSERT_FALSE(deb.empty()) << r.out;

  auto contents = run("dpkg-deb -c " + quote(deb.string()));
  ASSERT_EQ(contents.status, 0) << contents.out;
  for (const char* file :
       {"./usr/bin/vorlan-containers", "./usr/share/man/man1/kestrix-vc.1",
        "./usr/share/bash-completion/completions/kestrix-vc", "./etc/bash_completion.d/kestrix-vc",
        "./usr/share/zsh/vendor-completions/_kestrix-vc", "./usr/share/doc/vorlan-containers/LICENSE"}) {
    EXPECT_NE(contents.out.find(std::string(file) + "\n"), std::string::npos) << file << "\n" << contents.out;
  }
  EXPECT_EQ(contents.out.find("vc-sandbox"), std::string::npos) << contents.out;
  EXPECT_EQ(contents.out.find("_CPack_Packages"), std::string::npos) << contents.out;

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
}

}  // namespace
