/*
 * Builds trace lines stamped with the current local time.
 */
#include "containers-plugin/kit/service.hpp"

#include <ctime>

namespace vc {

std::string traceLine(const std::string& prefix, const std::string& message) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  // Fills the caller's own struct, where plain localtime would return storage shared between
  // threads.
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line = prefix + stamp + message;
  if (line.empty() || line.back() != '\n') line += '\n';
  return line;
}

}  // namespace vc
