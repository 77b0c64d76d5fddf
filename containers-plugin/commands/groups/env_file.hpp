#pragma once
// Environment files of group-create: KEY=VALUE lines, comments, and bare
// names filled from the plugin's own environment.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kestrix-cli-sdk/common/error/error.hpp"

namespace vc {

// The longest line an environment file may hold, its line end included.
inline constexpr std::size_t kEnvLineLimit = 64 * 1024;

// Looks a variable up in the plugin's own environment; nullopt when unset.
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;
std::optional<std::string> processEnv(const std::string& name);

// The KEY=VALUE entries of one file, in file order. A name with a blank or a
// tab in it is "poorly formatted environment: variable '<name>' has white spaces".
// An entry that is not UTF-8 (the service's JSON carries nothing else) is an
// error of Code::InvalidText naming the file and the line: the caller refuses
// the command rather than send the values lost.
kestrix::Result<std::vector<std::string>> ParseEnvFile(const std::string& path, const EnvLookup& lookup = processEnv);

// The entries of every file in order, then the overrides unchanged; the
// first file that fails ends the merge with its error and no list.
kestrix::Result<std::vector<std::string>> readKVStrings(const std::vector<std::string>& files,
                                                        const std::vector<std::string>& overrides,
                                                        const EnvLookup& lookup = processEnv);

// Code::InvalidText, naming the first value typed on the command line that is
// not UTF-8; no error when all are.
kestrix::Error CheckEnvValues(const std::vector<std::string>& values);

}  // namespace vc
