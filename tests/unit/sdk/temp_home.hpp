/*
 * Gives tests a private home folder, scoped environment changes, output capture and small file
 * helpers. TempHome makes a fresh folder and uses ScopedEnv to point HOME at it and clear
 * KESTRIX_HOME and CF_HOME. Destructors undo the changes, so the objects must outlive the code
 * that relies on them, and nested ones must end in reverse order.
 */
#pragma once
// A throw-away HOME for tests that touch files; the real home is never used.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace sdk_test {

class ScopedEnv {
 public:
  // A null value unsets the variable. The old text is copied first, because setenv may invalidate
  // the pointer from getenv.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_)
      ::setenv(name_.c_str(), old_.c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }

 private:
  std::string name_, old_;
  bool had_ = false;
};

class TempHome {
 public:
  // Relies on home_ being declared before the variables, since homeEnv_ takes its path.
  TempHome()
      : home_(makeDir()),
        homeEnv_("HOME", home_.c_str()),
        kxHome_("KESTRIX_HOME", nullptr),
        cfHome_("CF_HOME", nullptr) {}
  ~TempHome() {
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }
  const std::string& path() const { return home_; }

 private:
  static std::string makeDir() {
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/sdk-test-home-XXXXXX";
    // mkdtemp fills in the X characters in place, so it needs a writable buffer ending in a null
    // byte.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) std::abort();
    return buf.data();
  }
  std::string home_;
  ScopedEnv homeEnv_, kxHome_, cfHome_;
};

// A file that cannot be opened reads as an empty string.
inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteAll(const std::string& path, const std::string& data) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary);
  out << data;
}

inline unsigned ModeOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  // The mask drops the file type and keeps the permission bits; a failed stat leaves 0.
  return st.st_mode & 07777;
}

}  // namespace sdk_test

namespace sdk_test {

// Sends a descriptor (1 or 2) to a file while alive; Text() reads what came.
class CaptureFd {
 public:
  explicit CaptureFd(int fd) : fd_(fd) {
    // Text buffered earlier must still go to the old destination.
    std::fflush(nullptr);
    char tmpl[] = "/tmp/sdk-test-capture-XXXXXX";
    file_ = ::mkstemp(tmpl);
    path_ = tmpl;
    saved_ = ::dup(fd_);
    ::dup2(file_, fd_);
  }
  ~CaptureFd() {
    Restore();
    ::close(file_);
    ::unlink(path_.c_str());
  }
  void Restore() {
    // saved_ at -1 marks the work as done, so the destructor may follow an explicit call.
    if (saved_ >= 0) {
      std::fflush(nullptr);
      ::dup2(saved_, fd_);
      ::close(saved_);
      saved_ = -1;
    }
  }
  std::string Text() {
    std::fflush(nullptr);
    return ReadAll(path_);
  }

 private:
  int fd_;
  int file_ = -1;
  int saved_ = -1;
  std::string path_;
};

}  // namespace sdk_test
