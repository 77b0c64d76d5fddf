// File systems: list, inspect, create, remove and the sizes on offer.
#include <charconv>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "containers-plugin/kit/service_call.hpp"
#include "containers-plugin/i18n/i18n.hpp"
#include "containers-plugin/kit/json_fields.hpp"
#include "containers-plugin/kit/listing.hpp"
#include "containers-plugin/commands/volumes/volume_plugin.hpp"
#include "containers-plugin/kit/usage.hpp"
#include "kestrix-cli-sdk/kestrix/terminal/ui.hpp"

namespace vc::volumes {

namespace {

// Ties each JSON name in a file system record to the field it fills. The lambdas return auto& so
// that the decoder writes into the record itself; plain auto would hand it a copy.
const jsonlist::Schema<FileSystemInfo>& fileSystemSchema() {
  using F = FileSystemInfo;
  // Built on the first call and kept until the program ends, so VolumeFsList can hold its address
  // in a Listing.
  static const auto schema = jsonlist::Schema<F>()
                                 .integer(
                                     "capacity", [](F & f) -> auto& { return f.Capacity; })
                                 .text(
                                     "created_date", [](F & f) -> auto& { return f.CreatedDate; })
                                 .text(
                                     "fsName", [](F & f) -> auto& { return f.Fsname; })
                                 .text(
                                     "hostPath", [](F & f) -> auto& { return f.Hostpath; })
                                 .number(
                                     "iops", [](F & f) -> auto& { return f.Iops; })
                                 .integer(
                                     "orderId", [](F & f) -> auto& { return f.Orderid; })
                                 .text(
                                     "spaceGuid", [](F & f) -> auto& { return f.Spaceguid; })
                                 .text(
                                     "state", [](F & f) -> auto& { return f.State; })
                                 .text(
                                     "updated_date", [](F & f) -> auto& { return f.UpdatedDate; });
  return schema;
}

}  // namespace

std::vector<FileSystemInfo> decodeFileSystems(const std::string& body) {
  return jsonlist::decode(body, fileSystemSchema());
}

namespace {

// A whole number, or its decimal text ("20").
bool sizeValue(const fields::Json& v, std::int64_t& out) {
  // A JSON integer is taken at once; what follows handles text.
  if (fields::integerValue(v, out)) return true;
  if (!v.is_string()) return false;
  const std::string& s = v.get_ref<const std::string&>();
  // from_chars ignores the locale and skips no leading blanks, so " 20" is refused.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // For "20GB" the parse succeeds with 20 but stops at the G, so the end test refuses it. By then
  // out already holds 20, so callers may use out only after true.
  return ec == std::errc() && end == s.data() + s.size() && !s.empty();
}

// A finite number, or its decimal text ("0.25"), read the same in every locale.
bool rateValue(const fields::Json& v, double& out) {
  // Whole numbers count as well: 4 becomes 4.0.
  if (v.is_number()) {
    out = v.get<double>();
    return std::isfinite(out);
  }
  if (!v.is_string()) return false;
  const std::string& s = v.get_ref<const std::string&>();
  // The fixed format knows no exponent: "1e3" stops at the e and fails the end test below.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out, std::chars_format::fixed);
  // from_chars reads "inf" and "nan" as numbers, which is why the finite test is still needed
  // here.
  return ec == std::errc() && end == s.data() + s.size() && !s.empty() && std::isfinite(out);
}

}  // namespace

// Pairs each size with the full list of rates. With sizes [20, "40", "x"], iops [0.25, "4"] and
// unit "GB" the result is two records, 20 and 40, each with unit GB and rates 0.25 and 4.0.
std::vector<FlavorInfo> decodeFlavors(const std::string& body) {
  const fields::Json obj = fields::parseObject(body);
  const fields::Json* sizes = fields::member(obj, "sizes");
  const fields::Json* iops = fields::member(obj, "iops");
  // Every record repeats the rates: long lists of both would multiply into
  // any amount of output.
  if ((sizes != nullptr && sizes->size() > kMostFlavors) || (iops != nullptr && iops->size() > kMostFlavors)) return {};
  std::vector<double> rates;
  if (iops != nullptr && iops->is_array()) {
    for (const auto& e : *iops) {
      double rate = 0;
      // An unreadable rate is dropped without a gap, and the others keep the order of the reply.
      if (rateValue(e, rate)) rates.push_back(rate);
    }
  }
  std::string unit;
  fields::text(obj, "unit", unit);
  std::vector<FlavorInfo> out;
  if (sizes != nullptr && sizes->is_array()) {
    for (const auto& e : *sizes) {
      FlavorInfo f;
      // Skipping here, before push_back, keeps a half-filled record out of the result.
      if (!sizeValue(e, f.Size)) continue;
      f.Unit = unit;
      // Copied, not moved, because the next size needs the same rates. Without an "iops" list the
      // records still come out, with no rates.
      f.Iops = rates;
      out.push_back(std::move(f));
    }
  }
  return out;
}

// These names must stay in step with the keys fileSystemRecord writes; nothing in the code
// compares the two.
const JsonMembers& fileSystemJsonMembers() {
  static const JsonMembers members = {
      {"name", "the file system's name"},
      {"size", "its size in GB, a number"},
      {"iops", "its I/O operations per second per GB, a number"},
      {"state", "its provisioning state as the service words it"},
      {"created", "when it was made, as the service writes it"},
      {"updated", "when it last changed, as the service writes it"},
      {"hostPath", "its path on the host"},
      {"orderId", "the service's order number, a number"},
      {"spaceGuid", "the GUID of the space that owns it"},
  };
  return members;
}

nlohmann::ordered_json fileSystemRecord(const FileSystemInfo& f) {
  // A braced list becomes a JSON object only while every element is a pair that starts with a
  // string; one element of another form would turn the whole into an array. ordered_json keeps the
  // keys in the order written here.
  return {{"name", f.Fsname},       {"size", f.Capacity},       {"iops", f.Iops},
          {"state", f.State},       {"created", f.CreatedDate}, {"updated", f.UpdatedDate},
          {"hostPath", f.Hostpath}, {"orderId", f.Orderid},     {"spaceGuid", f.Spaceguid}};
}

const JsonMembers& flavorJsonMembers() {
  static const JsonMembers members = {
      {"size", "a size that can be ordered, a number"},
      {"unit", "the unit of the size, as the service names it (GB)"},
      {"iops", "the I/O rates per GB it can be ordered with, a list of numbers"},
  };
  return members;
}

nlohmann::ordered_json flavorRecord(const FlavorInfo& f) {
  // The vector of rates becomes a JSON array, and an empty one is written as [].
  return {{"size", f.Size}, {"unit", f.Unit}, {"iops", f.Iops}};
}

std::string iopsText(double iops) {
  // Wide enough for the largest double in fixed notation.
  char buf[400];
  // The largest double has 309 digits before the point; with a sign, the point and two decimals
  // that makes 313 characters.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, iops, std::chars_format::fixed, 2);
  if (ec != std::errc()) return "";
  // to_chars writes no closing zero byte, so the text is cut at end.
  return std::string(buf, end);
}

void VolumeFsList(const CommandEnv& env, const Words&) {
  Listing<FileSystemInfo> fileSystems;
  fileSystems.schema = &fileSystemSchema();
  fileSystems.record = fileSystemRecord;
  fileSystems.headers = {T("Name"), T("Size"), T("IOPS/GB"), T("Created"), T("State")};
  fileSystems.row = [&env](const FileSystemInfo& f, kestrix::terminal::TableRows& rows) {
    // The cells must follow the order of the headers above. Text from the service goes through
    // env.shown, while the numbers are formatted here.
    rows.Add({env.shown(f.Fsname), std::to_string(f.Capacity), iopsText(f.Iops), env.shown(f.CreatedDate),
              env.shown(f.State)});
  };
  // False means no names-only form, which would need the column function that VolumeList sets and
  // this listing does not.
  listing(env, "/volumes/fs/json", listingForm(env, false), fileSystems);
}

void VolumeFsInspect(const CommandEnv& env, const Words& words) {
  if (words.size() < 2) usageFailure(env, "volume-fs-inspect");
  requireName(env, words.back(), "FILESYSTEM_NAME");
  auto res = callService(env, {Method::Get, "/volumes/fs/" + pathSegment(words.back()) + "/json"});
  env.ui->Say(env.shownDocument(res.body));
}

void VolumeFsCreate(const CommandEnv& env, const Words& words) {
  // The last three words: name, size in GB, I/O rate per GB, sent as typed.
  if (words.size() < 4) usageFailure(env, "volume-fs-create");
  // The words are ("create", NAME, SIZE, RATE), so with four of them the name is at 4 - 3 = 1. The
  // size check above must end the command, or this index would wrap around.
  const std::string& name = words[words.size() - 3];
  requireName(env, name, "FILESYSTEM_NAME");
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["fsName"] = name;
  // Size and rate travel as JSON strings, for example "fsSize": "20" and "fsIOPS": "0.25".
  body["fsSize"] = words[words.size() - 2];
  body["fsIOPS"] = words.back();
  ServiceCall call{Method::Post, "/volumes/fs/create", body};
  // Create and remove set this flag; the list, inspect and flavor requests in this file leave it
  // alone.
  call.alwaysTokenHeaders = true;
  auto res = callService(env, call);
  env.debugLog("response body:", {res.body});
  env.ui->Ok();
  env.ui->Say(T("Create filesystem request accepted: {{.FSName}}.", {{"FSName", name}}));
}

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
  // The body is one object, read whole: its table is the body as it came.
  if (env.json) {
    Listing<FlavorInfo> flavors;
    flavors.record = flavorRecord;
    // The listing gets records that are already decoded, so it needs no schema, headers or row
    // function, just the record writer.
    showListing(env, ListingForm::Json, flavors, decodeFlavors(res.body));
    return;
  }
  env.ui->Say("\n" + env.shownDocument(res.body) + "\n");
}

}  // namespace vc::volumes
