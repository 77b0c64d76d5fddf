// Volumes: list, inspect, create, remove, and sharing with other spaces.
#include "containers-plugin/commands/volumes/volume_plugin.hpp"

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "containers-plugin/kit/service_call.hpp"
#include "containers-plugin/i18n/i18n.hpp"
#include "containers-plugin/kit/json_fields.hpp"
#include "containers-plugin/kit/listing.hpp"
#include "containers-plugin/kit/options.hpp"
#include "containers-plugin/kit/usage.hpp"
#include "kestrix-cli-sdk/kestrix/terminal/ui.hpp"

namespace vc::volumes {

namespace {

// Ties the JSON names of a volume to its fields, for decodeVolumes and for the listing in
// VolumeList. "otherSpaceVisibility" is read as a list of texts, the others as single texts. The
// static object lives until the program ends, so its address may be kept.
const jsonlist::Schema<VolumeInfo>& volumeSchema() {
  using V = VolumeInfo;
  static const auto schema = jsonlist::Schema<V>()
                                 .text(
                                     "hostPath", [](V & v) -> auto& { return v.Hostpath; })
                                 .text(
                                     "spaceGuid", [](V & v) -> auto& { return v.Spaceguid; })
                                 .text(
                                     "volName", [](V & v) -> auto& { return v.Volname; })
                                 .text(
                                     "fsId", [](V & v) -> auto& { return v.Fsid; })
                                 .texts(
                                     "otherSpaceVisibility", [](V & v) -> auto& { return v.Vis; });
  return schema;
}

}  // namespace

std::vector<VolumeInfo> decodeVolumes(const std::string& body) { return jsonlist::decode(body, volumeSchema()); }

// Describes the keys volumeRecord writes, so a key added or renamed there has to change here too.
const JsonMembers& volumeJsonMembers() {
  static const JsonMembers members = {
      {"name", "the volume's name"},
      {"spaceGuid", "the GUID of the space that owns it"},
      {"fsId", "the ID of the file system it lives on"},
      {"hostPath", "the path of its storage on the host"},
      {"otherSpaces", "the other spaces that can see it, a list of texts"},
  };
  return members;
}

nlohmann::ordered_json volumeRecord(const VolumeInfo& v) {
  // The output names differ from those the service uses: "volName" becomes "name" and
  // "otherSpaceVisibility" becomes "otherSpaces". A volume shared with no other space gets an
  // empty list.
  return {{"name", v.Volname},
          {"spaceGuid", v.Spaceguid},
          {"fsId", v.Fsid},
          {"hostPath", v.Hostpath},
          {"otherSpaces", v.Vis}};
}

namespace {

// POST /volumes/NAME with {member: [spaces...]}: words are (sub-command, NAME, SPACE...).
void changeSpaces(const CommandEnv& env, const Words& words, const char* member, const std::string& command) {
  if (words.size() < 2) usageFailure(env, command);
  const std::string& name = words[1];
  requireName(env, name, "VOLUME_NAME");
  // The volume and space names are checked before the body is built and sent.
  requireNames(env, wordsFrom(words, 2), "SPACE_NAME");
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  // One space still goes out as a list, for example {"addSpaces": ["dev"]}.
  body[member] = nlohmann::ordered_json(wordsFrom(words, 2));
  auto res = callService(env, {Method::Post, "/volumes/" + pathSegment(name), body});
  env.debugLog("response body:", {res.body});
  env.ui->Ok();
  env.ui->Say(T("Volume '{{.Name}}' was modified.", {{"Name", name}}));
}

}  // namespace

// Prints the volumes as names, as a table or as JSON. Unlike the other volume commands it is given
// all the words, so it drops the first before parsing its flags.
void VolumeList(const CommandEnv& env, const Words& words) {
  options::FlagSet flags("plugin_command");
  bool table = false;
  flags.BoolVar(&table, {"table"}, false, T("Table format"));
  flags.Parse(afterFirst(words));
  // The clash can be seen only after Parse has filled table, and it is reported before any request
  // is made.
  if (env.json && table) flags.Fail("flag -table cannot be used with --json");

  Listing<VolumeInfo> volumes;
  volumes.schema = &volumeSchema();
  volumes.record = volumeRecord;
  volumes.headers = {T("Name"), T("Space ID"), T("File System ID"), T("Host Path"), T("Other Space Visibility")};
  volumes.row = [&env](const VolumeInfo& v, kestrix::terminal::TableRows& rows) {
    // The cells follow the order of the headers. The spaces are joined first, "a" and "b" giving
    // "a,b", and the joined text then goes through env.shown as one cell.
    rows.Add({env.shown(v.Volname), env.shown(v.Spaceguid), env.shown(v.Fsid), env.shown(v.Hostpath),
              env.shown(joinWords(v.Vis, ","))});
  };
  // Without --table the names alone, one a line.
  volumes.column = [&env](const VolumeInfo& v) { return env.shown(v.Volname); };
  // Without --table the second argument is true and asks for names only; with it the argument is
  // false.
  listing(env, "/volumes/json", listingForm(env, !table), volumes);
}

void VolumeInspect(const CommandEnv& env, const Words& words) {
  // NAME, or NAME SPACE_ID: the last word is the space when there are two.
  if (words.size() < 2) usageFailure(env, "volume-inspect");
  // For ("inspect", "data") the name is words[1]; for ("inspect", "data", "space1") it is words[3
  // - 2], again "data". With more words the last two count.
  requireName(env, words[words.size() == 2 ? 1 : words.size() - 2], "VOLUME_NAME");
  if (words.size() > 2) requireName(env, words.back(), "spaceId");
  std::string path;
  if (words.size() == 2) {
    path = "/volumes/" + pathSegment(words[1]) + "/json";
  } else {
    // The path has the space before the volume, the reverse of the command line: "data space1"
    // asks for /volumes/space1/data/json.
    path = "/volumes/" + pathSegment(words.back()) + "/" + pathSegment(words[words.size() - 2]) + "/json";
  }
  auto res = callService(env, {Method::Get, path});
  env.ui->Say(env.shownDocument(res.body));
}

void VolumeCreate(const CommandEnv& env, const Words& words) {
  // NAME, or NAME FILE_SYSTEM; anything else would ask for a nameless volume.
  if (words.size() != 2 && words.size() != 3) usageFailure(env, "volume-create");
  const std::string& name = words[1];
  requireName(env, name, "VOLUME_NAME");
  if (words.size() == 3) requireName(env, words[2], "FILESYSTEM_NAME");
  // The request has no body, as everything is in the query. NAME "data" with file system "fast"
  // gives /volumes/create?name=data&fsName=fast.
  std::string path = "/volumes/create?name=" + queryValue(name);
  // Without a file system the parameter is left out altogether, not sent empty.
  if (words.size() == 3) path += "&fsName=" + queryValue(words[2]);
  auto res = callService(env, {Method::Post, path});
  env.debugLog("response body:", {res.body});
  env.ui->Ok();
  env.ui->Say(T("Volume '{{.Name}}' was created.", {{"Name", name}}));
}

void VolumeRemove(const CommandEnv& env, const Words& words) {
  if (words.size() < 2) usageFailure(env, "volume-remove");
  // The last word is the name, whatever stands between it and the sub-command.
  const std::string& name = words.back();
  requireName(env, name, "VOLUME_NAME");
  auto res = callService(env, {Method::Delete, "/volumes/" + pathSegment(name)});
  env.debugLog("response body:", {res.body});
  env.ui->Ok();
  env.ui->Say(T("Volume '{{.Name}}' was removed.", {{"Name", name}}));
}

// Adding and removing spaces differ just in the body's member name and in the command whose usage
// is shown, so both go through changeSpaces.
void VolumeAddSpace(const CommandEnv& env, const Words& words) {
  changeSpaces(env, words, "addSpaces", "volume-space-add");
}

void VolumeRemoveSpace(const CommandEnv& env, const Words& words) {
  changeSpaces(env, words, "removeSpaces", "volume-space-remove");
}

}  // namespace vc::volumes
