#pragma once
// What each command's options accept and mean, for the manual page's
// Options parts. English only, like the page; a test holds it to the
// options the usage texts and our additions name.
#include <map>
#include <string>
#include <vector>

namespace vc::docs {

struct OptionDoc {
  std::vector<std::string> names;  // "--memory", "-m": the forms that mean the same
  std::string value;               // what follows the option, "MEMORY_SIZE"; empty for a switch
  std::string meaning;
};

// By command name; commands without options are absent.
const std::map<std::string, std::vector<OptionDoc>>& ManualOptions();

}  // namespace vc::docs
