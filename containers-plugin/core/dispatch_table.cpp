/*
 * Maps each command name to the rule for its word count and to a small function that calls the
 * matching MultiCmd handler. The ROW macros differ in which words and which identity values they
 * hand over, so that a handler gets its arguments in the shape it expects. A caller finds a row
 * with FindDispatchRow and runs it with a MultiCmd, whose env supplies the token, space and other
 * identity values. The two word lists at the end answer whether a first word needs a second one,
 * and whether it belongs to docker alone.
 */
#include "containers-plugin/core/dispatch_table.hpp"

#include <algorithm>
#include <array>

#include "containers-plugin/core/kx_plugin.hpp"

namespace vc {

namespace {

// Turns {"group", "inspect", "web"} into {"inspect", "web"}. An empty list stays empty, since
// stepping past its beginning would be undefined.
Words rest(const Words& words) { return Words(words.begin() + (words.empty() ? 0 : 1), words.end()); }

// Puts "vc" in front, so {"ps", "-a"} becomes {"vc", "ps", "-a"}; the caller's words are left as
// they were.
Words withVc(const Words& words) {
  Words out{"vc"};
  out.insert(out.end(), words.begin(), words.end());
  return out;
}

// Shapes of the handlers' arguments: A (words without the first), B (all
// words), C (none), D ("vc" and all words), E (identity and all words).
#define ROW_A(NAME, RULE, N, HANDLER)                                                                          \
  {                                                                                                            \
    NAME, RULE, N, 0, false, [](MultiCmd& m, const Words& w) { m.HANDLER(m.env.token, m.env.space, rest(w)); } \
  }
// The handler sees the command word as its first word, so its own arguments start at index 1.
#define ROW_B(NAME, RULE, N, HANDLER)                                                                    \
  {                                                                                                      \
    NAME, RULE, N, 0, false, [](MultiCmd& m, const Words& w) { m.HANDLER(m.env.token, m.env.space, w); } \
  }
// There is no rule on the count and the words are not handed on, so extra words are accepted and
// have no effect.
#define ROW_C(NAME, HANDLER)                                                                                 \
  {                                                                                                          \
    NAME, WordRule::Any, 0, 0, false, [](MultiCmd& m, const Words&) { m.HANDLER(m.env.token, m.env.space); } \
  }
// Passes the space but no token. FROM is the position from which "--privileged" is refused, with 0
// for no check; the other macros fix it at 0.
#define ROW_D(NAME, RULE, N, FROM)                                                                      \
  {                                                                                                     \
    NAME, RULE, N, FROM, false, [](MultiCmd& m, const Words& w) { m.VcDocker(m.env.space, withVc(w)); } \
  }
// CALL is pasted into the function body, so it can use m and w by name. The "info" row does not
// use w, hence the maybe_unused mark.
#define ROW_E(NAME, HIDDEN, CALL)                                                                 \
  {                                                                                               \
    NAME, WordRule::Any, 0, 0, HIDDEN, [](MultiCmd& m, [[maybe_unused]] const Words& w) { CALL; } \
  }

using R = WordRule;

// Counts include the command's own words: "group-remove" with at least 3 means "group", "remove"
// and one name. Rows are written out where no macro fits: "group-create" checks for "--privileged"
// from position 2, just after its two words, and the service rows pass "bind" or "unbind" as an
// extra argument. "run" is a single word, so its check starts at 1. Names must be unique, because
// the search stops at the first match.
const std::vector<DispatchRow> kTable = {
    ROW_E("init", false, m.ShellInit(m.env.token, m.env.space, m.env.orgGuid, m.env.user, m.env.apiEndpoint, true, w)),
    ROW_B("groups", R::Any, 0, GroupList),
    ROW_A("group-remove", R::AtLeast, 3, GroupRemove),
    {"group-create", R::AtLeast, 4, 2, false,
     [](MultiCmd& m, const Words& w) { m.GroupCreate(m.env.token, m.env.space, rest(w)); }},
    ROW_A("group-inspect", R::Exactly, 3, GroupInspect),
    ROW_A("group-update", R::AtLeast, 4, GroupUpdate),
    ROW_A("group-instances", R::AtLeast, 3, GroupInstances),
    ROW_B("volumes", R::Any, 0, VolumeList),
    ROW_A("volume-remove", R::Exactly, 3, VolumeRemove),
    ROW_A("volume-create", R::AtLeast, 3, VolumeCreate),
    ROW_A("volume-inspect", R::Exactly, 3, VolumeInspect),
    ROW_A("volume-space-add", R::Exactly, 4, VolumeAddSpace),
    ROW_A("volume-space-remove", R::Exactly, 4, VolumeRemoveSpace),
    ROW_C("volume-fs", VolumeFsList),
    ROW_A("volume-fs-create", R::Exactly, 5, VolumeFsCreate),
    ROW_A("volume-fs-remove", R::Exactly, 3, VolumeFsRemove),
    ROW_A("volume-fs-inspect", R::Exactly, 3, VolumeFsInspect),
    ROW_A("volume-fs-flavors", R::Any, 0, VolumeFsFlavorList),
    ROW_B("ips", R::Any, 0, IPList),
    ROW_A("ip-request", R::Any, 0, IPRequest),
    ROW_A("ip-release", R::AtLeast, 3, IPRelease),
    ROW_A("ip-bind", R::Exactly, 4, IPBind),
    ROW_A("ip-unbind", R::Exactly, 4, IPUnbind),
    ROW_A("namespace-set", R::Exactly, 3, SetNamespace),
    ROW_C("namespace-get", GetNamespace),
    ROW_A("route-map", R::AtLeast, 3, RouteMap),
    ROW_A("route-unmap", R::AtLeast, 3, RouteUnmap),
    {"service-bind", R::Exactly, 4, 0, false,
     [](MultiCmd& m, const Words& w) { m.ServiceBindAction(m.env.token, m.env.space, "bind", w); }},
    {"service-unbind", R::Exactly, 4, 0, false,
     [](MultiCmd& m, const Words& w) { m.ServiceBindAction(m.env.token, m.env.space, "unbind", w); }},
    ROW_E("info", false,
          m.GetInfo(m.env.token, m.env.space, m.env.spaceName, m.env.orgGuid, m.env.orgName, m.env.apiEndpoint,
                    m.env.apiVersion)),
    ROW_B("cpi", R::Exactly, 3, CopyImage),
    ROW_E("devinit", true, m.DevInit(m.env.token, m.env.space, m.env.orgGuid, m.env.user, m.env.apiEndpoint, w)),
    ROW_E("reprovision", false,
          m.ReprovisionSpace(m.env.token, m.env.space, m.env.orgGuid, m.env.user, m.env.apiEndpoint, w)),
    ROW_B("unprovision", R::Any, 0, UnprovisionSpace),
    // Reached by the typed word, before the hyphen rule would make it docker's wait.
    ROW_B("wait-status", R::AtLeast, 3, WaitStatus),
    // The docker pass-through words.
    ROW_D("attach", R::Any, 0, 0),
    ROW_D("build", R::AtLeast, 2, 0),
    ROW_D("cp", R::Any, 0, 0),
    ROW_D("create", R::Any, 0, 0),
    ROW_D("exec", R::Any, 0, 0),
    ROW_D("images", R::Any, 0, 0),
    ROW_D("inspect", R::Any, 0, 0),
    ROW_D("kill", R::Any, 0, 0),
    ROW_D("logs", R::Any, 0, 0),
    ROW_D("pause", R::Any, 0, 0),
    ROW_D("port", R::Any, 0, 0),
    ROW_D("ps", R::Any, 0, 0),
    ROW_D("rename", R::Any, 0, 0),
    ROW_D("restart", R::Any, 0, 0),
    ROW_D("rm", R::Any, 0, 0),
    ROW_D("rmi", R::Any, 0, 0),
    ROW_D("run", R::Any, 0, 1),
    ROW_D("start", R::Any, 0, 0),
    ROW_D("stats", R::Any, 0, 0),
    ROW_D("stop", R::Any, 0, 0),
    ROW_D("top", R::Any, 0, 0),
    ROW_D("unpause", R::Any, 0, 0),
    ROW_D("version", R::Any, 0, 0),
    ROW_D("wait", R::Any, 0, 0),
};

#undef ROW_A
#undef ROW_B
#undef ROW_C
#undef ROW_D
#undef ROW_E

// The size is part of the type: a seventh word does not compile until the 6 is raised, and a
// number set too high would add empty entries that match an empty word.
constexpr std::array<std::string_view, 6> kFamilies = {"group", "volume", "ip", "namespace", "route", "service"};

// None of these has a row in kTable, so FindDispatchRow gives nullptr for them; this list tells
// them apart from unknown words.
constexpr std::array<std::string_view, 17> kDockerOnly = {"daemon", "commit", "diff",  "events", "export",  "history",
                                                          "import", "load",   "login", "logout", "network", "pull",
                                                          "push",   "search", "save",  "tag",    "update"};

}  // namespace

// The table is filled while the program starts, so the initialisers of static objects in other
// source files must not rely on it.
const std::vector<DispatchRow>& DispatchTable() { return kTable; }

// Matches the whole hyphenated name exactly. The pointer stays valid while the program runs, as
// the table is constant; nullptr means no such command, so callers must test it.
const DispatchRow* FindDispatchRow(std::string_view name) {
  for (const auto& row : kTable) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

// "group" is a family word but "groups" is not, being a command by itself. WantedWord relies on
// this to decide whether to join the first two words.
bool IsFamilyWord(std::string_view word) {
  return std::find(kFamilies.begin(), kFamilies.end(), word) != kFamilies.end();
}

// An exact match that heeds case. Words such as "ps" or "run" give false, because they have rows
// of their own.
bool IsDockerOnlyWord(std::string_view word) {
  return std::find(kDockerOnly.begin(), kDockerOnly.end(), word) != kDockerOnly.end();
}

}  // namespace vc
