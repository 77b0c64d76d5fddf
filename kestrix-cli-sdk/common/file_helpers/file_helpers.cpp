#include "kestrix-cli-sdk/common/file_helpers/file_helpers.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace kestrix::file_helpers {
namespace {

Error sysError(const std::string& op, const std::string& path, int err) {
  return Error(op + " " + path + ": " + std::strerror(err), err == ENOENT ? Error::Code::NotExist : Error::Code::Other);
}

std::string dirName(const std::string& path) {
  auto pos = path.find_last_of('/');
  if (pos == std::string::npos) return ".";
  if (pos == 0) return "/";
  return path.substr(0, pos);
}

std::string baseName(const std::string& path) {
  auto pos = path.find_last_of('/');
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

}  // namespace

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

Error MkdirAll(const std::string& path, mode_t mode) {
  if (path.empty()) return {};
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Error("mkdir " + path + ": not a directory");
  }
  std::string parent = dirName(path);
  if (parent != path && parent != "." && parent != "/") {
    if (Error err = MkdirAll(parent, mode)) return err;
  }
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return sysError("mkdir", path, errno);
  return {};
}

Result<std::string> ReadFile(const std::string& path) {
  Result<std::string> result;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    result.err = sysError("open", path, errno);
    return result;
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      result.err = sysError("read", path, errno);
      break;
    }
    if (n == 0) break;
    result.value.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return result;
}

Error WriteFileAtomic(const std::string& path, const std::string& data, mode_t mode) {
  std::string dir = dirName(path);
  std::string tmpl = dir + "/." + baseName(path) + ".tmp.XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = ::mkstemp(name.data());
  if (fd < 0) return sysError("open", path, errno);
  std::string tmpPath(name.data());
  auto fail = [&](const char* op, int err) {
    ::close(fd);
    ::unlink(tmpPath.c_str());
    return sysError(op, path, err);
  };
  // mkstemp makes 0600; the final mode is set before any byte is written.
  if (::fchmod(fd, mode) != 0) return fail("chmod", errno);
  std::size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write", errno);
    }
    off += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail("sync", errno);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmpPath.c_str());
    return sysError("close", path, err);
  }
  if (::rename(tmpPath.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmpPath.c_str());
    return sysError("rename", path, err);
  }
  // Make the rename itself durable; a failure here loses nothing already written.
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace kestrix::file_helpers
