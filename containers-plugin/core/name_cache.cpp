/*
 * Keeps lists of names in small files in a folder private to the user, one file per key and kind,
 * each with a ".failed" marker beside it. A lookup starts with Begin, which writes the marker and
 * returns its identity; Store with that Lookup saves the names only while the same marker is still
 * there, then removes it. Forget deletes both files, so a lookup begun earlier can no longer save
 * outdated names. Writers take the folder lock, while Fresh and RecentlyFailed read without it.
 * Trouble with the folder or files is reported as an empty optional or false, or is ignored.
 */
#include "containers-plugin/core/name_cache.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "kestrix-cli-sdk/common/file_helpers/file_helpers.hpp"

namespace vc {

namespace {

namespace fh = kestrix::file_helpers;

// SHA-256 gives 32 bytes, of which 16 become 32 hex digits. An empty result means hashing failed
// and leaves the cache without a path.
std::string hexDigest(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) return "";
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  // Half of the digest tells spaces apart well enough for a file name.
  for (unsigned int i = 0; i < length / 2; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xf];
  }
  return out;
}

// The ranges are spelled out so that the locale plays no part. Newline is excluded, which the
// one-name-per-line format relies on.
bool nameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-' || c == ':' || c == '@' || c == '+';
}

// Owns the descriptor and closes it once; copying is deleted because two owners would close it
// twice. A failed open (-1) may be held.
class CacheFileFd {
 public:
  explicit CacheFileFd(int fd) : fd_(fd) {}
  ~CacheFileFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  CacheFileFd(const CacheFileFd&) = delete;
  CacheFileFd& operator=(const CacheFileFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

bool CompletableName(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameBytes) return false;
  // Put on a command line, "-rf" or "--help" would be read as an option.
  if (name[0] == '-') return false;
  for (char c : name)
    if (!nameChar(c)) return false;
  return true;
}

// Unfit lines are dropped without counting towards kMaxNames: "web\n-rf\ndb" gives web and db. A
// last line without a newline still counts.
std::vector<std::string> NamesOfLines(std::string_view text) {
  std::vector<std::string> names;
  while (!text.empty() && names.size() < kMaxNames) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (CompletableName(line)) names.emplace_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return names;
}

// A relative path is ignored in either argument, since it would depend on the current folder. With
// no usable variable, "/home/me" gives "/home/me/.cache".
std::string CacheHome(const char* xdgCacheHome, const std::string& home) {
  if (xdgCacheHome != nullptr && xdgCacheHome[0] == '/') return xdgCacheHome;
  if (home.empty() || home[0] != '/') return "";
  return home + "/.cache";
}

// If the folder or digest is empty, path_ stays empty and folderReady then refuses every
// operation. kind enters the file name unchanged.
NameCache::NameCache(std::string folder, std::string_view key, std::string_view kind) : folder_(std::move(folder)) {
  const std::string digest = hexDigest(key);
  if (!folder_.empty() && !digest.empty()) {
    path_ = folder_ + "/" + digest + "." + std::string(kind);
    markerPath_ = path_ + ".failed";
  }
}

bool NameCache::folderReady(bool create) const {
  if (path_.empty()) return false;
  if (create && fh::MkdirAll(folder_, 0700)) return false;
  struct stat st {};
  // lstat does not follow a link, so a symbolic link in the folder's place is refused before
  // chmod, which would follow it.
  if (::lstat(folder_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  // Names of the user's spaces are nobody else's business.
  if ((st.st_mode & 077) != 0 && ::chmod(folder_.c_str(), 0700) != 0) return false;
  return true;
}

namespace {

// Whether the file open in fd is a regular file of this user, dated no
// later than now and younger than life.
bool youngFileOfOurs(const CacheFileFd& fd, std::chrono::system_clock::time_point now, std::chrono::seconds life,
                     struct stat& st) {
  if (fd.get() < 0) return false;
  // The checks use the open descriptor, so they hold for the very file that is read, even if the
  // path is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return false;
  const auto written =
      std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  // A file dated in the future is refused, or it could stay fresh far beyond its life; an age of
  // exactly life is already too old.
  return written <= now && now - written < life;
}

// Non-blocking, so that a FIFO in the file's place cannot hold the shell.
int openOurs(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); }

std::string linesOf(const std::vector<std::string>& names) {
  std::string text;
  std::size_t count = 0;
  for (const auto& name : names) {
    if (!CompletableName(name) || count == kMaxNames) continue;
    // The 1 is for the newline. Stopping here keeps the text within the size that Fresh accepts.
    if (text.size() + name.size() + 1 > kMaxCacheBytes) break;
    (text += name) += '\n';
    ++count;
  }
  return text;
}

void removeIfThere(const std::string& path) { (void)::unlink(path.c_str()); }

}  // namespace

// An empty file yields an empty list, meaning that no names are known to exist; nullopt means that
// there is no usable answer.
std::optional<std::vector<std::string>> NameCache::Fresh(std::chrono::system_clock::time_point now) const {
  if (!folderReady(false)) return std::nullopt;
  CacheFileFd fd(openOurs(path_));
  struct stat st {};
  if (!youngFileOfOurs(fd, now, kNameCacheLife, st)) return std::nullopt;
  if (st.st_size < 0 || static_cast<std::size_t>(st.st_size) > kMaxCacheBytes) return std::nullopt;

  // The spare byte reveals growth: filling it proves that the file exceeds the limit.
  std::string text(kMaxCacheBytes + 1, '\0');
  std::size_t have = 0;
  while (have < text.size()) {
    ssize_t n = ::read(fd.get(), text.data() + have, text.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  // It grew while being read: not the file that was judged.
  if (have > kMaxCacheBytes) return std::nullopt;
  text.resize(have);
  return NamesOfLines(text);
}

bool NameCache::Store(const std::vector<std::string>& names) const {
  if (!folderReady(true)) return false;
  const std::string text = linesOf(names);
  fh::FolderLock lock;
  if (lock.Take(folder_)) return false;
  fh::RemoveStaleTemporaries(path_);
  return !fh::WriteFileAtomic(path_, text, 0600);
}

std::optional<NameCache::Lookup> NameCache::Begin() const {
  if (!folderReady(true)) return std::nullopt;
  fh::FolderLock lock;
  if (lock.Take(folder_)) return std::nullopt;
  fh::RemoveStaleTemporaries(markerPath_);
  if (fh::WriteFileAtomic(markerPath_, "", 0600)) return std::nullopt;
  struct stat st {};
  if (::lstat(markerPath_.c_str(), &st) != 0) return std::nullopt;
  return Lookup{st.st_dev, st.st_ino};
}

bool NameCache::Store(const std::vector<std::string>& names, const Lookup& lookup) const {
  if (!folderReady(false)) return false;
  const std::string text = linesOf(names);
  fh::FolderLock lock;
  if (lock.Take(folder_)) return false;
  struct stat st {};
  // Compared under the lock, so another holder of the lock cannot change the marker between this
  // check and the write.
  if (::lstat(markerPath_.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != lookup.device ||
      st.st_ino != lookup.inode)
    return false;
  fh::RemoveStaleTemporaries(path_);
  // The marker goes only after the names are written; if the write fails, it stays and
  // RecentlyFailed can report it.
  if (fh::WriteFileAtomic(path_, text, 0600)) return false;
  removeIfThere(markerPath_);
  return true;
}

void NameCache::Failed() const {
  if (!folderReady(false)) return;
  fh::FolderLock lock;
  if (lock.Take(folder_)) return;
  fh::RemoveStaleTemporaries(markerPath_);
  (void)fh::WriteFileAtomic(markerPath_, "", 0600);
}

// Begin writes the same marker, so this is also true while a lookup is still running.
bool NameCache::RecentlyFailed(std::chrono::system_clock::time_point now) const {
  if (!folderReady(false)) return false;
  CacheFileFd fd(openOurs(markerPath_));
  struct stat st {};
  return youngFileOfOurs(fd, now, kFailedLookupLife, st);
}

void NameCache::Forget() const {
  if (!folderReady(false)) return;
  fh::FolderLock lock;
  if (lock.Take(folder_)) return;
  removeIfThere(path_);
  removeIfThere(markerPath_);
}

}  // namespace vc
