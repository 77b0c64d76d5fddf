/*
 * Ends a command whose words are wrong, and cuts or joins word lists. usageFailure prints through
 * the env's ui, then throws the abort that carries status 1.
 */
#include "containers-plugin/kit/usage.hpp"

#include "containers-plugin/i18n/i18n.hpp"
#include "kestrix-cli-sdk/common/abort/abort.hpp"
#include "kestrix-cli-sdk/kestrix/terminal/ui.hpp"

namespace vc {

void usageFailure(const CommandEnv& env, const std::string& command) {
  // A null usageOf leaves the usage text empty; the failure is still shown.
  const std::string usage = env.usageOf != nullptr ? env.usageOf(command) : std::string();
  env.ui->Say(T("Incorrect Usage."));
  env.ui->Say(
      T("The command options or arguments were specified incorrectly. Review the following usage information "
        "and try entering the command again.\n"));
  env.ui->Say(T("USAGE:"));
  env.ui->Say("   " + usage + "\n");
  throw kestrix::Abort::Status(1);
}

void requireName(const CommandEnv& env, const std::string& word, const std::string& role) {
  if (word.empty()) env.ui->Failed(T("The {{.Role}} may not be empty.", {{"Role", role}}));
}

void requireNames(const CommandEnv& env, const Words& words, const std::string& role) {
  // The first empty word ends the command, since Failed does not return.
  for (const auto& word : words) requireName(env, word, role);
}

Words wordsFrom(const Words& words, std::size_t first) {
  // A position at or past the end gives an empty list; building the iterator without this test
  // could run past end().
  return first < words.size() ? Words(words.begin() + static_cast<std::ptrdiff_t>(first), words.end()) : Words{};
}

std::string joinWords(const Words& words, const std::string& sep) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += sep;
    out += words[i];
  }
  return out;
}

}  // namespace vc
