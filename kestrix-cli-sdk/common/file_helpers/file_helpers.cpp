/*
 * Turns file-system calls into whole-file and whole-folder steps that report failure as an Error
 * value. The single-file writers share one routine that fills a hidden temporary beside the target
 * and renames it into place; the folder writer does the same one level up, filling a sibling
 * folder and exchanging the two names. Both resolve symbolic links first, so the rename lands on
 * the real target. Leftovers are recognised by name alone, so the code that makes a temporary and
 * the code that clears it must agree on the prefix and the six-character ending. Clean-up that
 * ignores age relies on the caller already holding the folder's lock.
 */
#include "kestrix-cli-sdk/common/file_helpers/file_helpers.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <dirent.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <random>
#include <vector>

namespace kestrix::file_helpers {
namespace {

// Takes the error number as an argument, so a caller can save errno before a close or unlink
// overwrites it. Only ENOENT becomes NotExist, which keeps a missing file distinct from an
// unreadable one.
Error sysError(const std::string& op, const std::string& path, int err) {
  return Error(op + " " + path + ": " + std::strerror(err), err == ENOENT ? Error::Code::NotExist : Error::Code::Other);
}

// Works on the text alone: "a" gives ".", "/a" gives "/", "/x/y" gives "/x". A trailing slash
// counts as a separator, so "x/y/" gives "x/y".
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

// stat follows links, so a dangling link counts as missing, while a folder counts as existing.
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
  // Recursion climbs until it meets an existing ancestor, then creates folders on the way back:
  // with only "/a" present, "/a/b/c" makes "/a/b" first.
  std::string parent = dirName(path);
  if (parent != path && parent != "." && parent != "/") {
    if (Error err = MkdirAll(parent, mode)) return err;
  }
  // EEXIST is accepted because another process may create the folder after the stat above, and
  // because for "a/b/" the recursion has already made "a/b".
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return sysError("mkdir", path, errno);
  return {};
}

Result<std::string> ReadFile(const std::string& path, std::size_t maxBytes) {
  Result<std::string> result;
  // Non-blocking open: a FIFO in the file's place must not hang the command.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    result.err = sysError("open", path, errno);
    return result;
  }
  // Examines the open descriptor rather than the path, so the file that is checked is the one that
  // gets read, even if the name is replaced meanwhile.
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    result.err = sysError("stat", path, errno);
    ::close(fd);
    return result;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    result.err = Error("read " + path + ": not a regular file");
    return result;
  }
  // Checked before the reserve below, so an oversized file costs no memory.
  if (static_cast<unsigned long long>(st.st_size) > maxBytes) {
    ::close(fd);
    result.err = Error("read " + path + ": larger than " + std::to_string(maxBytes / (1024 * 1024)) + " MiB");
    return result;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  result.value.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  // Reads until end of file instead of trusting st_size, which is only a hint for the reserve; the
  // file may also shrink.
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      result.err = sysError("read", path, errno);
      break;
    }
    if (n == 0) break;
    // The file may grow while it is read.
    if (result.value.size() + static_cast<std::size_t>(n) > maxBytes) {
      result.err = Error("read " + path + ": larger than " + std::to_string(maxBytes / (1024 * 1024)) + " MiB");
      break;
    }
    result.value.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // A caller never gets partial content together with an error.
  if (result.err) result.value.clear();
  return result;
}

Result<std::string> ResolveLinks(const std::string& path) {
  std::string current = path;
  // The bound ends cycles: a link pair a -> b -> a would otherwise loop forever. Only the last
  // path component is resolved here; links among the parent folders are left to the system.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    // A name that cannot be examined is returned as it stands, without an error. That lets a
    // writer create the missing target of a dangling link.
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return {current, {}};
    // For a link, st_size is the length of its target; some file systems report 0, hence the
    // fallback of 255.
    std::vector<char> target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
    if (n < 0) return {{}, sysError("readlink", current, errno)};
    std::string next(target.data(), static_cast<std::size_t>(n));
    // A relative target counts from the link's own folder: "/x/a" pointing to "b/c" becomes
    // "/x/b/c".
    current = next.empty() || next[0] == '/' ? next : dirName(current) + "/" + next;
  }
  return {{}, Error("open " + path + ": too many levels of symbolic links")};
}

void RemoveStaleTemporaries(const std::string& path) {
  std::string dir = dirName(path);
  // For "d/conf" the prefix is ".conf.tmp.", so ".conf.tmp.aB3xY9" matches. The length test spares
  // longer names, such as a temporary of a file called "conf.tmp.old".
  std::string prefix = "." + baseName(path) + ".tmp.";
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    // Exactly our own pattern: the prefix and mkstemp's six characters.
    if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0) {
      ::unlinkat(::dirfd(d), name.c_str(), 0);
    }
  }
  ::closedir(d);
}

void RemoveOldTemporaries(const std::string& path, std::chrono::seconds age) {
  const std::string dir = dirName(path);
  const std::string prefix = "." + baseName(path) + ".tmp.";
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  const std::time_t now = std::time(nullptr);
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
    struct stat st {};
    if (::fstatat(::dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // Temporary links made by ReplaceWithLink are not regular files and stay. With an age of 3600,
    // a file modified 3599 seconds ago stays and one modified 3600 seconds ago goes.
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || now - st.st_mtime < age.count()) continue;
    ::unlinkat(::dirfd(d), name.c_str(), 0);
  }
  ::closedir(d);
}

namespace {

Error writeAtomic(const std::string& givenPath, const std::string& data, mode_t mode, bool keepOwnerAndMode) {
  // A link stays a link: its target is what gets replaced.
  auto resolved = ResolveLinks(givenPath);
  if (resolved.err) return resolved.err;
  const std::string& path = resolved.value;
  // An existing file keeps its owner and mode.
  struct stat existing {};
  bool exists = ::stat(path.c_str(), &existing) == 0;
  if (exists && !S_ISREG(existing.st_mode)) return Error("write " + path + ": not a regular file");
  // Group and others never keep access: these files may hold tokens.
  if (exists && keepOwnerAndMode) mode = existing.st_mode & 07700;
  // Taken from the resolved path, so the temporary shares a folder with the real target; rename
  // cannot cross file systems.
  std::string dir = dirName(path);
  std::string tmpl = dir + "/." + baseName(path) + ".tmp.XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = ::mkstemp(name.data());
  if (fd < 0) return sysError("open", path, errno);
  std::string tmpPath(name.data());
  // The error number is evaluated as an argument, before close and unlink can change errno.
  auto fail = [&](const char* op, int err) {
    ::close(fd);
    ::unlink(tmpPath.c_str());
    return sysError(op, path, err);
  };
  // mkstemp makes 0600; the final mode is set before any byte is written.
  if (::fchmod(fd, mode) != 0) return fail("chmod", errno);
  if (exists && keepOwnerAndMode && (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid())) {
    // Only possible with the rights to; otherwise the file becomes ours, so
    // a refusal is no failure of the write.
    [[maybe_unused]] const int kept = ::fchown(fd, existing.st_uid, existing.st_gid);
  }
  std::size_t off = 0;
  // write may accept fewer bytes than asked, so the loop continues from the offset reached.
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write", errno);
    }
    off += static_cast<std::size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (::fsync(fd) != 0) return fail("sync", errno);
  // The fail helper is not used from here on, because it would close the descriptor a second time.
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

}  // namespace

Error WriteFileAtomic(const std::string& path, const std::string& data, mode_t mode) {
  return writeAtomic(path, data, mode, false);
}

Error ReplaceFileAtomic(const std::string& path, const std::string& data, mode_t newFileMode) {
  return writeAtomic(path, data, newFileMode, true);
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

Error FolderLock::Take(const std::string& dir) {
  // One object holds one lock: once taken, a further call returns at once, whatever folder it
  // names.
  if (fd_ >= 0) return {};
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return sysError("open", dir, errno);
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    int err = errno;
    ::close(fd);
    return sysError("lock", dir, err);
  }
  // Stored only after the lock is held, so a valid fd_ means locked; closing it in the destructor
  // releases the lock.
  fd_ = fd;
  return {};
}

namespace {

std::string randomSuffix() {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  // Both bounds are inclusive: 62 characters plus the terminating zero make a size of 63, so the
  // last index is 61.
  std::uniform_int_distribution<int> pick(0, sizeof kChars - 2);
  std::string out;
  for (int i = 0; i < 6; ++i) out += kChars[pick(device)];
  return out;
}

bool isTemporaryName(const std::string& name, const std::string& prefix) {
  return name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0;
}

std::vector<std::string> namesIn(int dirFd) {
  std::vector<std::string> out;
  // closedir closes the descriptor it was given, so it gets a duplicate and the caller's stays
  // open. The duplicate shares its read position with the original, hence the rewind.
  int fd = ::dup(dirFd);
  if (fd < 0) return out;
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return out;
  }
  ::rewinddir(d);
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") out.push_back(name);
  }
  ::closedir(d);
  return out;
}

// Owns a descriptor and closes it on scope exit. A negative value is allowed and means the open
// failed; copying is barred because two owners would close the same number twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Empties a swap folder and removes it: the set's own files (and what
// single-file writes of them left) go; anything else the old folder held
// moves into the live one, never over an entry there.
void clearSwapFolder(int parentFd, const std::string& swapName, const std::string& liveName,
                     const std::vector<FileEntry>& files) {
  Fd swap(::openat(parentFd, swapName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (swap.get() < 0) return;
  // An empty live name means there is nowhere to move foreign entries, so they stay put.
  Fd live(liveName.empty() ? -1 : ::openat(parentFd, liveName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The names are collected up front, so deleting and moving cannot disturb a running directory
  // scan. The final removal works only on an empty folder, so an entry that could not be moved
  // keeps the swap folder alive.
  for (const auto& name : namesIn(swap.get())) {
    bool ours = false;
    for (const auto& f : files) ours = ours || name == f.name || isTemporaryName(name, "." + f.name + ".tmp.");
    if (ours) {
      ::unlinkat(swap.get(), name.c_str(), 0);
    } else if (live.get() >= 0) {
      (void)::renameat2(swap.get(), name.c_str(), live.get(), name.c_str(), RENAME_NOREPLACE);
    }
  }
  ::unlinkat(parentFd, swapName.c_str(), AT_REMOVEDIR);
}

// shownDir serves only error messages, which name the final folder instead of the swap folder
// actually written to.
Error writeInto(int dirFd, const std::string& shownDir, const FileEntry& f) {
  const std::string path = shownDir + "/" + f.name;
  // O_EXCL demands a new name, so listing the same name twice in one set fails with EEXIST.
  Fd fd(::openat(dirFd, f.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return sysError("open", path, errno);
  // Created owner-only; the final mode is set before any byte is written.
  if (::fchmod(fd.get(), f.mode) != 0) return sysError("chmod", path, errno);
  std::size_t off = 0;
  while (off < f.data.size()) {
    ssize_t n = ::write(fd.get(), f.data.data() + off, f.data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return sysError("write", path, errno);
    }
    off += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return sysError("sync", path, errno);
  return {};
}

}  // namespace

Error ReplaceFolderAtomic(const std::string& givenDir, const std::vector<FileEntry>& files) {
  std::string trimmed = givenDir;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  auto resolved = ResolveLinks(trimmed);
  if (resolved.err) return resolved.err;
  const std::string dir = resolved.value;
  const std::string parent = dirName(dir);
  const std::string base = baseName(dir);
  // The later lookups and renames of the swap folder go through this descriptor, so they keep to
  // the same parent even if its path is renamed.
  Fd parentFd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parentFd.get() < 0) return sysError("open", parent, errno);

  const std::string prefix = "." + base + ".swap.";
  // A writer killed before the exchange left new files here, one killed after it left the old
  // folder; clearing handles both and rescues foreign entries into the live folder.
  for (const auto& name : namesIn(parentFd.get())) {
    if (isTemporaryName(name, prefix)) clearSwapFolder(parentFd.get(), name, base, files);
  }
  struct stat live {};
  const bool exists = ::fstatat(parentFd.get(), base.c_str(), &live, AT_SYMLINK_NOFOLLOW) == 0;
  if (exists && !S_ISDIR(live.st_mode)) return Error("write " + dir + ": not a directory");
  if (exists) {
    for (const auto& f : files) RemoveStaleTemporaries(dir + "/" + f.name);
  }

  std::string swapName;
  for (int tries = 0;; ++tries) {
    swapName = prefix + randomSuffix();
    // Never writable by group or others, whatever the umask: the folder holds what others
    // must not swap. An existing folder's mode is taken over below.
    if (::mkdirat(parentFd.get(), swapName.c_str(), 0755) == 0) break;
    if (errno != EEXIST || tries == 100) return sysError("mkdir", parent + "/" + swapName, errno);
  }
  // Nothing has been exchanged when this runs, so the swap folder holds only files from this set
  // and no live folder is passed.
  auto abandon = [&](const Error& err) {
    clearSwapFolder(parentFd.get(), swapName, "", files);
    return err;
  };
  // mkdirat's mode is reduced by the umask, so an existing folder's exact permission bits are set
  // separately.
  if (exists && ::fchmodat(parentFd.get(), swapName.c_str(), live.st_mode & 07777, 0) != 0) {
    return abandon(sysError("chmod", dir, errno));
  }
  {
    Fd swapFd(::openat(parentFd.get(), swapName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (swapFd.get() < 0) return abandon(sysError("open", parent + "/" + swapName, errno));
    for (const auto& f : files) {
      if (Error err = writeInto(swapFd.get(), dir, f)) return abandon(err);
    }
    // Syncs the folder's own entries, so the names are on disk before the folder goes live.
    if (::fsync(swapFd.get()) != 0) return abandon(sysError("sync", dir, errno));
  }

  // An exchange needs both names to exist, so a first-time folder is simply renamed into place.
  if (!exists) {
    if (::renameat(parentFd.get(), swapName.c_str(), parentFd.get(), base.c_str()) != 0) {
      return abandon(sysError("rename", dir, errno));
    }
  } else if (::renameat2(parentFd.get(), swapName.c_str(), parentFd.get(), base.c_str(), RENAME_EXCHANGE) != 0) {
    int err = errno;
    if (err != EINVAL && err != ENOSYS) return abandon(sysError("rename", dir, err));
    // A file system that cannot exchange two names: each file is still
    // replaced whole, but a kill between them can mix old and new.
    clearSwapFolder(parentFd.get(), swapName, "", files);
    for (const auto& f : files) {
      if (Error e = WriteFileAtomic(dir + "/" + f.name, f.data, f.mode)) return e;
    }
    return {};
  } else {
    // After the exchange swapName refers to the old folder, so this deletes the replaced files and
    // moves everything else into the new one.
    clearSwapFolder(parentFd.get(), swapName, base, files);
  }
  (void)::fsync(parentFd.get());
  return {};
}

Error ReplaceWithLink(const std::string& path, const std::string& target) {
  const std::string dir = dirName(path);
  std::string tmp;
  // symlink refuses an existing name, so a clash just draws another suffix, giving up when the
  // 101st attempt also clashes.
  for (int tries = 0;; ++tries) {
    // The pattern RemoveStaleTemporaries clears.
    tmp = dir + "/." + baseName(path) + ".tmp." + randomSuffix();
    if (::symlink(target.c_str(), tmp.c_str()) == 0) break;
    if (errno != EEXIST || tries == 100) return sysError("symlink", path, errno);
  }
  // rename acts on the name itself: an existing link at path is replaced, not followed, which is
  // why links are not resolved here.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return sysError("rename", path, err);
  }
  Fd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirFd.get() >= 0) (void)::fsync(dirFd.get());
  return {};
}

}  // namespace kestrix::file_helpers
