/*
 * Turns the plugin's command catalogue into a manual page in roff and into completion scripts for
 * bash, zsh and fish, each returned as one string. For the manual, Families sorts the commands
 * into sections and small writers print each command's usage, options and JSON members. For the
 * scripts, completable picks the commands whose names a shell can take as they stand, and
 * OptionNames reads the options out of the usage texts. The three script writers take the same
 * inputs and set generated lists between fixed pieces of script. Nothing is kept between calls,
 * but the lists of commands passed around are pointers into the caller's metadata.
 */
#include "packaging/docs.hpp"

#include "packaging/option_docs.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <sstream>

namespace vc::docs {
namespace {

using kestrix::plugin::Command;
using kestrix::plugin::PluginMetadata;

// Searching backwards from position 0 can match at the very start alone, so the rest of the string
// is not scanned.
bool startsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// The size is tested first: with a suffix longer than the string, the subtraction would wrap round
// to a huge position.
bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The cast matters where char is signed: a byte above 127 would reach std::isalpha as a negative
// number, which is undefined behaviour.
bool isAlpha(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool isAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// Blank lines inside the text are kept, and a final line feed adds none: "a\n\nb\n" gives "a", ""
// and "b".
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Takes off spaces alone, not tabs. Text of nothing but spaces becomes empty, which usageLines
// reads as a blank line.
std::string trim(const std::string& s) {
  auto b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// Only names that can be written into a shell script as they stand.
bool safeWord(const std::string& word) {
  return !word.empty() &&
         std::all_of(word.begin(), word.end(), [](char c) { return isAlnum(c) || c == '-' || c == '_'; });
}

// The commands the scripts may name, in catalogue order. The three script writers share this list,
// so a command that is offered as a word is also the one that gets an option entry. The pointers
// are good while the metadata lives and its command list is unchanged.
std::vector<const Command*> completable(const PluginMetadata& metadata) {
  std::vector<const Command*> out;
  for (const auto& c : metadata.Commands)
    if (c.Name != "*" && safeWord(c.Name)) out.push_back(&c);
  return out;
}

// The separator depends on what has been written so far, so there is none at the start and none at
// the end; an empty list gives an empty string.
std::string join(const std::vector<std::string>& words, const std::string& sep) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += sep;
    out += w;
  }
  return out;
}

// The names need no quoting between themselves: safeWord lets no space through, so a shell splits
// the result back into the same names.
std::string commandWords(const PluginMetadata& metadata) {
  std::vector<std::string> names;
  for (const auto* c : completable(metadata)) names.push_back(c->Name);
  return join(names, " ");
}

// First words that need a second one ("group" of "group-create"): the part
// before the hyphen of a command name, where no command has that name.
std::vector<std::string> familyWords(const PluginMetadata& metadata) {
  std::vector<std::string> names, families;
  for (const auto* c : completable(metadata)) names.push_back(c->Name);
  for (const auto& name : names) {
    auto dash = name.find('-');
    // A name without a hyphen has no family, and one that starts with a hyphen would give an empty
    // first word.
    if (dash == std::string::npos || dash == 0) continue;
    std::string family = name.substr(0, dash);
    // A word that is a command in its own right must stay complete after one word; listed as a
    // family, the scripts would wait for a second word and join the two.
    if (std::find(names.begin(), names.end(), family) != names.end()) continue;
    // Several commands share a family, so it is entered once, where its first command stands:
    // group-create and group-inspect give one "group". The cut is at the first hyphen, so
    // volume-fs-create belongs to "volume".
    if (std::find(families.begin(), families.end(), family) == families.end()) families.push_back(family);
  }
  return families;
}

// For word lists that come from the caller and not from the catalogue. A name that fails safeWord
// is left out without a message.
std::string safeWords(const std::vector<std::string>& words) {
  std::vector<std::string> safe;
  for (const auto& w : words)
    if (safeWord(w)) safe.push_back(w);
  return join(safe, " ");
}

}  // namespace

// Collects the options named in a usage text, dashes included, in the order they first appear.
// From "[--env-file FILE | -q]" it gives "--env-file" and "-q"; FILE is not kept.
std::vector<std::string> OptionNames(const std::string& usage) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < usage.size(); ++i) {
    if (usage[i] != '-') continue;
    // A dash opens an option at the start of the text or after one of these separators. This keeps
    // the hyphen of a word such as wait-status from being read as an option "-status".
    char before = i == 0 ? ' ' : usage[i - 1];
    if (before != ' ' && before != '[' && before != ',' && before != '|' && before != '(' && before != '\n') continue;
    std::size_t j = i;
    while (j < usage.size() && usage[j] == '-') ++j;
    // Turns down three dashes or more, a dash with nothing after it, and a dash before something
    // other than a letter, such as "-1". The loop's own step then passes the character at j, which
    // is no dash, so no option is missed.
    if (j - i > 2 || j >= usage.size() || !isAlpha(usage[j])) {
      i = j;
      continue;
    }
    // Hyphens inside the name belong to it; the first other character ends it, so "--name=web"
    // gives "--name".
    std::size_t end = j;
    while (end < usage.size() && (isAlnum(usage[end]) || usage[end] == '-')) ++end;
    std::string name = usage.substr(i, end - i);
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    // The loop steps over the character at end as well. It is neither a letter, a digit nor a
    // hyphen, so no option can begin there: in "-q|-f" it is the bar.
    i = end;
  }
  return names;
}

// Sorts the commands under the manual's headings and drops the headings left empty. The docker
// argument names commands that belong to the docker section whatever their own name suggests.
// Within a section the catalogue's order is kept. The result points into the metadata, which must
// outlive it.
std::vector<Family> Families(const PluginMetadata& metadata, const std::vector<std::string>& docker) {
  // familyOf below returns positions in this list, so a section that is added, removed or moved
  // here changes the numbers there. The order is also the order of the sections in the manual.
  std::vector<Family> families = {
      {"Initialisation and account", "", {}},
      {"Container groups", "", {}},
      {"Public IP addresses", "", {}},
      {"Volumes and file systems", "", {}},
      {"Images", "", {}},
      {"Docker commands",
       "These run the local docker tool, pointed at the service's Docker-compatible endpoint with the "
       "space's client certificate; their options are docker's own (see docker(1)).",
       {}},
      {"Help", "", {}},
      {"Other commands", "", {}},
  };
  // Gives the position in families by the command's name, and by its description for docker
  // commands. The first test that fits decides, so their order counts.
  auto familyOf = [&docker](const Command& c) -> std::size_t {
    const std::string& n = c.Name;
    // Docker comes first: a command that needs the docker tool goes to that section even when its
    // name would fit a later test, as one starting with "service-" would.
    if (std::find(docker.begin(), docker.end(), n) != docker.end() || endsWith(c.Description, "(docker is required)"))
      return 5;
    if (n == "init" || n == "info" || startsWith(n, "namespace-") || n == "reprovision" || n == "unprovision") return 0;
    if (n == "groups" || startsWith(n, "group-") || startsWith(n, "route-") || startsWith(n, "service-") ||
        n == "wait-status")
      return 1;
    if (n == "ips" || startsWith(n, "ip-")) return 2;
    if (n == "volumes" || startsWith(n, "volume-")) return 3;
    if (n == "cpi") return 4;
    if (n == "help") return 6;
    // Whatever fits no rule lands under "Other commands", so a new command still appears in the
    // manual before anyone gives it a place.
    return 7;
  };
  for (const auto& c : metadata.Commands) {
    // The entry named "*" is no word a user can type, so it gets no place in the manual.
    if (c.Name == "*") continue;
    families[familyOf(c)].commands.push_back(&c);
  }
  // This has to wait until the sorting is done: removing a section shifts the ones after it, and
  // the positions from familyOf would no longer fit.
  families.erase(std::remove_if(families.begin(), families.end(), [](const Family& f) { return f.commands.empty(); }),
                 families.end());
  return families;
}

// Escapes text that a reader may copy into a shell: a backslash is written so that it prints, and
// a hyphen becomes a real minus sign, which a plain one need not be in roff output. "--env-file"
// comes out as "\-\-env\-file". Working character by character keeps the added backslashes from
// being escaped again. Text that already holds roff escapes must not pass through here.
std::string Roff(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
  }
  // Roff takes a line that starts with a dot or an apostrophe as a request and would not print it.
  // The zero-width \& in front prevents that: ".env" becomes "\&.env". The first character alone
  // is looked at, so the text should be a single line.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
  return out;
}

namespace {

// Roff for prose: hyphens inside words stay hyphens.
std::string prose(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\')
      out += "\\e";
    else
      out += c;
  }
  // The same guard as in Roff, needed here too because these texts are written at the start of an
  // output line.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
  return out;
}

// What completion offers after a command: the options its usage names, then ours.
std::vector<std::string> completedOptions(const Command& c, const AddedOptions& added) {
  std::vector<std::string> names = OptionNames(c.Usage);
  // The added options are usage text as well, not a list of names, so they go through the same
  // scan. A command without an entry keeps just the options of its usage.
  if (auto a = added.find(c.Name); a != added.end()) {
    // An option that stands in both texts is offered once, at its place in the usage.
    for (auto& o : OptionNames(a->second))
      if (std::find(names.begin(), names.end(), o) == names.end()) names.push_back(o);
  }
  return names;
}

// The file-taking options of each command, as the shells' patterns for a
// word with one leading dash taken off ("env-file|-env-file"): the option
// parser reads one dash or two alike.
std::map<std::string, std::string> fileOptionPatterns(const FileWords& files) {
  // A map, so the commands come out sorted and the same input gives the same script.
  std::map<std::string, std::string> out;
  for (const auto& [command, options] : files.options) {
    if (!safeWord(command)) continue;
    std::vector<std::string> patterns;
    for (const auto& o : options) {
      // Takes off all leading dashes. A word made of dashes alone becomes empty, and safeWord on
      // the next line rejects it.
      std::string name = o.substr(o.find_first_not_of('-') == std::string::npos ? o.size() : o.find_first_not_of('-'));
      if (!safeWord(name)) continue;
      patterns.push_back(name);
      // The scripts take one dash off the typed word before they compare. Typed as -env-file it is
      // then "env-file", typed as --env-file it is "-env-file", and the two patterns cover both.
      patterns.push_back("-" + name);
    }
    // A command left without patterns gets no entry: an empty pattern in the case statement that
    // is written from it would be a syntax error in the shell.
    if (!patterns.empty()) out[command] = join(patterns, "|");
  }
  return out;
}

// Writes the usage text line by line as it stands in the catalogue, indentation removed, with the
// command itself in bold. An empty usage writes nothing.
void usageLines(std::ostream& out, const Command& c) {
  const std::string prefix = "kestrix vc " + c.Name;
  bool first = true;
  for (const auto& raw : lines(c.Usage)) {
    std::string line = trim(raw);
    // Roff runs neighbouring lines together into one paragraph, so each later line needs its own
    // break. A blank line becomes vertical space instead, and that is all it writes.
    if (!first) out << (line.empty() ? ".sp\n" : ".br\n");
    if (line.empty()) {
      first = false;
      continue;
    }
    if (first) out << "Usage: ";
    // Bold covers the prefix alone, and \fR puts the normal font back for the arguments. A line
    // that does not begin with this command, such as an explanation, is printed plain.
    if (startsWith(line, prefix)) {
      out << "\\fB" << Roff(prefix) << "\\fR" << Roff(line.substr(prefix.size())) << "\n";
    } else {
      out << Roff(line) << "\n";
    }
    first = false;
  }
}

// Writes one tagged paragraph. Tag and text go out unescaped: the tag carries its own font macro
// and the text may hold font escapes, so callers write \- and \fB themselves. Neither Roff nor
// prose may be applied to them here, or the escapes would show as text.
void item(std::ostream& out, const std::string& tag, const std::string& text) {
  out << ".TP\n" << tag << "\n" << text << "\n";
}

// The command's Options part: each option's forms, what follows it, and what it means.
void optionLines(std::ostream& out, const std::vector<OptionDoc>& options) {
  // .RS indents the options under their command; the .RE at the end has to match it, or everything
  // after this command stays indented.
  out << ".br\nOptions:\n.RS\n";
  for (const auto& o : options) {
    out << ".TP\n";
    // .TP takes the one line after it as the tag, so all forms and the value share that line, as
    // in "-n, --name NAME", and the line feed comes just before the meaning.
    for (std::size_t i = 0; i < o.names.size(); ++i) out << (i ? ", " : "") << "\\fB" << Roff(o.names[i]) << "\\fR";
    if (!o.value.empty()) out << " \\fI" << Roff(o.value) << "\\fR";
    out << "\n" << prose(o.meaning) << "\n";
  }
  out << ".RE\n";
}

// Lists the members of a command's JSON records. The meanings are expected without a final full
// stop, since one is added here.
void jsonLines(std::ostream& out, const std::string& command, const std::vector<JsonField>& members) {
  // The report of info is a single object, while the other commands given to this function are
  // described as arrays.
  out << ".br\nWith \\fB\\-\\-json\\fR: "
      << (command == "info" ? "one JSON object" : "a JSON array of records, one per item") << ", with the members:\n";
  out << ".RS\n";
  for (const auto& m : members) out << ".TP\n.B " << Roff(m.name) << "\n" << prose(m.meaning) << ".\n";
  out << ".RE\n";
}

}  // namespace

// Builds the page from top to bottom: header, general description, the commands from the
// catalogue, then fixed reference sections. Texts without markup go through prose or Roff; those
// that hold font escapes are written directly. A sentence moved from one kind to the other must
// have its backslashes changed to suit.
std::string ManPage(const PluginMetadata& metadata, const ManInfo& info) {
  std::ostringstream out;
  // A roff comment: it is seen by someone who opens the source of the page, not by its reader.
  out << ".\\\" Generated from the plugin's command catalogue; edit the catalogue, not this file.\n";
  // Title, section 1, date, version and manual name, in the order .TH expects. The quotes keep a
  // value with spaces together as one argument, so neither the date nor the version may contain a
  // double quote.
  out << ".TH VORLAN\\-CONTAINERS 1 \"" << info.date << "\" \"vorlan\\-containers " << Roff(info.version)
      << "\" \"User Commands\"\n";
  // Command and option names must not be hyphenated or spread out.
  out << ".nh\n.ad l\n";
  out << ".SH NAME\n";
  // Tools such as whatis and apropos read this line. They expect the names separated by commas,
  // then \- and a short description, so its form matters as much as its words.
  out << "vorlan\\-containers, kestrix\\-vc \\- manage containers on the Vorlan Containers service from the Kestrix "
         "command\\-line tool\n";
  out << ".SH SYNOPSIS\n";
  // .B and .I set the font for their own line alone. The last line mixes fonts and therefore uses
  // escapes within the text.
  out << ".B kestrix vc\n.I COMMAND\n[\\fB\\-v\\fR|\\fB\\-\\-verbose\\fR] [\\fICOMMAND OPTIONS\\fR] "
         "[\\fIARGUMENTS\\fR...]\n";
  // The second form is the plugin started directly under its own name, without the host tool and
  // without the word vc.
  out << ".br\n.B vorlan\\-containers\n.I COMMAND\n[\\fICOMMAND OPTIONS\\fR] [\\fIARGUMENTS\\fR...]\n";
  out << ".SH DESCRIPTION\n";
  out << prose(
             "vorlan-containers is the container plugin of the Kestrix cloud command-line tool. The host tool "
             "starts it once for every command typed under its namespace vc, as in kestrix vc groups. It manages "
             "container groups, public IP addresses, volumes, file systems, the registry namespace and the space "
             "on the Vorlan Containers service over HTTPS with TLS client certificates, and passes docker "
             "commands through to the local docker tool.")
      << "\n.PP\n";
  out << prose(
             "A command word with a hyphen can also be typed as two words: kestrix vc group inspect web is "
             "kestrix vc group-inspect web. The word -v or --verbose right after the command word sets "
             "KESTRIX_TRACE to true for the docker commands it starts and for the Debug mode row of info; it "
             "does not turn on the request trace, which only KESTRIX_TRACE set before the command does. Typed "
             "later, or after a command of two words, -v is the command's own option.")
      << "\n";
  out << ".SS \"Machine output\"\n";
  out << prose(
             "The listings groups, group-instances, ips, volumes, volume-fs and volume-fs-flavors, and the info "
             "report, print one JSON document on standard output when the word --json stands anywhere after the "
             "command word: an array of records for a listing, one object for info, then a line feed. The "
             "members of each command's records are listed with the command below; their names do not change "
             "from release to release, and every member is always present: a text the service leaves out is "
             "empty, a number 0, a list empty. Control characters in the service's texts are written as JSON "
             "escapes and bytes that are no UTF-8 as U+FFFD, so the document stays valid JSON and nothing in it "
             "acts on a terminal; it is never coloured. Records are written as the list arrives. Standard output "
             "holds the document and nothing else: a failure ends with the same status as without --json, and its "
             "message, the warnings and the request trace go to standard error; a failure before the first record "
             "leaves standard output empty, and a list whose transfer breaks off after records were written leaves "
             "the document unclosed (status 1). --json with -q or -table is an option error (status 2).")
      << "\n";
  out << ".SH OPTIONS\n";
  item(out, ".B \\-\\-version",
       "As the first word: prints the plugin's name and version, then the commit it was built from, the build "
       "date (UTC) and the libcurl and OpenSSL versions it runs with, and ends with status 0. With "
       "\\fB\\-\\-json\\fR after it, the same as one JSON object (name, version, commit, buildDate, libcurl, "
       "openssl). It needs no endpoint and no login.");
  out << ".SH COMMANDS\n";
  // The list of docker commands comes from the caller, and Families uses it together with the
  // descriptions. Empty sections are already gone, so no heading stands without a command.
  for (const auto& family : Families(metadata, info.dockerCommands)) {
    out << ".SS \"" << family.title << "\"\n";
    if (!family.intro.empty()) out << prose(family.intro) << "\n";
    for (const Command* c : family.commands) {
      // The full stop is added here, so descriptions in the catalogue go without one. The .br
      // after it keeps the usage from running on in the same line.
      out << ".TP\n.B " << Roff(c->Name) << "\n" << prose(c->Description) << ".\n.br\n";
      usageLines(out, *c);
      // This part and the two after it are looked up by the command's exact name. A command that
      // is missing from a table simply lacks that part, so renaming a command in the catalogue
      // means renaming its entries as well.
      if (auto a = info.addedOptions.find(c->Name); a != info.addedOptions.end())
        out << ".br\nAlso takes: " << Roff(a->second) << "\n";
      if (auto m = info.jsonMembers.find(c->Name); m != info.jsonMembers.end()) jsonLines(out, c->Name, m->second);
      // The iterator is compared with the end from a second call, which is valid as long as
      // ManualOptions hands out the same table both times.
      if (auto o = ManualOptions().find(c->Name); o != ManualOptions().end()) optionLines(out, o->second);
    }
  }
  // From here to the end the page is fixed text, not taken from the catalogue. A change to the
  // behaviour it describes has to be made here by hand.
  out << ".SH ENVIRONMENT\n";
  item(out, ".B KESTRIX_TRACE",
       "A true value (1, t, T, TRUE, true or True) prints every request and response, with credentials masked.");
  item(out, ".B KESTRIX_COLOR",
       "\\fBtrue\\fR or \\fBfalse\\fR turns colour on or off whatever the output is; otherwise colour is on when "
       "standard output is a terminal.");
  item(out, ".B NO_COLOR", "When set and not empty, no colour unless \\fBKESTRIX_COLOR\\fR is \\fBtrue\\fR.");
  item(out, ".B TERM", "\\fBdumb\\fR: no colour unless \\fBKESTRIX_COLOR\\fR is \\fBtrue\\fR.");
  item(out, ".B KESTRIX_HOME",
       "The folder that holds \\fI.kestrix\\fR, the host tool's settings; \\fBHOME\\fR when unset.");
  item(out, ".B CF_HOME",
       "The folder that holds \\fI.cf\\fR, the endpoint, tokens, organisation and space; "
       "\\fBHOME\\fR when unset.");
  item(out, ".B HOME",
       "Where the client certificates (\\fI~/.vcx\\fR) and the docker configuration "
       "(\\fI~/.docker/config.json\\fR) are kept.");
  item(out, ".B VC_DEV",
       "A true value turns on developer mode: plain HTTP and token headers instead of the "
       "client certificate.");
  item(out, ".B API_KEY", "With \\fBgroup\\-create \\-\\-bind\\fR, sent to the service to bind the service instance.");
  item(out, ".B XDG_CACHE_HOME",
       "Where the shell completion keeps names for a minute (an absolute path); \\fI~/.cache\\fR when unset.");
  // .BR switches between bold and roman with each argument. The commas are quoted arguments of
  // their own, so they print in roman with their space, and the variable names print in bold.
  item(out, ".BR LC_ALL \", \" LC_MESSAGES \", \" LANG",
       "The language of the messages, unless the host tool's settings name one.");
  item(out, ".BR https_proxy \", \" HTTPS_PROXY \", \" http_proxy \", \" all_proxy \", \" ALL_PROXY",
       "The proxy of every call to the service; see \\fBPROXIES\\fR.");
  item(out, ".BR no_proxy \", \" NO_PROXY", "The hosts reached without the proxy; see \\fBPROXIES\\fR.");
  out << ".SH PROXIES\n";
  // Written without prose because it holds font escapes, whose backslashes prose would turn into
  // visible ones. It must therefore not begin with a dot or an apostrophe.
  out << "Every call to the service, with the client certificate or with the token headers, goes through the "
         "proxy the environment names, as curl reads it: \\fBhttps_proxy\\fR or \\fBHTTPS_PROXY\\fR for "
         "HTTPS, \\fBhttp_proxy\\fR (lower case only) for the plain HTTP of developer mode, else "
         "\\fBall_proxy\\fR or \\fBALL_PROXY\\fR; \\fBno_proxy\\fR or \\fBNO_PROXY\\fR lists the hosts "
         "reached directly (\\fB*\\fR, names, which also cover the names under them, addresses and address "
         "ranges). The client certificate is presented inside the proxy's CONNECT tunnel. A proxy URL may carry "
         "a user name and password; they go to the proxy and into no message.\n";
  out << ".PP\nWhen a call gets no answer, standard output keeps the network message and standard error gets "
         "one line naming the host and the reason: refused, host name not found, TLS verification failed and "
         "why, no answer within N seconds, or the proxy refused the tunnel. On a terminal, a call that has "
         "received nothing for 5 seconds says on standard error what it is waiting for.\n";
  out << ".SH FILES\n";
  item(out, ".I $KESTRIX_HOME/.kestrix/config.json",
       "The host tool's settings: locale, trace and plug-in repositories.");
  item(out, ".I $CF_HOME/.cf/config.json",
       "Endpoint, tokens, organisation and space; keys the plugin does not know are kept when it saves.");
  item(out, ".I $KESTRIX_HOME/.kestrix/plugins/Vorlan\\-Containers/config.json",
       "The plugin's own settings, such as the registry host; mode 0600.");
  item(out, ".I ~/.vcx/certs/SERVICE\\-HOST/SPACE\\-GUID/",
       "\\fIca.pem\\fR, \\fIserver.pem\\fR, \\fIcert.pem\\fR and \\fIkey.pem\\fR for the space, written by "
       "\\fBinit\\fR.");
  item(out, ".I $XDG_CACHE_HOME/vorlan\\-containers/",
       "Names of groups, volumes, file systems and IP addresses that the shell completion asked for, one file per "
       "space and kind, names only, mode 0600 in a folder of mode 0700; a file is used for 60 seconds, then asked "
       "for again, and forgotten as soon as a command of the plugin creates or removes one of its kind. A lookup "
       "that failed leaves an empty file ending in \\fI.failed\\fR, and the service is not asked again for 10 "
       "seconds. \\fI~/.cache\\fR when \\fBXDG_CACHE_HOME\\fR is unset.");
  out << ".SH SHELL COMPLETION\n";
  out << prose(
             "The bash, zsh and fish completions that come with the package complete the commands, their options (also "
             "in the two-word form, as in kestrix vc group create --name) and, where a command takes one, the "
             "names of the space's container groups, volumes, file systems and IP addresses, as in kestrix vc "
             "group-inspect followed by a tab. The names come from vorlan-containers on PATH; without it no "
             "names are offered. A failure to get them, or no answer within 2 seconds, offers none and prints "
             "nothing. File names are offered only where a word is a file.")
      << "\n";
  out << ".SH LIMITS\n";
  // "The first five" counts the entries below: connecting, stall, rate, response body and response
  // headers. A new entry among them, or a change of order, needs this sentence changed too.
  out << "What a slow or hostile service, or an odd file, can cost one command at most. A request past one of "
         "the first five fails with the network message.\n";
  // The figures in this section are typed in, not read from the code that applies them, so a new
  // limit there leaves this text as it was until it is edited.
  item(out, ".B Connecting", "30 seconds, the TLS handshake included; the host tool's \\fBHTTPTimeout\\fR when set.");
  item(out, ".B Stall",
       "120 seconds without a byte received; none for \\fBunprovision\\fR and \\fBreprovision\\fR, whose "
       "answer may take the service minutes.");
  item(out, ".B Rate",
       "Once the answer has begun, less than 1 KiB a second over the last 60 seconds; the wait for its first "
       "byte is bounded by the stall limit alone.");
  item(out, ".B Response body", "256 MiB.");
  item(out, ".B Response headers", "1 MiB.");
  item(out, ".B JSON nesting",
       "512 levels of arrays and objects in JSON from the service or a file; deeper JSON is read as JSON that "
       "does not decode: a listing is empty, \\fBreprovision\\fR prints \\fBnull\\fR, a settings or "
       "configuration file is refused as invalid.");
  item(out, ".B Files", "Settings and configuration files of up to 16 MiB; a larger one is refused.");
  item(out, ".B Certificate files",
       "\\fIca.pem\\fR, \\fIcert.pem\\fR and \\fIkey.pem\\fR of the space: regular files of at most 1 MiB, opened "
       "without waiting; anything else stops the command with the key-pair message, and standard error names the "
       "file and why.");
  item(out, ".B Listing memory",
       "With \\fB\\-\\-json\\fR or \\fB\\-q\\fR (and \\fBvolumes\\fR without \\fB\\-\\-table\\fR) "
       "under 64 MB whatever the size of the answer; a table keeps its cells, about the size of the answer; info "
       "keeps the service's messages until its other answers are in, past the first 8 MB in an unnamed "
       "temporary file. A "
       "table pads every row to its widest cell, so one name of a million characters among 20,000 groups makes "
       "a table of 20 GB: against a service you do not trust, use the bounded forms. A transfer cut after output "
       "began keeps what was written, says why on standard error and ends with status 1.");
  item(out, ".B Environment files",
       "Lines of up to 64 KiB, the line end included; past it, the values of the environment files are dropped with "
       "a warning.");
  item(out, ".B Requests in flight",
       "64 at once, or a quarter of the soft limit of open files when that is lower (at least 1), for the commands "
       "that send several side by side (\\fBgroup\\-remove\\fR, \\fBip\\-release\\fR, \\fBinfo\\fR); the rest wait "
       "and start as earlier ones end, and every name still gets its line, in command-line order.");
  out << ".SH EXIT STATUS\n";
  item(out, ".B 0", "The command succeeded.");
  item(out, ".B 1",
       "The command failed: a \\fBFAILED\\fR block or a usage message says why. A docker command that fails "
       "also ends with 1, after docker's own output.");
  item(out, ".B 2", "An option was not understood.");
  item(out, ".B 130", "Ctrl\\-C stopped \\fBwait\\-status\\fR; its status line was erased first.");
  out << ".SH EXAMPLES\n";
  // Explanation and command pairs. The commands are already roff: options are written with \- so
  // that they can be copied from the page into a shell, and they are output without further
  // escaping.
  const std::pair<const char*, const char*> examples[] = {
      {"Fetch the space's client certificates and log docker in to the registry:", "kestrix vc init"},
      {"List the container groups, then only their IDs:", "kestrix vc groups\n.br\nkestrix vc groups \\-q"},
      {"Create a group of two instances with a route:",
       "kestrix vc group\\-create \\-\\-name web \\-\\-desired 2 \\-n web \\-d example.org "
       "registry.example.org/ns/web"},
      {"Remove two groups, asking the service to force their removal:",
       "kestrix vc group\\-remove \\-\\-force web worker"},
      {"Print the names of the container groups, read from the JSON listing by jq:",
       "kestrix vc groups \\-\\-json | jq \\-r '.[].name'"},
      {"Wait at most two minutes (also written 120 or 120s) for the group web to leave its transient states, "
       "asking the service every half second at first and then less often, every four seconds at most:",
       "kestrix vc wait\\-status web \\-\\-timeout 2m"},
      {"Show the usage of one command:", "kestrix vc help group\\-create"},
      {"Print the plugin's version:", "kestrix vc \\-\\-version"},
  };
  // .RS 4 sets the command in by four columns, and .RE returns to the margin before the next
  // explanation.
  for (const auto& [what, command] : examples) out << ".PP\n" << what << "\n.RS 4\n.B " << command << "\n.RE\n";
  out << ".SH SEE ALSO\n.BR docker (1)\n";
  return out.str();
}

// Writes the bash script as fixed text with generated parts between. The catalogue gives the
// commands, families and options; nameCommands lists the commands whose words are names kept by
// the service, and files tells where a word is a file. The script asks the plugin for names while
// completing, so none are stored in it.
std::string BashCompletion(const PluginMetadata& metadata, const std::vector<std::string>& nameCommands,
                           const AddedOptions& added, const FileWords& files) {
  std::ostringstream out;
  // The four lists are written between single quotes, which holds because safeWord lets no quote
  // and no space through. The script splits them at the spaces again. A plain raw string ends at a
  // bracket followed by a double quote, so the script text here must not contain that pair.
  out << R"(# bash completion for "kestrix vc", the container plugin's commands, options and
# the names of the space's groups, volumes, file systems and IP addresses.
# Generated from the plugin's command catalogue. Other words of "kestrix" go to
# the host tool's own completion when it has one.

_kestrix_vc_commands=')"
      << commandWords(metadata) << R"('
_kestrix_vc_families=')"
      << join(familyWords(metadata), " ") << R"('
_kestrix_vc_named=')"
      << safeWords(nameCommands) << R"('
_kestrix_vc_path_commands=')"
      << safeWords(files.commands) << R"('

# Whether $2 is an option of command $1 that takes a file.
_kestrix_vc_file_option() {
  case $1 in
)";
  // Each command with file options gets one arm. ${2#-} removes a single dash, so --env-file is
  // compared as "-env-file" and -env-file as "env-file", the two forms that fileOptionPatterns
  // wrote.
  for (const auto& [command, patterns] : fileOptionPatterns(files))
    out << "    " << command << ") case ${2#-} in " << patterns << ") return 0 ;; esac ;;\n";
  // Reached when no arm returned: the status 1 tells _kestrix_vc that the word is not a file
  // option, and it goes on to the other choices.
  out << R"(  esac
  return 1
}

_kestrix_vc_options() {
  case $1 in
)";
  // One arm for each command that has options. The arm stores them in a variable instead of
  // printing them, which spares the script a subshell at each key press.
  for (const auto* c : completable(metadata)) {
    std::vector<std::string> options;
    for (auto& o : completedOptions(*c, added))
      if (safeWord(o)) options.push_back(o);
    if (!options.empty()) out << "    " << c->Name << ") _kestrix_vc_opts='" << join(options, " ") << "' ;;\n";
  }
  // The last arm empties the list for a command without options. _kestrix_vc declares the variable
  // local before the call, and bash lets the called function set it. For "group create --n" it
  // joins the two words to group-create, then tries options, then files, then names. In
  // _kestrix_vc_names the pieces "--volume", "=" and "da" are glued to "--volume=da" for the
  // plugin; the prefix "--volume=" is cut from the answers, because readline replaces the last
  // piece alone.
  out << R"(    *) _kestrix_vc_opts='' ;;
  esac
}

_kestrix_vc() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  COMPREPLY=()
  if (( COMP_CWORD == 2 )); then
    COMPREPLY=($(compgen -W "$_kestrix_vc_commands" -- "$cur"))
    return 0
  fi
  local command=${COMP_WORDS[2]}
  if [[ $command == help ]]; then
    (( COMP_CWORD == 3 )) && COMPREPLY=($(compgen -W "$_kestrix_vc_commands" -- "$cur"))
    return 0
  fi
  # "group create" is group-create.
  if [[ " $_kestrix_vc_families " == *" $command "* ]]; then
    if (( COMP_CWORD == 3 )); then
      local name second=
      for name in $_kestrix_vc_commands; do
        [[ $name == "$command"-* ]] && second+=" ${name#"$command"-}"
      done
      COMPREPLY=($(compgen -W "$second" -- "$cur"))
      return 0
    fi
    command+=-${COMP_WORDS[3]}
  fi
  local _kestrix_vc_opts
  _kestrix_vc_options "$command"
  if [[ $cur == -* && -n $_kestrix_vc_opts ]]; then
    COMPREPLY=($(compgen -W "$_kestrix_vc_opts" -- "$cur"))
    return 0
  fi
  # bash splits "--env-file=f" at the equals sign.
  local prev=${COMP_WORDS[COMP_CWORD-1]}
  [[ $prev == = ]] && prev=${COMP_WORDS[COMP_CWORD-2]}
  if _kestrix_vc_file_option "$command" "$prev" || [[ " $_kestrix_vc_path_commands " == *" $command "* ]]; then
    # A file, and only here: the shell's own file completion.
    compopt -o default 2>/dev/null
    return 0
  fi
  [[ " $_kestrix_vc_named " == *" $command "* ]] && _kestrix_vc_names
  return 0
}

# Names the service keeps, from the plugin itself, which also knows which
# kind the word wants and keeps them for a minute. Without the plugin on
# PATH, or when it has none, nothing is offered.
_kestrix_vc_names() {
  local plugin
  plugin=$(type -P vorlan-containers) || return 0
  # bash splits "--volume=da" and "fe80::1" at = and :; the plugin is given
  # the words as typed, and readline replaces only the last piece.
  local -a words=()
  local i word glue=0
  for (( i = 2; i <= COMP_CWORD; i++ )); do
    word=${COMP_WORDS[i]}
    if (( ${#words[@]} )) && [[ $glue == 1 || $word =~ ^[=:]+$ ]]; then
      words[${#words[@]}-1]+=$word
    else
      words+=("$word")
    fi
    [[ $word =~ ^[=:]+$ ]] && glue=1 || glue=0
  done
  local whole=${words[${#words[@]}-1]}
  local prefix=${whole%"${COMP_WORDS[COMP_CWORD]}"}
  local -a names
  mapfile -t names < <("$plugin" __complete "${words[@]}" 2>/dev/null)
  (( ${#names[@]} )) && COMPREPLY=("${names[@]#"$prefix"}")
  return 0
}

_kestrix_vc_host=
_kestrix_vc_host_options=
_kestrix_vc_host_loaded=

# Remembers the completion function "kestrix" had before this one, and the
# readline options it was registered with, which its words keep.
_kestrix_vc_take_host() {
  local registered
  registered=$(complete -p kestrix 2>/dev/null) || return 0
  if [[ $registered =~ [[:space:]]-F[[:space:]]+([^[:space:]]+) ]]; then
    [[ ${BASH_REMATCH[1]} == _kestrix_vc_dispatch ]] && return 0
    _kestrix_vc_host=${BASH_REMATCH[1]}
    _kestrix_vc_host_options=
    local rest=$registered
    while [[ $rest =~ [[:space:]]-o[[:space:]]+([a-z]+)(.*) ]]; do
      _kestrix_vc_host_options+=" ${BASH_REMATCH[1]}"
      rest=${BASH_REMATCH[2]}
    done
  fi
}

_kestrix_vc_dispatch() {
  if (( COMP_CWORD >= 2 )) && [[ ${COMP_WORDS[1]} == vc ]]; then
    _kestrix_vc
    return 0
  fi
  if [[ -z $_kestrix_vc_host && -z $_kestrix_vc_host_loaded ]]; then
    _kestrix_vc_host_loaded=1
    # bash-completion loads a command's completion when it is first needed,
    # and the host's would replace this one: load it now, then put this back.
    local loader=
    if declare -F _comp_load >/dev/null; then loader=_comp_load
    elif declare -F __load_completion >/dev/null; then loader=__load_completion
    fi
    if [[ -n $loader ]]; then
      complete -r kestrix 2>/dev/null
      "$loader" kestrix >/dev/null 2>&1
      _kestrix_vc_take_host
      complete -F _kestrix_vc_dispatch kestrix
    fi
  fi
  COMPREPLY=()
  if [[ -n $_kestrix_vc_host ]] && declare -F "$_kestrix_vc_host" >/dev/null; then
    local option
    for option in $_kestrix_vc_host_options; do compopt -o "$option" 2>/dev/null; done
    "$_kestrix_vc_host" "$@"
  fi
  if (( COMP_CWORD == 1 )) && [[ vc == "${COMP_WORDS[1]}"* ]]; then
    local word
    for word in "${COMPREPLY[@]}"; do
      [[ $word == vc ]] && return 0
    done
    COMPREPLY+=(vc)
  fi
  return 0
}

_kestrix_vc_take_host
# No "-o default": a word that is no file is never completed as one.
complete -F _kestrix_vc_dispatch kestrix
)";
  return out.str();
}

// The zsh counterpart of BashCompletion, with the same inputs and the same choices. Zsh can show a
// description beside each command, so the commands are written as name and description pairs.
std::string ZshCompletion(const PluginMetadata& metadata, const std::vector<std::string>& nameCommands,
                          const AddedOptions& added, const FileWords& files) {
  std::ostringstream out;
  // #compdef has to stay on the first line of the output: zsh looks there to learn which command
  // the file completes. The file is loaded as the body of a function, which is why local and
  // return can stand at its top level.
  out << R"(#compdef kestrix
# zsh completion for "kestrix vc", the container plugin's commands, options and
# the names of the space's groups, volumes, file systems and IP addresses.
# Generated from the plugin's command catalogue. Other words of "kestrix" go to
# the host tool's own completion (_kestrix) when it has one.

local -a vc_commands
vc_commands=(
)";
  for (const auto* c : completable(metadata)) {
    std::string description = c->Description;
    // The entry is a single-quoted "name:description". A quote would end the string, and a colon
    // or a backslash could be read as part of the entry's syntax, so they become spaces: "a
    // group's ID" is shown as "a group s ID".
    for (char& ch : description)
      if (ch == '\'' || ch == ':' || ch == '\\') ch = ' ';
    out << "  '" << c->Name << ":" << description << "'\n";
  }
  // The raw string begins with the bracket that closes vc_commands, and the three lists further
  // down are opened and closed in the same way across the C++ pieces. Zsh counts words from 1, so
  // the command is word 3 here, where the bash script has index 2.
  out << R"()

if (( CURRENT >= 3 )) && [[ $words[2] == vc ]]; then
  if (( CURRENT == 3 )); then
    _describe -t commands 'kestrix vc command' vc_commands
    return
  fi
  local -a opts families named paths
  families=()"
      << join(familyWords(metadata), " ") << R"()
  named=()"
      << safeWords(nameCommands) << R"()
  paths=()"
      << safeWords(files.commands) << R"()
  local command=$words[3]
  # "group create" is group-create.
  if (( ${families[(Ie)$command]} )); then
    if (( CURRENT == 4 )); then
      local -a second
      second=(${${(M)vc_commands:#$command-*}#$command-})
      _describe -t commands 'kestrix vc command' second
      return
    fi
    command=$command-$words[4]
  fi
  case $command in
    help)
      (( CURRENT == 4 )) && _describe -t commands 'kestrix vc command' vc_commands
      return ;;
)";
  // Written as array elements without quotes, which the limited characters of option names allow.
  // A command without options has no arm, and opts then stays the empty array declared above.
  for (const auto* c : completable(metadata)) {
    std::vector<std::string> options;
    for (auto& o : completedOptions(*c, added))
      if (safeWord(o)) options.push_back(o);
    if (!options.empty()) out << "    " << c->Name << ") opts=(" << join(options, " ") << ") ;;\n";
  }
  out << R"zsh(  esac
  # An option that takes a file, as the word before or before "=".
  local fileopt=
  case $command in
)zsh";
  // The patterns are kept as one string with bars. The script expands it later as ${~fileopt},
  // which makes zsh read the bars as alternatives and not as plain characters.
  for (const auto& [command, patterns] : fileOptionPatterns(files))
    out << "    " << command << ") fileopt='" << patterns << "' ;;\n";
  // The named delimiter is needed because this text contains a bracket followed by a double quote,
  // which would end a plain raw string. For a file option typed as --env-file=da, one dash is
  // removed and the part before "=" compared; compset then moves past the "=", so that _files
  // completes "da" alone. After that come options, a file after a separate option word or for a
  // path command, and last the service's names. Lines for other words go to the host's completion.
  out << R"zsh(  esac
  local before=${words[CURRENT-1]#-} typed=${PREFIX#-}
  if [[ -n $fileopt && $PREFIX == -*=* && ${typed%%=*} == (${~fileopt}) ]]; then
    compset -P '*='
    _files
  elif [[ $PREFIX == -* && $PREFIX != *=* ]] && (( $#opts )); then
    compadd -- $opts
  elif [[ -n $fileopt && $before == (${~fileopt}) ]] || (( ${paths[(Ie)$command]} )); then
    _files
  elif (( ${named[(Ie)$command]} )); then
    # Names the service keeps, from the plugin itself; without it on PATH,
    # or when it has none, nothing is offered.
    local plugin=${commands[vorlan-containers]}
    [[ -n $plugin ]] || return
    local -a names
    names=(${(f)"$("$plugin" __complete "${(@)words[3,CURRENT]}" 2>/dev/null)"})
    (( $#names )) && compadd -- $names
  fi
  return
fi

if (( $+functions[_kestrix] )) || autoload -Uz +X _kestrix 2>/dev/null; then
  _kestrix "$@"
fi
(( CURRENT == 2 )) && compadd vc
)zsh";
  return out.str();
}

// The fish counterpart of the two above. Fish collects candidates from rules that add up, so the
// script needs conditions that decide for each word whether files or its own candidates are
// offered.
std::string FishCompletion(const PluginMetadata& metadata, const std::vector<std::string>& nameCommands,
                           const AddedOptions& added, const FileWords& files) {
  std::ostringstream out;
  // Without quotes the words of each set command become separate list elements, which the contains
  // tests below rely on. An empty list is valid here and matches nothing.
  out << R"fish(# fish completion for "kestrix vc", the container plugin's commands, options and
# the names of the space's groups, volumes, file systems and IP addresses.
# Generated from the plugin's command catalogue. It adds to whatever else
# completes "kestrix": files are offered only where a word is a file.

set -g __kestrix_vc_families )fish"
      << join(familyWords(metadata), " ") << R"fish(
set -g __kestrix_vc_named )fish"
      << safeWords(nameCommands) << R"fish(
set -g __kestrix_vc_paths )fish"
      << safeWords(files.commands) << R"fish(

function __kestrix_vc_command_list
)fish";
  for (const auto* c : completable(metadata)) {
    std::string description = c->Description;
    // Inside fish's single quotes a quote and a backslash have a meaning of their own. A tab
    // separates a candidate from its description and a line feed ends the candidate, so these
    // would break the list too. A colon is harmless here, unlike in zsh.
    for (char& ch : description)
      if (ch == '\'' || ch == '\\' || ch == '\t' || ch == '\n') ch = ' ';
    // The doubled backslashes leave \t and \n in the script, where fish's printf turns them into
    // the tab and the line feed.
    out << "    printf '%s\\t%s\\n' " << c->Name << " '" << description << "'\n";
  }
  out << R"fish(end

function __kestrix_vc_options
    switch $argv[1]
)fish";
  for (const auto* c : completable(metadata)) {
    std::vector<std::string> options;
    for (auto& o : completedOptions(*c, added))
      if (safeWord(o)) options.push_back(o);
    // printf repeats its format for each argument, so the options come out one to a line, the form
    // in which fish takes candidates. Without options there is no case, and the function prints
    // nothing.
    if (!options.empty())
      out << "        case " << c->Name << "\n            printf '%s\\n' " << join(options, " ") << "\n";
  }
  out << R"fish(    end
end

# Whether $argv[2] is an option of command $argv[1] that takes a file.
function __kestrix_vc_file_option
    set -l word (string replace -r -- '^-' '' $argv[2])
    switch $argv[1]
)fish";
  for (const auto& [command, patterns] : fileOptionPatterns(files)) {
    // contains compares with a list of words, not with a pattern, so "env-file|-env-file" has to
    // become "env-file -env-file". The -- in the generated line keeps a word that starts with a
    // dash from being taken as an option of contains itself.
    std::string spaced = patterns;
    std::replace(spaced.begin(), spaced.end(), '|', ' ');
    out << "        case " << command << "\n            contains -- $word " << spaced << "; and return 0\n";
  }
  // The helpers build on one another: __kestrix_vc_words gives the finished words after vc,
  // __kestrix_vc_command joins a family with its second word, and __kestrix_vc_wants_file decides
  // between files and other candidates. The last two complete rules use that answer in opposite
  // ways, so a word gets files or the script's candidates, not both. After "group" and a space,
  // the candidates are the group commands with "group-" cut off.
  out << R"fish(    end
    return 1
end

# The words after "kestrix vc" before the one being typed, with "group
# create" read as group-create; nothing when the line is no "kestrix vc".
function __kestrix_vc_words
    set -l words (commandline -opc)
    test (count $words) -ge 2; and test "$words[2]" = vc; or return 1
    set -e words[1..2]
    for word in $words
        printf '%s\n' $word
    end
end

function __kestrix_vc_command
    set -l words (__kestrix_vc_words); or return 1
    test (count $words) -ge 1; or return 1
    set -l command $words[1]
    if contains -- $command $__kestrix_vc_families
        test (count $words) -ge 2; or return 1
        set command $command-$words[2]
    end
    echo $command
end

# Where a word is a file: the value of a file option, or a word handed to docker.
function __kestrix_vc_wants_file
    set -l words (__kestrix_vc_words); or return 1
    set -l command (__kestrix_vc_command); or return 1
    set -l typed (commandline -ct)
    if string match -q -- '-*=*' $typed
        __kestrix_vc_file_option $command (string split -m1 -- '=' $typed)[1]
        return
    end
    string match -q -- '-*' $typed; and return 1
    contains -- $command $__kestrix_vc_paths; and return 0
    test (count $words) -ge 2; and __kestrix_vc_file_option $command $words[-1]
end

function __kestrix_vc_candidates
    set -l words (__kestrix_vc_words); or return
    set -l typed (commandline -ct)
    set -l n (count $words)
    if test $n -eq 0
        __kestrix_vc_command_list
        return
    end
    if test "$words[1]" = help
        test $n -eq 1; and __kestrix_vc_command_list
        return
    end
    if contains -- $words[1] $__kestrix_vc_families; and test $n -eq 1
        __kestrix_vc_command_list | string match -- "$words[1]-*" | string replace -- "$words[1]-" ''
        return
    end
    set -l command (__kestrix_vc_command); or return
    if string match -q -- '-*' $typed; and not string match -q -- '*=*' $typed
        __kestrix_vc_options $command
        return
    end
    __kestrix_vc_wants_file; and return
    contains -- $command $__kestrix_vc_named; or return
    # Names the service keeps, from the plugin itself; without it on PATH,
    # or when it has none, nothing is offered.
    set -l plugin (command -s vorlan-containers); or return
    $plugin __complete $words "$typed" 2>/dev/null
end

# The host's first words are the host's business: no -f here.
complete -c kestrix -n 'test (count (commandline -opc)) -eq 1' -a vc -d 'Vorlan Containers plug-in'
complete -c kestrix -n '__kestrix_vc_words >/dev/null; and not __kestrix_vc_wants_file' -f -a '(__kestrix_vc_candidates)'
complete -c kestrix -n '__kestrix_vc_wants_file' -F
)fish";
  return out.str();
}

}  // namespace vc::docs
