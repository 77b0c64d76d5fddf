// The system locale on POSIX: the variables that set the message language.
#include <cstdlib>

#include "containers-plugin/i18n/i18n.hpp"

namespace vc::i18n {
namespace {

// "pt_BR.UTF-8" and "pt_BR@euro" give "pt-BR"; C and POSIX name no language.
std::string localeName() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') continue;
    std::string name(value);
    name = name.substr(0, name.find_first_of(".@"));
    if (name == "C" || name == "POSIX") return "";
    for (char& c : name) {
      if (c == '_') c = '-';
    }
    return name;
  }
  return "";
}

}  // namespace

std::string PosixDetector::DetectLocale() const { return localeName(); }

std::string PosixDetector::DetectLanguage() const {
  std::string name = localeName();
  return name.substr(0, name.find_first_of("-_"));
}

}  // namespace vc::i18n
