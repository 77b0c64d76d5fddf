#pragma once
// Warnings that are no part of a command's output.
#include <string>

namespace vc {

// One line on standard error, after what standard output holds so far, so
// that a script reading the output sees it unchanged.
void noteOnStderr(const std::string& line);

}  // namespace vc
