// Build-time writer of the manual page and the shell completions.
// Usage: vc-gen-docs man|bash|zsh|fish OUTPUT [VERSION DATE]
#include <fstream>
#include <iostream>
#include <string>

#include "containers-plugin/i18n/i18n.hpp"
#include "containers-plugin/core/command_table.hpp"
#include "containers-plugin/core/complete_names.hpp"
#include "containers-plugin/core/kx_catalogue.hpp"
#include "packaging/docs.hpp"

namespace {

// The pages are written in English whatever the builder's locale is.
class English : public vc::i18n::Detector {
 public:
  std::string DetectLocale() const override { return "en-US"; }
  std::string DetectLanguage() const override { return "en"; }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: vc-gen-docs man|bash|zsh|fish OUTPUT [VERSION DATE]\n";
    return 2;
  }
  const std::string kind = argv[1];
  // Init comes before BuildMetadata so that the English locale is already set when the catalogue
  // is built.
  vc::i18n::Init("en_US", English());
  auto metadata = vc::BuildMetadata();
  vc::docs::AddedOptions added;
  for (const auto& row : vc::CommandTable())
    if (row.addedOptions != nullptr) added[std::string(row.name)] = row.addedOptions;
  vc::docs::FileWords files;
  const auto fileWords = vc::FileTakingWords();
  // The flat pairs are regrouped by command, keeping their order: (a, x), (b, y), (a, z) become a:
  // x, z and b: y.
  for (const auto& [command, option] : fileWords.options) files.options[command].push_back(option);
  files.commands = fileWords.commands;
  std::string text;
  if (kind == "man") {
    // The initializers follow ManInfo's member order, so reordering that struct means reordering
    // them here. The empty braces are jsonMembers, filled by the loop below. With VERSION but no
    // DATE, the date stays empty.
    vc::docs::ManInfo info{argc > 3 ? argv[3] : "", argc > 4 ? argv[4] : "", vc::DockerCommandNames(), {}, added};
    for (const auto& row : vc::CommandTable()) {
      if (row.jsonMembers == nullptr) continue;
      // Looking up the entry creates it, so a command whose list has no members still counts as
      // having --json.
      auto& fields = info.jsonMembers[std::string(row.name)];
      for (const auto& m : row.jsonMembers()) fields.push_back({m.name, m.meaning});
    }
    text = vc::docs::ManPage(metadata, info);
  } else if (kind == "bash") {
    text = vc::docs::BashCompletion(metadata, vc::NameTakingCommands(), added, files);
  } else if (kind == "zsh") {
    text = vc::docs::ZshCompletion(metadata, vc::NameTakingCommands(), added, files);
  } else if (kind == "fish") {
    text = vc::docs::FishCompletion(metadata, vc::NameTakingCommands(), added, files);
  } else {
    // This returns before the output is opened, so an unknown kind leaves an existing file
    // untouched.
    std::cerr << "vc-gen-docs: unknown kind " << kind << "\n";
    return 2;
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << text;
  // Closing flushes the buffer, so the test below also catches a write that fails only then, such
  // as on a full disk. A failed open is still recorded in the stream as well.
  out.close();
  if (!out) {
    std::cerr << "vc-gen-docs: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
