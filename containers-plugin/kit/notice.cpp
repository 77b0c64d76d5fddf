/*
 * Writes a warning line to standard error after flushing pending standard output.
 */
#include "containers-plugin/kit/notice.hpp"

#include <iostream>

namespace vc {

void noteOnStderr(const std::string& line) {
  std::cout << std::flush;
  std::cerr << line << std::endl;
}

}  // namespace vc
