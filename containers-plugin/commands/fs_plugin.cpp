// File systems: list, inspect, create, remove and the sizes on offer.
#include <charconv>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "containers-plugin/kit/common_util.hpp"
#include "containers-plugin/i18n/i18n.hpp"
#include "containers-plugin/kit/json_fields.hpp"
#include "containers-plugin/commands/volume_plugin.hpp"
#include "containers-plugin/kit/usage.hpp"
#include "kestrix-cli-sdk/kestrix/terminal/ui.hpp"

namespace vc::volumes {

// The keys are the service's own spelling and mix two styles, created_date beside fsName, so they
// must stay exactly as they are.
std::vector<FileSystemInfo> decodeFileSystems(const std::string& body) {
  std::vector<FileSystemInfo> out;
  for (const fields::Json& e : fields::parseList(body)) {
    FileSystemInfo f;
    fields::integer(e, "capacity", f.Capacity);
    fields::text(e, "created_date", f.CreatedDate);
    fields::text(e, "fsName", f.Fsname);
    fields::text(e, "hostPath", f.Hostpath);
    fields::number(e, "iops", f.Iops);
    fields::integer(e, "orderId", f.Orderid);
    fields::text(e, "spaceGuid", f.Spaceguid);
    fields::text(e, "state", f.State);
    fields::text(e, "updated_date", f.UpdatedDate);
    out.push_back(std::move(f));
  }
  return out;
}

// Gives two decimals with a point whatever the locale, as std::to_chars ignores it: 12.5 becomes
// "12.50".
std::string iopsText(double iops) {
  // Wide enough for the largest double in fixed notation.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, iops, std::chars_format::fixed, 2);
  if (ec != std::errc()) return "";
  // to_chars writes no terminating null, so the text is bounded by end.
  return std::string(buf, end);
}

// The size and the I/O rate are numbers formatted here; the texts that came from the service pass
// through env.shown before they reach the table.
void VolumeFsList(const CommandEnv& env, const Words&) {
  auto res = callService(env, {Method::Get, "/volumes/fs/json"});
  auto table = env.ui->Table({T("Name"), T("Size"), T("IOPS/GB"), T("Created"), T("State")});
  for (const auto& f : decodeFileSystems(res.body)) {
    table->Add({env.shown(f.Fsname), std::to_string(f.Capacity), iopsText(f.Iops), env.shown(f.CreatedDate),
                env.shown(f.State)});
  }
  table->Print();
}

void VolumeFsInspect(const CommandEnv& env, const Words& words) {
  // With the command word alone, words.back() would be the command itself and be taken for the
  // file system's name.
  if (words.size() < 2) usageFailure(env, "volume-fs-inspect");
  requireName(env, words.back(), "FILESYSTEM_NAME");
  auto res = callService(env, {Method::Get, "/volumes/fs/" + pathSegment(words.back()) + "/json"});
  env.ui->Say(env.shown(res.body));
}

void VolumeFsCreate(const CommandEnv& env, const Words& words) {
  // The last three words: name, size in GB, I/O rate per GB, sent as typed.
  if (words.size() < 4) usageFailure(env, "volume-fs-create");
  // Counted from the end, which the size check above makes valid: in "volume-fs-create data 20 4"
  // the name is words[1], "data".
  const std::string& name = words[words.size() - 3];
  requireName(env, name, "FILESYSTEM_NAME");
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["fsName"] = name;
  body["fsSize"] = words[words.size() - 2];
  body["fsIOPS"] = words.back();
  ServiceCall call{Method::Post, "/volumes/fs/create", body};
  // Both calls that change something, create and remove, set this; the three that only read leave
  // it at its default.
  call.alwaysTokenHeaders = true;
  auto res = callService(env, call);
  env.debugLog("response body:", {res.body});
  env.ui->Ok();
  env.ui->Say(T("Create filesystem request accepted: {{.FSName}}.", {{"FSName", name}}));
}

// The name is the last word. It is checked before the path is built, so a refused name sends no
// request.
void VolumeFsRemove(const CommandEnv& env, const Words& words) {
  if (words.size() < 2) usageFailure(env, "volume-fs-remove");
  const std::string& name = words.back();
  requireName(env, name, "FILESYSTEM_NAME");
  ServiceCall call{Method::Delete, "/volumes/fs/" + pathSegment(name)};
  call.alwaysTokenHeaders = true;
  auto res = callService(env, call);
  env.debugLog("response body:", {res.body});
  env.ui->Ok();
  env.ui->Say(T("Filesystem '{{.FSName}}' was removed.", {{"FSName", name}}));
}

void VolumeFsFlavorList(const CommandEnv& env, const Words&) {
  auto res = callService(env, {Method::Get, "/volumes/fs/flavors/json"});
  // The answer is printed as the service wrote it, without decoding, set off by line feeds before
  // and after.
  env.ui->Say("\n" + env.shown(res.body) + "\n");
}

}  // namespace vc::volumes
