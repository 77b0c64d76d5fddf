#pragma once
// Reads C++ source the way the compiler would for one purpose: finding the
// string literals handed to T as its first argument.
#include <string>
#include <vector>

namespace i18n_test {

struct FoundId {
  int line = 0;
  std::string id;  // escapes resolved, adjacent literals joined
};

// Calls of the form T("..." "...") or T("...", values). A first argument that
// is not made of literals alone (a variable, "a" + b) is not an id the scan
// can check and is skipped.
std::vector<FoundId> ScanIds(const std::string& source);

// An id as it would be written in a C++ literal, for failure messages.
std::string Escaped(const std::string& id);

}  // namespace i18n_test
