#pragma once
// File-system steps shared by everything that writes a user's files.
#include <cstddef>
#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

#include "kestrix-cli-sdk/common/error/error.hpp"

namespace kestrix::file_helpers {

// True when the path's file information can be read.
bool FileExists(const std::string& path);

// Creates the folder and its missing parents with the given mode (less umask).
Error MkdirAll(const std::string& path, mode_t mode);

inline constexpr std::size_t kMaxReadBytes = std::size_t{16} * 1024 * 1024;

// Reads a whole regular file of at most maxBytes; a missing file gives an
// error with Code::NotExist. A FIFO, a device or a folder in its place is an
// error at once, never a hang or an endless read.
Result<std::string> ReadFile(const std::string& path, std::size_t maxBytes = kMaxReadBytes);

// Follows symbolic links (also dangling ones) to the path they name.
Result<std::string> ResolveLinks(const std::string& path);

// Removes temporaries WriteFileAtomic left beside path when a process died
// between creating and renaming them. Only safe while the caller holds the
// lock that every writer of path takes.
void RemoveStaleTemporaries(const std::string& path);
// The same for a writer without such a lock: only temporaries of this user
// untouched for at least age, which no writer still running can own.
void RemoveOldTemporaries(const std::string& path, std::chrono::seconds age);

// Replaces the file's content so that readers see the old or the new bytes,
// never a mix: a temporary file with the final mode in the same folder,
// written, synced, then renamed over the target. The folder must exist.
// A symbolic link is followed (the link stays, its target is replaced); the
// file gets the given mode.
Error WriteFileAtomic(const std::string& path, const std::string& data, mode_t mode);
// The same for a file the user may have set up: an existing file keeps its
// owner and its owner's mode bits (group and others lose access, as it may
// hold tokens); newFileMode applies to a new one.
Error ReplaceFileAtomic(const std::string& path, const std::string& data, mode_t newFileMode);

// Holds an exclusive lock on a folder (flock on the folder itself, so no
// lock file appears in it) until destroyed. Writers that share a folder take
// it, so one never removes what another is still writing.
class FolderLock {
 public:
  FolderLock() = default;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();
  // Waits for the lock; the folder must exist.
  Error Take(const std::string& dir);

 private:
  int fd_ = -1;
};

struct FileEntry {
  std::string name;  // a plain name, no folder part
  std::string data;
  mode_t mode;
};

// Makes dir hold exactly these files, switched in one step: readers and a
// killed writer see the old files or the new ones, never a mix. The files
// are written into a sibling folder (".<dir name>.swap.XXXXXX"), synced, and
// exchanged with dir by one rename; other entries of the old dir are moved
// over afterwards. A symbolic link at dir is followed. The parent must exist
// and the caller must hold a FolderLock that every writer of dir takes:
// sibling folders that a killed writer left are cleared first.
Error ReplaceFolderAtomic(const std::string& dir, const std::vector<FileEntry>& files);

// Makes path a symbolic link to target in one step (a temporary link renamed
// over it), whatever was there before.
Error ReplaceWithLink(const std::string& path, const std::string& target);

}  // namespace kestrix::file_helpers
