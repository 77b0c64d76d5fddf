// The general help text, every line of it, through the executable: the
// listing's order, labels, "(Docker)" marks, column and short descriptions,
// and the frame around them, in English and in a translated catalogue.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "e2e/support/catalogue.hpp"
#include "e2e/support/harness.hpp"

namespace {

using e2e::TempHome;

// The listing as the help shows it: each label padded to its column, and the
// catalogue id of its short description.
struct HelpLine {
  // Not translated, and padded in the literal itself to 20 characters: "volume-space-remove" has
  // 19 and gets one space, "groups" has 6 and gets 14. The padding is part of what the test
  // compares.
  const char* label;
  // The English sentence is the lookup key, so it must match the catalogue's id letter for letter.
  const char* id;
};

// The expected text takes the rows in this order, which is not strictly alphabetical (groups
// stands before group-inspect, inspect before info), so a new command needs its row at the place
// where the help prints it. The help command has no row, because its line carries no description;
// expectedGeneralHelp adds it after the last one.
const HelpLine kGeneralHelpListing[] = {
    {"attach(Docker)      ", "Attach to a running container"},
    {"build(Docker)       ", "Build an image from a Dockerfile"},
    {"cp(Docker)          ", "Copy files/folders between a container and the local filesystem"},
    {"cpi                 ", "Copy image"},
    {"create(Docker)      ", "Create a new container"},
    {"exec(Docker)        ", "Run a command in a running container"},
    {"groups              ", "List all container groups"},
    {"group-inspect       ", "View the info of specified container group"},
    {"group-instances     ", "List instances of specified container group"},
    {"group-create        ", "Create a new container group"},
    {"group-update        ", "Update an existing container group"},
    {"group-remove        ", "Remove a container group"},
    {"images(Docker)      ", "List images"},
    {"inspect(Docker)     ", "Return low-level information on a container or image"},
    {"info                ", "Display information about Vorlan Containers"},
    {"init                ", "Initialize Vorlan Containers CLI"},
    {"ips                 ", "List all IP addresses"},
    {"ip-request          ", "Request an IP address"},
    {"ip-release          ", "Release an IP address"},
    {"ip-bind             ", "Bind an IP address to a container instance"},
    {"ip-unbind           ", "Unbind an IP address from a container instance"},
    {"kill(Docker)        ", "Kill a running container"},
    {"logs(Docker)        ", "Fetch the logs of a container"},
    {"namespace-get       ", "Get current container namespace"},
    {"namespace-set       ", "Set container namespace"},
    {"pause(Docker)       ", "Pause all processes within a container"},
    {"port(Docker)        ", "List port mappings or a specific mapping for the container"},
    {"ps(Docker)          ", "List containers"},
    {"rename(Docker)      ", "Rename a container"},
    {"reprovision         ", "Delete a space from the Vorlan Containers service and recreate it"},
    {"restart(Docker)     ", "Restart a running container"},
    {"rm(Docker)          ", "Remove one or more containers"},
    {"rmi(Docker)         ", "Remove one or more images"},
    {"run(Docker)         ", "Run a command in a new container"},
    {"route-map           ", "Map a route to container group"},
    {"route-unmap         ", "Unmap a route from container group"},
    {"start(Docker)       ", "Start a stopped container"},
    {"stats(Docker)       ", "Display a live stream of container(s) resource usage statistics"},
    {"service-bind        ", "Add a service to a running container group"},
    {"service-unbind      ", "Remove a service from a running container group"},
    {"stop(Docker)        ", "Stop a running container"},
    {"top(Docker)         ", "Display the running processes of a container"},
    {"unpause(Docker)     ", "Unpause a paused container"},
    {"unprovision         ", "Delete a space from the Vorlan Containers service"},
    {"volumes             ", "List all volumes"},
    {"volume-inspect      ", "View the info of specified volume"},
    {"volume-create       ", "Create a new volume"},
    {"volume-remove       ", "Remove a volume"},
    {"volume-space-add    ", "Add a space to a volume"},
    {"volume-space-remove ", "Remove a space from a volume"},
    {"volume-fs           ", "List filesystems"},
    {"volume-fs-create    ", "Create a new filesystem"},
    {"volume-fs-remove    ", "Remove a filesystem"},
    {"volume-fs-inspect   ", "Inspect a filesystem"},
    {"volume-fs-flavors   ", "List filesystem flavors"},
    {"version(Docker)     ", "Show the Docker version information"},
    {"wait(Docker)        ", "Block until a container stops, then print its exit code"},
    {"wait-status         ", "Wait for a single container or container group to reach a non-transient state"},
};

// Puts each value in place of the first "{{.name}}" in the text. Each search starts at the
// beginning again, so a translation may name its placeholders in another order than the English
// sentence. A placeholder the translation lacks is recorded as a failure, and the rest is still
// filled in.
std::string filledIn(std::string text, const std::map<std::string, std::string>& values) {
  for (const auto& [name, value] : values) {
    const std::string placeholder = "{{." + name + "}}";
    const auto at = text.find(placeholder);
    EXPECT_NE(at, std::string::npos) << placeholder << " in " << text;
    // EXPECT_NE does not leave the function, and replace with npos as its position would throw, so
    // this step needs its own check.
    if (at != std::string::npos) text.replace(at, placeholder.size(), value);
  }
  return text;
}

// What "help" prints with the catalogue of a locale, line by line.
std::string expectedGeneralHelp(const std::map<std::string, std::string>& catalogue) {
  // An id missing from the catalogue fails the test by name but falls back to the id itself, so
  // the text is still built to its end and the end iterator is not dereferenced.
  auto tr = [&catalogue](const std::string& id) {
    const auto found = catalogue.find(id);
    EXPECT_NE(found, catalogue.end()) << id;
    return found == catalogue.end() ? id : found->second;
  };
  // Only the two headings go through tr; the usage line between them is expected to be the same in
  // each language.
  std::string text = "\n" + tr("USAGE:") + "\n    kestrix vc COMMAND [COMMAND OPTIONS] [ARGUMENTS...]\n\n" +
                     tr("Vorlan Containers commands:") + "\n";
  // The line break stands before each row, not after it. The heading already ends with one, so the
  // first row's break makes the blank line between them, and the last row stays open until the
  // "help" line below begins.
  for (const auto& line : kGeneralHelpListing) text += "\n    " + std::string(line.label) + tr(line.id);
  text += "\n    help\n\n";
  // The line break at the end belongs to the id: without it the lookup would fail, and the break
  // that is printed comes from the translation. The same holds for the two breaks that end each of
  // the next two ids.
  text += filledIn(tr("You can run \"{{.Command}}\" for more information on commands that are followed by (Docker).\n"),
                   {{"Command", "docker COMMAND --help"}});
  text += filledIn(tr("Use \"{{.ExportCommand}}\" or \"{{.VerboseCommand}}\" to enable debug mode.\n\n"),
                   {{"ExportCommand", "export KESTRIX_TRACE=true"},
                    {"VerboseCommand", "kestrix vc COMMAND -v|--verbose [COMMAND OPTIONS] [ARGUMENTS...]"}});
  text += filledIn(tr("For a full list of CLI commands, see the Vorlan Containers documentation at: {{.DocSite}}\n\n"),
                   {{"DocSite", VC_DOC_SITE}});
  // This break comes on top of those the documentation sentence brings, so a translation that
  // keeps the two of its id makes the output end in three.
  return text + "\n";
}

// Compares the whole output at once, so a moved row or a lost space fails too. The translated
// parts come from the catalogue, which means the test fixes order and layout but not the wording
// of a translation.
TEST(Help, GeneralTextLineByLine) {
  struct Case {
    const char* lang;
    // Kept apart from lang because the names differ: "de_DE.UTF-8" reads catalogue de_DE, and the
    // plain "C" locale has to give the English of en_US.
    const char* catalogue;
  } cases[] = {
      {"C", "en_US"},
      {"de_DE.UTF-8", "de_DE"},
  };
  TempHome home;
  for (const auto& c : cases) {
    const auto r = home.run({"help"}, {{"LANG", c.lang}});
    EXPECT_EQ(r.status, 0) << c.lang;
    EXPECT_EQ(r.err, "") << c.lang;
    EXPECT_EQ(r.out, expectedGeneralHelp(e2e::sourceCatalogue(c.catalogue))) << c.lang;
  }
}

}  // namespace
