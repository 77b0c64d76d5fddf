#pragma once
// File-system steps shared by everything that writes a user's files.
#include <string>
#include <sys/types.h>

#include "kestrix-cli-sdk/common/error/error.hpp"

namespace kestrix::file_helpers {

// True when the path's file information can be read.
bool FileExists(const std::string& path);

// Creates the folder and its missing parents with the given mode (less umask).
Error MkdirAll(const std::string& path, mode_t mode);

// Reads a whole file; a missing file gives an error with Code::NotExist.
Result<std::string> ReadFile(const std::string& path);

// Replaces the file's content so that readers see the old or the new bytes,
// never a mix: a temporary file with the final mode in the same folder,
// written, synced, then renamed over the target. The folder must exist.
Error WriteFileAtomic(const std::string& path, const std::string& data, mode_t mode);

}  // namespace kestrix::file_helpers
