#pragma once
// File-system steps shared by everything that writes a user's files.
#include <cstddef>
#include <string>
#include <sys/types.h>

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

}  // namespace kestrix::file_helpers
