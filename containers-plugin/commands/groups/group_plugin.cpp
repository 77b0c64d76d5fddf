// Container groups: listing, inspection and instances (creation and
// changes are in group_change.cpp, routes in route_plugin.cpp).
#include "containers-plugin/commands/groups/group_plugin.hpp"

#include <charconv>
#include <cstdio>
#include <ctime>
#include <functional>
#include <limits>
#include <string_view>

#include "containers-plugin/kit/service_call.hpp"
#include "containers-plugin/i18n/i18n.hpp"
#include "containers-plugin/kit/json_fields.hpp"
#include "containers-plugin/kit/listing.hpp"
#include "containers-plugin/kit/options.hpp"
#include "containers-plugin/kit/time_text.hpp"
#include "containers-plugin/kit/usage.hpp"
#include "kestrix-cli-sdk/kestrix/terminal/ui.hpp"

namespace vc {

namespace {

// Ties each JSON member name to the GroupInfo field it fills. The getters return auto&, a
// reference, so a decoded value lands in the record itself; with plain auto they would hand back a
// copy and the value would be lost.
const jsonlist::Schema<GroupInfo>& groupSchema() {
  using G = GroupInfo;
  // Built on the first call and kept until the process ends. GroupList stores the address of this
  // object in its Listing, so it must outlive any one call.
  static const auto schema = jsonlist::Schema<G>()
                                 .text(
                                     "Creation_time", [](G & g) -> auto& { return g.CreationTime; })
                                 .text(
                                     "Id", [](G & g) -> auto& { return g.ID; })
                                 .text(
                                     "Name", [](G & g) -> auto& { return g.Name; })
                                 .integer(
                                     "Port", [](G & g) -> auto& { return g.Port; })
                                 .texts(
                                     "Routes", [](G & g) -> auto& { return g.Routes; })
                                 .text(
                                     "Status", [](G & g) -> auto& { return g.Status; })
                                 .text(
                                     "Updated_time", [](G & g) -> auto& { return g.UpdatedTime; });
  return schema;
}

}  // namespace

// Goes through the same schema as the group table, so a member added there is decoded here as
// well.
std::vector<GroupInfo> decodeGroups(const std::string& body) { return jsonlist::decode(body, groupSchema()); }

namespace {

// The nested objects also use a Schema of the whole InstanceInfo, and their getters reach down
// through i.Group or i.Networksettings. One record type thus serves every level. The member
// "Started" fills the field Updated, so code that wants the start time reads Updated.
const jsonlist::Schema<InstanceInfo>& instanceSchema() {
  using I = InstanceInfo;
  using jsonlist::Schema;
  static const auto schema =
      Schema<I>()
          .text(
              "Command", [](I & i) -> auto& { return i.Command; })
          .text(
              "ContainerState", [](I & i) -> auto& { return i.Containerstate; })
          .integer(
              "Created", [](I & i) -> auto& { return i.Created; })
          .object("Group", Schema<I>()
                               .text(
                                   "Id", [](I & i) -> auto& { return i.Group.ID; })
                               .text(
                                   "Name", [](I & i) -> auto& { return i.Group.Name; }))
          .text(
              "Id", [](I & i) -> auto& { return i.ID; })
          .text(
              "Image", [](I & i) -> auto& { return i.Image; })
          .text(
              "ImageId", [](I & i) -> auto& { return i.Imageid; })
          .integer(
              "Memory", [](I & i) -> auto& { return i.Memory; })
          .text(
              "Name", [](I & i) -> auto& { return i.Name; })
          .texts(
              "Names", [](I & i) -> auto& { return i.Names; })
          .object("NetworkSettings",
                  Schema<I>()
                      .text(
                          "IpAddress", [](I & i) -> auto& { return i.Networksettings.Ipaddress; })
                      .text(
                          "PublicIpAddress", [](I & i) -> auto& { return i.Networksettings.Publicipaddress; }))
          .integers(
              "Ports", [](I & i) -> auto& { return i.Ports; })
          .integer(
              "SizeRootFs", [](I & i) -> auto& { return i.Sizerootfs; })
          .integer(
              "SizeRw", [](I & i) -> auto& { return i.Sizerw; })
          .text(
              "Status", [](I & i) -> auto& { return i.Status; })
          .integer(
              "VCPU", [](I & i) -> auto& { return i.Vcpu; })
          .integer(
              "Started", [](I & i) -> auto& { return i.Updated; });
  return schema;
}

}  // namespace

std::vector<InstanceInfo> decodeInstances(const std::string& body) { return jsonlist::decode(body, instanceSchema()); }

// The names here and the keys in groupRecord are two separate lists that must agree: a key added
// to one needs its line in the other, or the manual and the output drift apart.
const JsonMembers& groupJsonMembers() {
  static const JsonMembers members = {
      {"id", "the group's ID"},
      {"name", "the group's name"},
      {"status", "the group's status as the service words it"},
      {"created", "when the group was made, as the service writes it"},
      {"updated", "when the group last changed, as the service writes it"},
      {"port", "the published port, a number (0: none)"},
      {"routes", "the routes mapped to the group, a list of texts"},
  };
  return members;
}

// Each inner pair starts with a string, which makes nlohmann build an object and not an array.
// ordered_json keeps the members in the order written here; a group without routes gets an empty
// list.
nlohmann::ordered_json groupRecord(const GroupInfo& g) {
  return {{"id", g.ID},
          {"name", g.Name},
          {"status", g.Status},
          {"created", g.CreationTime},
          {"updated", g.UpdatedTime},
          {"port", g.Port},
          {"routes", g.Routes}};
}

// Must name the same keys as instanceRecord, which flattens the nested group and network objects:
// Group.ID becomes groupId, and Networksettings.Publicipaddress becomes publicIp.
const JsonMembers& instanceJsonMembers() {
  static const JsonMembers members = {
      {"id", "the container instance's ID"},
      {"name", "the instance's name"},
      {"groupId", "the ID of the group it belongs to"},
      {"groupName", "the name of the group it belongs to"},
      {"image", "the image it runs"},
      {"imageId", "the ID of that image"},
      {"command", "the command it runs"},
      {"state", "its container state as the service words it"},
      {"status", "its status text as the service words it"},
      {"created", "when it was made: ISO 8601 text in UTC, from the service's seconds"},
      {"started", "when it started, in the same form"},
      {"privateIp", "its private IP address"},
      {"publicIp", "its public IP address"},
      {"ports", "its ports, a list of numbers"},
      {"names", "its other names, a list of texts"},
      {"memory", "its memory, a number"},
      {"vcpu", "its virtual CPUs, a number"},
      {"sizeRootFs", "the size of its root file system, a number"},
      {"sizeRw", "the size of its writable layer, a number"},
  };
  return members;
}

// The two times pass through isoTime here because the service sends them as seconds, while the
// group record passes its times on as the text it received. Sizes, memory and ports stay numbers
// so that a script can calculate with them.
nlohmann::ordered_json instanceRecord(const InstanceInfo& i) {
  return {{"id", i.ID},
          {"name", i.Name},
          {"groupId", i.Group.ID},
          {"groupName", i.Group.Name},
          {"image", i.Image},
          {"imageId", i.Imageid},
          {"command", i.Command},
          {"state", i.Containerstate},
          {"status", i.Status},
          {"created", isoTime(i.Created)},
          {"started", isoTime(i.Updated)},
          {"privateIp", i.Networksettings.Ipaddress},
          {"publicIp", i.Networksettings.Publicipaddress},
          {"ports", i.Ports},
          {"names", i.Names},
          {"memory", i.Memory},
          {"vcpu", i.Vcpu},
          {"sizeRootFs", i.Sizerootfs},
          {"sizeRw", i.Sizerw}};
}

namespace {

// Puts sep between items, not after the last one: ports 80 and 443 with "," give "80,443", one
// port gives "80", and an empty list gives an empty text. render turns an item into text, so the
// items need not be strings.
template <class T, class F>
std::string join(const std::vector<T>& items, const std::string& sep, F render) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += sep;
    out += render(items[i]);
  }
  return out;
}

}  // namespace

namespace groups {

// Fills a Listing with the ways to show a group (record, row or single column) and leaves fetching
// and the choice of form to listing(). The lambdas hold references to local variables of this
// function, so groupList must not be kept after it returns.
void GroupList(const CommandEnv& env, const Words& words) {
  options::FlagSet flags("plugin_command");
  bool quiet = false;
  flags.BoolVar(&quiet, {"q"}, false, "Short ID");
  flags.Parse(afterFirst(words));
  // Both options settle the form of the output, bare IDs or whole records, so they are refused
  // together before a request is made.
  if (env.json && quiet) flags.Fail("flag -q cannot be used with --json");

  // A group never updated shows the same time twice, and groups made
  // together show the same time: a time is read and formatted once in a row.
  std::string lastText, lastShown, created, routes;
  // Returns a reference to lastShown, which the next call with a different text overwrites. The
  // test for an empty lastShown covers the first call: lastText is empty then too, so an empty
  // time would otherwise count as already formatted.
  auto timeOnce = [&](const std::string& text) -> const std::string& {
    if (lastShown.empty() || text != lastText) {
      lastText = text;
      lastShown = env.shown(shownTime(text));
    }
    return lastShown;
  };
  // Only the Id is read for the column; no other member name matches it, so
  // it is the one the whole record would have.
  static const auto idOnly = jsonlist::Schema<GroupInfo>().text(
      "Id", [](GroupInfo & g) -> auto& { return g.ID; });
  Listing<GroupInfo> groupList;
  // Points at the static schema, not at a temporary; the pointer has to stay good while listing()
  // decodes.
  groupList.schema = &groupSchema();
  groupList.record = groupRecord;
  groupList.headers = {T("Group Id"), T("Name"), T("Status"), T("Created"), T("Updated"), T("Port"), T("Routes")};
  groupList.row = [&](const GroupInfo& g, kestrix::terminal::TableRows& rows) {
    // Copied before timeOnce runs again for the updated time. Holding the reference instead would
    // show the updated time in both columns whenever the two differ.
    created = timeOnce(g.CreationTime);
    // The text is shared by all rows, so what the previous group left must go first.
    routes.clear();
    // The first += returns routes itself, so the separator and the route are appended in one go:
    // "a.example.com" and "b.example.com" become "a.example.com, b.example.com".
    for (std::size_t i = 0; i < g.Routes.size(); ++i) (routes += i > 0 ? ", " : "") += g.Routes[i];
    // The cells follow the order of the headers above, seven of each; a new column needs a change
    // in both places.
    rows.Add({env.shown(g.ID), env.shown(g.Name), env.shown(g.Status), created, timeOnce(g.UpdatedTime),
              std::to_string(g.Port), env.shown(routes)});
  };
  // The one-column form reads just the ID, which is why it can be paired with the smaller idOnly
  // schema. A column that used another field would find it empty until idOnly lists that field
  // too.
  groupList.column = [&](const GroupInfo& g) { return env.shown(g.ID); };
  groupList.columnSchema = &idOnly;
  listing(env, "/containers/groups", listingForm(env, quiet), groupList);
}

// words[0] is "inspect" and words[1] the group. A missing name becomes an empty text, which leaves
// it to requireName to deal with both cases.
void GroupInspect(const CommandEnv& env, const Words& words) {
  const std::string name = words.size() > 1 ? words[1] : std::string();
  requireName(env, name, "GROUP_NAME");
  // The name is typed by the user and forms one part of the path, so it goes through pathSegment
  // before it is joined on.
  auto res = callService(env, {Method::Get, "/containers/groups/" + pathSegment(name)});
  env.ui->Say(env.shownDocument(res.body));
}

// Lists the containers of one group through the general container listing, narrowed by a query. No
// flags are parsed here, and words[1] is taken as the name just as in GroupInspect.
void GroupInstances(const CommandEnv& env, const Words& words) {
  const std::string name = words.size() > 1 ? words[1] : std::string();
  requireName(env, name, "GROUP_NAME");
  Listing<InstanceInfo> instances;
  instances.schema = &instanceSchema();
  instances.record = instanceRecord;
  instances.headers = {T("Container ID"), T("Name"),  T("Group"),      T("Image"), T("Created"),
                       T("Updated"),      T("State"), T("Private IP"), T("Port")};
  // Captures just env, since no text is carried from row to row. Created and Updated are seconds
  // here, hence displayTime and not the text form the group table uses.
  instances.row = [&env](const InstanceInfo& i, kestrix::terminal::TableRows& rows) {
    rows.Add({env.shown(i.ID), env.shown(i.Name), env.shown(i.Group.Name), env.shown(i.Image), displayTime(i.Created),
              displayTime(i.Updated), env.shown(i.Containerstate), env.shown(i.Networksettings.Ipaddress),
              join(i.Ports, ",", [](std::int64_t p) { return std::to_string(p); })});
  };
  // The name sits in the query part of the address, so queryValue is applied and not pathSegment.
  // The false stands where GroupList passes quiet: this command has no ID-only form.
  listing(env, "/containers/json?group=" + queryValue(name), listingForm(env, false), instances);
}

}  // namespace groups

}  // namespace vc
