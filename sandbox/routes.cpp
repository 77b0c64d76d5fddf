// The service's API under /v3. Every handler runs with Impl::mu held.
#include "sandbox/impl.hpp"

#include <algorithm>
#include <cstring>
#include <ctime>

using nlohmann::json;

namespace vcsandbox {

namespace {

using Impl = Sandbox::Impl;
using Handler = Reply (*)(Impl&, Call&);

// One row of the dispatch table that Impl::route scans from top to bottom.
struct Route {
  const char* method;
  const char* pattern;  // "{}" stands for one path segment
  Handler fn;
  bool needsInstance;  // refused while the space has no service instance
};

// Starts at index 1 to skip the leading slash, so "/v3/a" gives "v3" and "a". A trailing slash
// adds an empty last segment, which makes "/v3/a/" a different path from "/v3/a".
std::vector<std::string> split(const std::string& path) {
  std::vector<std::string> out;
  size_t i = 1;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    out.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// Segment counts must be equal, so "{}" never spans a slash. After a false result params may hold
// leftovers of a partial match; it is meaningful only when the result is true.
bool matchRoute(const std::string& pattern, const std::vector<std::string>& segs, std::vector<std::string>& params) {
  auto pat = split(pattern);
  if (pat.size() != segs.size()) return false;
  params.clear();
  for (size_t i = 0; i < pat.size(); ++i) {
    if (pat[i] == "{}") {
      // An empty segment, as in "groups//maproute", does not count as a name.
      if (segs[i].empty()) return false;
      params.push_back(segs[i]);
    } else if (pat[i] != segs[i]) {
      return false;
    }
  }
  return true;
}

Reply notFound(const std::string& what, const std::string& name) {
  return errorReply(404, "NOT_FOUND", what + " '" + name + "' was not found");
}

// Deeper than any real request; a body nested thousands deep is refused
// before anything walks it recursively.
constexpr int kMaxJsonDepth = 64;

// Works on the raw text with a counter instead of recursion, so its own stack use does not grow
// with the input. 64 open brackets pass and the 65th is refused. Whether brackets pair up is left
// to json::parse.
bool nestedTooDeep(const std::string& text) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char ch = text[i];
    if (inString) {
      // Skipping the character after a backslash keeps an escaped quote from ending the string, so
      // brackets inside texts are not counted.
      if (ch == '\\')
        ++i;
      else if (ch == '"')
        inString = false;
    } else if (ch == '"') {
      inString = true;
    } else if (ch == '[' || ch == '{') {
      if (++depth > kMaxJsonDepth) return true;
    } else if (ch == ']' || ch == '}') {
      --depth;
    }
  }
  return false;
}

// The depth check has to come before the parse. With exceptions off, malformed text, including an
// empty body, comes back as a discarded value, and both kinds of refusal reach the caller as
// nullopt.
std::optional<json> bodyJson(const Call& c) {
  if (nestedTooDeep(c.req.body)) return std::nullopt;
  json j = json::parse(c.req.body, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

Reply badBody() { return errorReply(400, "BAD_REQUEST", "the request body is not valid JSON"); }

// Lower-case letters and digits (and upper case when asked), plus `more` after the first character.
bool shaped(const std::string& s, size_t minLen, size_t maxLen, bool upper, const char* more) {
  // The character ranges are spelled out, so the result does not depend on the locale as it could
  // with isalnum.
  auto base = [upper](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (upper && c >= 'A' && c <= 'Z');
  };
  if (s.size() < minLen || s.size() > maxLen || !base(s[0])) return false;
  return std::all_of(s.begin(), s.end(), [&](char c) { return base(c) || std::strchr(more, c); });
}

// The set leaves out '/' and ':'. A name therefore fits in one path segment, and the text before
// the first ':' of a mount is the whole volume name.
bool validName(const std::string& s) { return shaped(s, 1, 64, true, "._-"); }

// A missing key and a value of another type both give the empty string, so callers cannot tell
// them apart from an empty text.
std::string str(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Counts arrive as strings ("3") from the plugin; numbers are taken too.
std::optional<int> count(const json& j, const char* key, bool& bad) {
  // nullopt alone means "not given", and the caller picks a default; an unusable value also sets
  // bad. The flag is never reset here, so one flag can serve several calls and be checked once
  // after them.
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  if (it->is_number_integer()) return it->get<int>();
  if (it->is_string()) {
    const std::string& s = it->get_ref<const std::string&>();
    if (s.empty()) return std::nullopt;
    try {
      size_t used = 0;
      int v = std::stoi(s, &used);
      // stoi stops at the first character it cannot use, so "3x" yields 3 with used at 1.
      // Comparing with the size sends such texts on to the bad case, where out-of-range numbers
      // also end up through the catch.
      if (used == s.size()) return v;
    } catch (...) {
    }
  }
  bad = true;
  return std::nullopt;
}

long nowSec() { return static_cast<long>(std::time(nullptr)); }

// ---------- groups ----------

Reply groupList(Impl& m, Call&) { return jsonReply(200, m.st["groups"]); }

Reply groupInspect(Impl& m, Call& c) {
  json* g = m.findGroup(c.params[0]);
  return g ? jsonReply(200, *g) : notFound("Group", c.params[0]);
}

// The checks come before the first write to m.st, so a request refused by one of them leaves the
// state as it was.
Reply groupCreate(Impl& m, Call& c) {
  auto b = bodyJson(c);
  if (!b || !b->is_object()) return badBody();
  std::string name = str(*b, "Name");
  if (name.empty()) return errorReply(400, "BAD_REQUEST", "a group name is required");
  if (!validName(name)) return errorReply(400, "BAD_REQUEST", "group name '" + name + "' is not valid");
  if (m.findGroup(name)) return errorReply(409, "CONFLICT", "group '" + name + "' already exists");
  std::string image = str(*b, "Image");
  if (image.empty()) return errorReply(400, "BAD_REQUEST", "an image is required");
  static const int sizes[] = {64, 128, 256, 512, 1024, 2048, 4096, 8192, 16384};
  int memory = b->value("Memory", 256);
  if (std::find(std::begin(sizes), std::end(sizes), memory) == std::end(sizes))
    return errorReply(400, "BAD_REQUEST", "memory size " + std::to_string(memory) + " MB is not offered");
  json ni = b->value("NumberInstances", json::object());
  bool bad = false;
  // Max falls back to the desired count and Min to 1. Desired "3" alone gives min 1, desired 3,
  // max 3. Desired "0" alone is refused, because min 1 exceeds it; a group without instances needs
  // Min "0" as well.
  int desired = count(ni, "Desired", bad).value_or(1);
  int max = count(ni, "Max", bad).value_or(desired);
  int min = count(ni, "Min", bad).value_or(1);
  if (bad) return errorReply(400, "BAD_REQUEST", "instance counts must be numbers");
  if (min < 0 || min > desired || desired > max)
    return errorReply(400, "BAD_REQUEST", "instance counts must satisfy min <= desired <= max");
  json volumes = b->value("Volumes", json());
  if (volumes.is_array())
    for (const auto& v : volumes) {
      // A mount such as "data:/var/data" names the volume "data"; without a colon the whole text
      // is the name. An entry that is not text is looked up under the empty name, which
      // volumeCreate does not accept.
      std::string mount = v.is_string() ? v.get<std::string>() : "";
      std::string vol = mount.substr(0, mount.find(':'));
      if (!m.findVolume(c.space, vol)) return notFound("Volume", vol);
    }
  json routes = json::array();
  if (b->contains("Route") && (*b)["Route"].is_object()) {
    std::string host = str((*b)["Route"], "host"), domain = str((*b)["Route"], "domain");
    if (!domain.empty()) routes.push_back(host.empty() ? domain : host + "." + domain);
  }
  // A negative or absent limit means no quota. Otherwise the new instances count on top of present
  // usage: 3 instances of 256 MB need 768 MB of headroom. The minimum and maximum counts play no
  // part.
  int limit = m.st["limits"].value("memory_MB", -1);
  if (limit >= 0 && m.usage()["memory_MB"].get<int>() + memory * desired > limit)
    return errorReply(409, "QUOTA_EXCEEDED", "the space's memory quota does not allow this group");
  std::string now = nowIso();
  // The three flags are kept as the texts "true" and "false", and just the text "true" switches
  // one on. Without NumberCpus a group gets one CPU for each 64 MB, so 256 MB gives 4.
  json g{{"Id", randomHex(16)},
         {"Name", name},
         {"Image", image},
         {"Memory", memory},
         {"NumberCpus", b->value("NumberCpus", memory / 64)},
         {"CpuShares", b->value("CpuShares", 1024)},
         {"Env", b->value("Env", json()).is_array() ? (*b)["Env"] : json::array()},
         {"Cmd", b->value("Cmd", json()).is_array() ? (*b)["Cmd"] : json::array()},
         {"WorkingDir", str(*b, "WorkingDir")},
         {"NumberInstances", {{"Desired", desired}, {"Max", max}, {"Min", min}}},
         {"Port", b->value("Port", 0)},
         {"PublishAllPorts", str(*b, "PublishAllPorts") == "true" ? "true" : "false"},
         {"Routes", routes},
         {"Status", "CREATE_COMPLETE"},
         {"Creation_time", now},
         {"Updated_time", now},
         {"Autorecovery", str(*b, "Autorecovery") == "true" ? "true" : "false"},
         {"AntiAffinity", str(*b, "AntiAffinity") == "true" ? "true" : "false"},
         {"Volumes", volumes.is_array() ? volumes : json::array()},
         {"KestrixServices", json::array()},
         {"KestrixApp", str(*b, "KestrixApp")},
         {"Space", c.space}};
  m.st["groups"].push_back(g);
  // The instances exist before the reply goes out, which matches the CREATE_COMPLETE status stored
  // above.
  m.resizeGroup(m.st["groups"].back(), desired);
  return jsonReply(201, json{{"Id", g["Id"]}, {"Warnings", json::array()}});
}

// Handles two separate kinds of change. If the body has KestrixServices, just the bindings are
// touched and any counts or environment beside them are ignored; otherwise counts and environment
// are updated and the instances are brought into line.
Reply groupPatch(Impl& m, Call& c) {
  json* g = m.findGroup(c.params[0]);
  if (!g) return notFound("Group", c.params[0]);
  auto b = bodyJson(c);
  if (!b || !b->is_object()) return badBody();
  if (b->contains("KestrixServices")) {
    const json& op = (*b)["KestrixServices"];
    std::string action = op.is_object() ? str(op, "Action") : "";
    json services = op.is_object() ? op.value("Services", json()) : json();
    if ((action != "bind" && action != "unbind") || !services.is_array() || services.empty())
      return errorReply(400, "BAD_REQUEST", "KestrixServices needs Action bind or unbind and Services");
    json& bound = (*g)["KestrixServices"];
    for (const auto& s : services) {
      if (!s.is_string()) return errorReply(400, "BAD_REQUEST", "service names are texts");
      // Looked up afresh for each service, since push_back and erase invalidate iterators into the
      // array. Binding a bound service changes nothing, while unbinding one that is not bound is a
      // 404.
      auto it = std::find(bound.begin(), bound.end(), s);
      if (action == "bind" && it == bound.end()) bound.push_back(s);
      if (action == "unbind") {
        if (it == bound.end()) return notFound("Service binding", s.get<std::string>());
        bound.erase(it);
      }
    }
  } else {
    json ni = b->value("NumberInstances", json::object());
    json env = b->value("Environment", json());
    if (!ni.is_object() || (!env.is_null() && !env.is_array())) return badBody();
    bool bad = false;
    json& cur = (*g)["NumberInstances"];
    // Counts left out of the request keep the group's present values, unlike in groupCreate, which
    // uses fixed defaults.
    int desired = count(ni, "Desired", bad).value_or(cur["Desired"].get<int>());
    int max = count(ni, "Max", bad).value_or(cur["Max"].get<int>());
    int min = count(ni, "Min", bad).value_or(cur["Min"].get<int>());
    if (bad) return errorReply(400, "BAD_REQUEST", "instance counts must be numbers");
    if (min < 0 || min > max) return errorReply(400, "BAD_REQUEST", "instance counts must satisfy min <= max");
    // A desired count outside the bounds is pulled in instead of refused: 5 with a maximum of 3
    // becomes 3. std::clamp requires min <= max, which the check above has established.
    desired = std::clamp(desired, min, max);
    cur = {{"Desired", desired}, {"Max", max}, {"Min", min}};
    if (env.is_array()) {
      json& cenv = (*g)["Env"];
      for (const auto& e : env) {
        if (!e.is_string()) return errorReply(400, "BAD_REQUEST", "environment entries are texts");
        // Entries are merged by the key before '='. "A=2" replaces an existing "A=1" in place and
        // an unknown key is appended. Variables missing from the request stay, so this path cannot
        // delete one.
        std::string kv = e, key = kv.substr(0, kv.find('='));
        auto it = std::find_if(cenv.begin(), cenv.end(), [&](const json& x) {
          return x.is_string() && x.get<std::string>().substr(0, x.get<std::string>().find('=')) == key;
        });
        if (it != cenv.end())
          *it = kv;
        else
          cenv.push_back(kv);
      }
    }
    // Existing instances are kept as they are; this adds or removes just the difference in number.
    m.resizeGroup(*g, desired);
  }
  (*g)["Updated_time"] = nowIso();
  return jsonReply(200, *g);
}

// A pending change may be filed under the group's name or its id, so both are tried, the name
// first. An entry with nothing remaining counts as settled, even though it stays until the next
// status query.
bool isTransient(Impl& m, const json& g) {
  auto it = m.st["transient"].find(g["Name"].get<std::string>());
  if (it == m.st["transient"].end()) it = m.st["transient"].find(g["Id"].get<std::string>());
  return it != m.st["transient"].end() && (*it)["remaining"].get<int>() > 0;
}

Reply groupRemove(Impl& m, Call& c) {
  json& groups = m.st["groups"];
  auto it = std::find_if(groups.begin(), groups.end(),
                         [&](const json& g) { return g["Name"] == c.params[0] || g["Id"] == c.params[0]; });
  if (it == groups.end()) return notFound("Group", c.params[0]);
  // Without force, a group in the middle of a state change is protected. Any value other than the
  // exact text "true" counts as no force.
  bool force = c.req.get_param_value("force") == "true";
  if (!force && isTransient(m, *it))
    return errorReply(409, "CONFLICT", "group '" + c.params[0] + "' is changing state; remove it with force");
  // These two steps still read the group through the iterator, so they must come before
  // groups.erase, which invalidates it.
  m.dropInstancesOf((*it)["Id"]);
  m.st["transient"].erase((*it)["Name"].get<std::string>());
  groups.erase(it);
  return Reply{204, "", "application/json"};
}

// Shared body of map and unmap. Mapping a route that is already there succeeds without adding a
// duplicate, while unmapping an absent one is a 404.
Reply routeChange(Impl& m, Call& c, bool map) {
  json* g = m.findGroup(c.params[0]);
  if (!g) return notFound("Group", c.params[0]);
  auto b = bodyJson(c);
  if (!b || !b->is_object()) return badBody();
  std::string host = str(*b, "host"), domain = str(*b, "domain");
  if (domain.empty()) return errorReply(400, "BAD_REQUEST", "a domain is required for a route");
  std::string full = host.empty() ? domain : host + "." + domain;
  json& routes = (*g)["Routes"];
  auto it = std::find(routes.begin(), routes.end(), full);
  if (map) {
    if (it == routes.end()) routes.push_back(full);
  } else {
    if (it == routes.end()) return notFound("Route", full);
    routes.erase(it);
  }
  (*g)["Updated_time"] = nowIso();
  return jsonReply(200, *g);
}
Reply routeMap(Impl& m, Call& c) { return routeChange(m, c, true); }
Reply routeUnmap(Impl& m, Call& c) { return routeChange(m, c, false); }

Reply instanceList(Impl& m, Call& c) {
  json out = json::array();
  std::string group = c.req.get_param_value("group");
  // With a group filter just that group's instances are returned, and an unknown group is a 404
  // instead of an empty list. Without it, standalone containers are listed after the instances.
  if (!group.empty()) {
    json* g = m.findGroup(group);
    if (!g) return notFound("Group", group);
    for (const auto& i : m.st["instances"])
      if (i["Group"]["Id"] == (*g)["Id"]) out.push_back(i);
  } else {
    for (const auto& i : m.st["instances"]) out.push_back(i);
    for (const auto& i : m.st["containers"]) out.push_back(i);
  }
  return jsonReply(200, out);
}

// Answers for a group or a container, with the group winning if the key fits both. Reading the
// status is what moves a simulated change forward: with remaining at 2, two queries report it as
// transient, and the third stores the final state, drops the entry and reports it as settled.
Reply containerStatus(Impl& m, Call& c) {
  const std::string& key = c.params[0];
  json* g = m.findGroup(key);
  json* ct = g ? nullptr : m.findContainer(key);
  if (!g && !ct) return notFound("Container or group", key);
  json& tr = m.st["transient"];
  // The entry may be filed under a different handle than the caller used, so the key is tried as
  // given, then the name, then the id.
  auto it = tr.find(key);
  if (it == tr.end()) it = tr.find(g ? (*g)["Name"].get<std::string>() : (*ct)["Name"].get<std::string>());
  if (it == tr.end()) it = tr.find(g ? (*g)["Id"].get<std::string>() : (*ct)["Id"].get<std::string>());
  if (it != tr.end()) {
    int left = (*it)["remaining"];
    if (left > 0) {
      (*it)["remaining"] = left - 1;
      return jsonReply(200, json{{"NameOrId", key}, {"Transient", true}, {"Status", (*it)["status"]}});
    }
    // Groups and containers keep their state under different keys, and the final state has to land
    // in the one that the settled branch below reads.
    if (g)
      (*g)["Status"] = (*it)["final"];
    else
      (*ct)["ContainerState"] = (*it)["final"];
    // Copied out first, because erasing the entry destroys the value that the reply still needs.
    std::string final = (*it)["final"];
    tr.erase(it);
    return jsonReply(200, json{{"NameOrId", key}, {"Transient", false}, {"Status", final}});
  }
  std::string status = g ? (*g)["Status"].get<std::string>() : (*ct)["ContainerState"].get<std::string>();
  return jsonReply(200, json{{"NameOrId", key}, {"Transient", false}, {"Status", status}});
}

// ---------- public IPs ----------

Reply ipList(Impl& m, Call& c) {
  // By default just addresses that are free to bind are listed; all=true adds the bound ones.
  if (c.req.get_param_value("all") == "true") return jsonReply(200, m.st["ips"]);
  json out = json::array();
  for (const auto& ip : m.st["ips"])
    if (ip["Bindings"]["ContainerId"].get<std::string>().empty()) out.push_back(ip);
  return jsonReply(200, out);
}

Reply ipRequest(Impl& m, Call&) {
  json& ips = m.st["ips"];
  // A negative or absent limit means no quota. Bound and unbound addresses both count towards it.
  int limit = m.st["limits"].value("floating_ips", -1);
  if (limit >= 0 && static_cast<int>(ips.size()) >= limit)
    return errorReply(409, "QUOTA_EXCEEDED", "the space may hold " + std::to_string(limit) + " public IP addresses");
  // Hands out the lowest address not held, from .10 to .254, so at most 245 can be held at once
  // and a released one may be given out again.
  for (int n = 10; n < 255; ++n) {
    std::string addr = "198.51.100." + std::to_string(n);  // documentation range, never routed
    if (!m.findIp(addr)) {
      ips.push_back({{"IpAddress", addr}, {"Bindings", {{"ContainerId", ""}}}});
      return jsonReply(201, addr);
    }
  }
  return errorReply(409, "EXHAUSTED", "no public IP address is free");
}

// Bindings are stored twice, as the container id on the address and as the address on the
// container, and this maintains the second copy. It does nothing if no container matches, which
// lets ipRelease call it for an unbound address.
void setPublicIp(Impl& m, const std::string& containerId, const std::string& addr) {
  if (json* ct = m.findContainer(containerId)) (*ct)["NetworkSettings"]["PublicIpAddress"] = addr;
}

Reply ipRelease(Impl& m, Call& c) {
  json& ips = m.st["ips"];
  auto it = std::find_if(ips.begin(), ips.end(), [&](const json& i) { return i["IpAddress"] == c.params[0]; });
  if (it == ips.end()) return notFound("IP address", c.params[0]);
  // A bound address may be released directly. The container's copy is cleared while the iterator
  // still gives access to the binding.
  setPublicIp(m, (*it)["Bindings"]["ContainerId"], "");
  ips.erase(it);
  return Reply{204, "", "application/json"};
}

Reply ipBindChange(Impl& m, Call& c, bool bind) {
  // The '&' applies to cid alone; addr is a copy of the parameter.
  const std::string &cid = c.params[0], addr = c.params[1];
  json* ct = m.findContainer(cid);
  if (!ct) return notFound("Container", cid);
  json* ip = m.findIp(addr);
  if (!ip) return notFound("IP address", addr);
  // The caller may have named the container, but bindings hold its id. Comparing by id means
  // either handle works, and binding an address again to the same container succeeds.
  std::string id = (*ct)["Id"];
  std::string current = (*ip)["Bindings"]["ContainerId"];
  if (bind) {
    if (!current.empty() && current != id)
      return errorReply(409, "CONFLICT", "IP address " + addr + " is bound to another container");
    (*ip)["Bindings"]["ContainerId"] = id;
    setPublicIp(m, id, addr);
  } else {
    // Unbinding has to name the container that really holds the address, so a mistaken request
    // cannot detach it from another one.
    if (current != id) return errorReply(409, "CONFLICT", "IP address " + addr + " is not bound to " + cid);
    (*ip)["Bindings"]["ContainerId"] = "";
    setPublicIp(m, id, "");
  }
  return jsonReply(200, *ip);
}
Reply ipBind(Impl& m, Call& c) { return ipBindChange(m, c, true); }
Reply ipUnbind(Impl& m, Call& c) { return ipBindChange(m, c, false); }

// ---------- volumes ----------

bool visibleTo(const json& v, const std::string& space) {
  // The owning space has access without being listed; other spaces need an entry in
  // otherSpaceVisibility.
  if (v["spaceGuid"] == space) return true;
  // v is const, and operator[] on a const json must not be given a missing key, so volume records
  // have to carry this field even when it is empty.
  const json& vis = v["otherSpaceVisibility"];
  return std::find(vis.begin(), vis.end(), space) != vis.end();
}

Reply volumeList(Impl& m, Call& c) {
  json out = json::array();
  for (const auto& v : m.st["volumes"])
    if (visibleTo(v, c.space)) out.push_back(v);
  return jsonReply(200, out);
}

Reply volumeInspect(Impl& m, Call& c) {
  json* v = m.findVolume(c.space, c.params[0]);
  return v ? jsonReply(200, *v) : notFound("Volume", c.params[0]);
}

// The path names the owning space first and the volume second. A volume the caller's space may not
// see gives the same 404 as one that does not exist, so its existence is not revealed.
Reply volumeInspectInSpace(Impl& m, Call& c) {
  json* v = m.findVolume(c.params[0], c.params[1]);
  if (!v || !visibleTo(*v, c.space)) return notFound("Volume", c.params[0] + "/" + c.params[1]);
  return jsonReply(200, *v);
}

// Takes its arguments from the request parameters and does not read a JSON body. Names are unique
// within a space, so two spaces can each have a volume called "data".
Reply volumeCreate(Impl& m, Call& c) {
  std::string name = c.req.get_param_value("name");
  std::string fsName = c.req.get_param_value("fsName");
  if (name.empty()) return errorReply(400, "BAD_REQUEST", "a volume name is required");
  // The three reserved words are literal segments in the volume routes. A volume called "fs", for
  // example, could not be inspected, because /v3/volumes/fs/json lists the file systems.
  if (!validName(name) || name == "create" || name == "fs" || name == "json")
    return errorReply(400, "BAD_REQUEST", "volume name '" + name + "' is not valid");
  if (m.findVolume(c.space, name)) return errorReply(409, "CONFLICT", "volume '" + name + "' already exists");
  // Stays empty for a volume without a file system. Otherwise it holds orderId as text, the form
  // that fsRemove compares against.
  std::string fsId;
  if (!fsName.empty()) {
    json* f = m.findFs(fsName);
    if (!f) return notFound("File system", fsName);
    fsId = std::to_string((*f)["orderId"].get<int>());
  }
  json v{{"volName", name},
         {"spaceGuid", c.space},
         {"fsId", fsId},
         {"fsName", fsName},
         {"hostPath", "/vol/" + c.space + "/" + name},
         {"otherSpaceVisibility", json::array()}};
  m.st["volumes"].push_back(v);
  return jsonReply(201, v);
}

Reply volumeRemove(Impl& m, Call& c) {
  json& vols = m.st["volumes"];
  // Matching on the owner as well means that a space which merely sees a shared volume gets a 404
  // here.
  auto it = std::find_if(vols.begin(), vols.end(),
                         [&](const json& v) { return v["volName"] == c.params[0] && v["spaceGuid"] == c.space; });
  if (it == vols.end()) return notFound("Volume", c.params[0]);
  // Mounts are cut at the first ':' just as in groupCreate, so a volume accepted there is
  // recognised here as in use.
  for (const auto& g : m.st["groups"])
    for (const auto& mount : g["Volumes"])
      if (mount.is_string() && mount.get<std::string>().substr(0, mount.get<std::string>().find(':')) == c.params[0])
        return errorReply(409, "CONFLICT",
                          "volume '" + c.params[0] + "' is in use by group " + g["Name"].get<std::string>());
  vols.erase(it);
  return Reply{204, "", "application/json"};
}

Reply volumeSpaces(Impl& m, Call& c) {
  // Looked up under the caller's own space, so sharing can be changed by the owner alone.
  json* v = m.findVolume(c.space, c.params[0]);
  if (!v) return notFound("Volume", c.params[0]);
  auto b = bodyJson(c);
  if (!b || !b->is_object()) return badBody();
  json add = b->value("addSpaces", json()), rem = b->value("removeSpaces", json());
  if (!add.is_array() && !rem.is_array())
    return errorReply(400, "BAD_REQUEST", "addSpaces or removeSpaces is required");
  json& vis = (*v)["otherSpaceVisibility"];
  // Additions run before removals, so a space named in both lists ends up without access. Spaces
  // already present are skipped, which keeps the list free of duplicates and lets the single erase
  // below suffice.
  for (const auto& s : add.is_array() ? add : json::array())
    if (s.is_string() && std::find(vis.begin(), vis.end(), s) == vis.end()) vis.push_back(s);
  for (const auto& s : rem.is_array() ? rem : json::array()) {
    auto it = std::find(vis.begin(), vis.end(), s);
    if (it != vis.end()) vis.erase(it);
  }
  return jsonReply(200, *v);
}

// ---------- file systems ----------

Reply fsList(Impl& m, Call&) { return jsonReply(200, m.st["fileSystems"]); }

Reply fsInspect(Impl& m, Call& c) {
  json* f = m.findFs(c.params[0]);
  return f ? jsonReply(200, *f) : notFound("File system", c.params[0]);
}

// Sizes in GB. Both fsFlavors and fsCreate read this table, so what is advertised and what is
// accepted change together. The IOPS values are written out in each of the two and have to be kept
// equal by hand.
const int kFsSizes[] = {20, 40, 80, 100, 250, 500, 1000, 2000, 4000};

Reply fsFlavors(Impl&, Call&) {
  return jsonReply(200, json{{"sizes", kFsSizes}, {"iops", {"0.25", "2", "4"}}, {"unit", "GB"}});
}

Reply fsCreate(Impl& m, Call& c) {
  auto b = bodyJson(c);
  if (!b || !b->is_object()) return badBody();
  std::string name = str(*b, "fsName"), size = str(*b, "fsSize"), iops = str(*b, "fsIOPS");
  if (!validName(name)) return errorReply(400, "BAD_REQUEST", "file system name '" + name + "' is not valid");
  if (m.findFs(name)) return errorReply(409, "CONFLICT", "file system '" + name + "' already exists");
  // 0 marks a size that could not be read. It is not in kFsSizes, so "20GB", where stoi uses just
  // 2 of 4 characters, is refused by the same check as an unoffered number.
  int gb = 0;
  try {
    size_t used = 0;
    gb = std::stoi(size, &used);
    if (used != size.size()) gb = 0;
  } catch (...) {
  }
  if (std::find(std::begin(kFsSizes), std::end(kFsSizes), gb) == std::end(kFsSizes))
    return errorReply(400, "BAD_REQUEST", "file system size '" + size + "' is not offered");
  // Compared as text, so "2.0" is refused although it equals 2. Passing this check also ensures
  // that std::stod below can convert the value.
  if (iops != "0.25" && iops != "2" && iops != "4")
    return errorReply(400, "BAD_REQUEST", "IOPS/GB '" + iops + "' is not offered (0.25, 2 or 4)");
  std::string now = nowIso();
  m.st["fileSystems"].push_back({{"fsName", name},
                                 {"capacity", gb},
                                 {"iops", std::stod(iops)},
                                 {"created_date", now},
                                 {"updated_date", now},
                                 {"hostPath", "/fs/" + c.space + "/" + name},
                                 {"orderId", 1000 + static_cast<int>(m.st["fileSystems"].size())},
                                 {"spaceGuid", c.space},
                                 {"state", "READY"}});
  return jsonReply(202, json{{"fsName", name}, {"state", "READY"}});
}

Reply fsRemove(Impl& m, Call& c) {
  json& all = m.st["fileSystems"];
  auto it = std::find_if(all.begin(), all.end(), [&](const json& f) { return f["fsName"] == c.params[0]; });
  if (it == all.end()) return notFound("File system", c.params[0]);
  // Volumes store orderId as text, so the number is converted before the comparison.
  std::string id = std::to_string((*it)["orderId"].get<int>());
  for (const auto& v : m.st["volumes"])
    if (v["fsId"] == id)
      return errorReply(409, "CONFLICT",
                        "file system '" + c.params[0] + "' holds volume " + v["volName"].get<std::string>());
  all.erase(it);
  return Reply{204, "", "application/json"};
}

// ---------- account ----------

Reply namespaceGet(Impl& m, Call&) {
  std::string ns = m.st["namespace"];
  if (ns.empty()) return errorReply(404, "NAMESPACE_NOT_SET", "the organisation has no registry namespace yet");
  return jsonReply(200, json{{"namespace", ns}});
}

// The namespace can be set once and not changed afterwards. Repeating the same value is harmless
// and answers 200 instead of 201, so a client may retry.
Reply namespaceSet(Impl& m, Call& c) {
  const std::string& ns = c.params[0];
  // The first character must be a letter or digit, so "_abc" is refused although '_' is allowed
  // further on.
  if (!shaped(ns, 4, 30, false, "_-"))
    return errorReply(400, "BAD_REQUEST",
                      "namespace '" + ns + "' must be 4 to 30 lower-case letters, digits, '-' or '_'");
  std::string cur = m.st["namespace"];
  if (!cur.empty() && cur != ns)
    return errorReply(409, "CONFLICT", "the organisation's namespace is already '" + cur + "'");
  m.st["namespace"] = ns;
  return jsonReply(cur.empty() ? 201 : 200, json{{"namespace", ns}});
}

Reply usageGet(Impl& m, Call&) {
  json sizes = json::array();
  const char* names[] = {"pico", "nano", "micro", "tiny", "small", "medium", "large", "x-large", "2x-large"};
  // Doubles from 64 up to 16384 over the nine names, giving the same sizes that groupCreate
  // accepts; a change to one list needs the other changed too. The vcpus run from 1 to 256 by the
  // same 64 MB rule as the default for NumberCpus.
  int mem = 64;
  for (int i = 0; i < 9; ++i, mem *= 2)
    sizes.push_back(
        {{"disk", 4}, {"id", std::to_string(100 + i)}, {"memory_MB", mem}, {"name", names[i]}, {"vcpus", mem / 64}});
  return jsonReply(200, json{{"AvailableSizes", sizes},
                             {"Environment", m.st["environment"]},
                             {"Limits", m.st["limits"]},
                             {"Usage", m.usage()}});
}

Reply versionGet(Impl&, Call&) {
  return jsonReply(200, json{{"ApiVersion", "3.0"},
                             {"Arch", "amd64"},
                             {"BuildId", "sandbox"},
                             {"BuildNumber", "1"},
                             {"BuildTime", "2024-01-01T00:00:00Z"},
                             {"GitCommit", "0000000"},
                             {"GoVersion", ""},
                             {"KernelVersion", "loopback"},
                             {"Os", "linux"},
                             {"Version", "3.0.0"}});
}

Reply messagesGet(Impl& m, Call&) { return jsonReply(200, m.st["messages"]); }

// Removes what runs but keeps volumes, file systems, the namespace and the public addresses. The
// addresses lose their bindings, since the containers they pointed to are gone.
void clearWorkloads(Impl& m) {
  m.st["groups"] = json::array();
  m.st["instances"] = json::array();
  m.st["containers"] = json::array();
  m.st["transient"] = json::object();
  for (auto& ip : m.st["ips"]) ip["Bindings"]["ContainerId"] = "";
}

Reply unprovision(Impl& m, Call&) {
  // The route is open without a service instance, so the handler makes this check itself. Once the
  // flag is false, the routes marked needsInstance answer 404 until reprovision sets it again.
  if (!m.st["provisioned"].get<bool>())
    return errorReply(404, "NO_SERVICE_INSTANCE", "the space has no container service instance");
  clearWorkloads(m);
  m.st["provisioned"] = false;
  return jsonReply(200, json{{"status", "unprovisioned"}});
}

// Clears the workloads even if the space is already provisioned. Any target of the right shape is
// accepted, and it becomes part of the environment name that usageGet reports.
Reply reprovision(Impl& m, Call& c) {
  const std::string& target = c.params[0];
  if (!shaped(target, 1, 32, false, "-")) return notFound("Target", target);
  clearWorkloads(m);
  m.st["provisioned"] = true;
  m.st["environment"] = "sandbox-" + target;
  return jsonReply(200, json{{"status", "reprovisioned"}, {"target", target}, {"Environment", m.st["environment"]}});
}

// Serves both TLS key routes, which differ just in the status code: 201 for refresh and 200 for
// get. The namespace must be set first, otherwise nothing is issued.
Reply tlsKey(Impl& m, Call& c, int okStatus) {
  if (m.st["namespace"].get<std::string>().empty())
    return errorReply(401, "AUTH_WITH_NO_NAMESPACE", "set the organisation's registry namespace first");
  ClientCert cert = m.issue(c.space);
  return jsonReply(okStatus, json{{"ca_cert", cert.caPem},
                                  {"server_cert", cert.serverPem},
                                  {"user_cert", cert.certPem},
                                  {"user_key", cert.keyPem},
                                  {"reg_host", m.registryHostName()}});
}
Reply tlsKeyRefresh(Impl& m, Call& c) { return tlsKey(m, c, 201); }
Reply tlsKeyGet(Impl& m, Call& c) { return tlsKey(m, c, 200); }

// Order matters, since the first row that fits both path and method wins. Literal paths must stand
// before patterns that would also accept them: POST /v3/volumes/create before /v3/volumes/{}, and
// GET /v3/volumes/fs/json before /v3/volumes/{}/json. The last column is false where a request has
// to work without a service instance, such as reprovisioning.
const Route kRoutes[] = {
    {"GET", "/v3/containers/groups", groupList, true},
    {"POST", "/v3/containers/groups", groupCreate, true},
    {"GET", "/v3/containers/groups/{}", groupInspect, true},
    {"PATCH", "/v3/containers/groups/{}", groupPatch, true},
    {"DELETE", "/v3/containers/groups/{}", groupRemove, true},
    {"POST", "/v3/containers/groups/{}/maproute", routeMap, true},
    {"POST", "/v3/containers/groups/{}/unmaproute", routeUnmap, true},
    {"GET", "/v3/containers/json", instanceList, true},
    {"GET", "/v3/containers/floating-ips", ipList, true},
    {"POST", "/v3/containers/floating-ips/request", ipRequest, true},
    {"POST", "/v3/containers/floating-ips/{}/release", ipRelease, true},
    {"POST", "/v3/containers/{}/floating-ips/{}/bind", ipBind, true},
    {"POST", "/v3/containers/{}/floating-ips/{}/unbind", ipUnbind, true},
    {"GET", "/v3/containers/usage", usageGet, true},
    {"GET", "/v3/containers/version", versionGet, false},
    {"GET", "/v3/containers/messages", messagesGet, false},
    {"GET", "/v3/containers/{}/status", containerStatus, true},
    {"GET", "/v3/volumes/json", volumeList, true},
    {"GET", "/v3/volumes/fs/json", fsList, true},
    {"GET", "/v3/volumes/fs/flavors/json", fsFlavors, true},
    {"POST", "/v3/volumes/fs/create", fsCreate, true},
    {"GET", "/v3/volumes/fs/{}/json", fsInspect, true},
    {"DELETE", "/v3/volumes/fs/{}", fsRemove, true},
    {"POST", "/v3/volumes/create", volumeCreate, true},
    {"GET", "/v3/volumes/{}/json", volumeInspect, true},
    {"GET", "/v3/volumes/{}/{}/json", volumeInspectInSpace, true},
    {"DELETE", "/v3/volumes/{}", volumeRemove, true},
    {"POST", "/v3/volumes/{}", volumeSpaces, true},
    {"GET", "/v3/registry/namespaces", namespaceGet, false},
    {"PUT", "/v3/registry/namespaces/{}", namespaceSet, false},
    {"DELETE", "/v3/service/instance", unprovision, false},
    {"PUT", "/v3/service/reprovision/{}", reprovision, false},
    {"PUT", "/v3/tlskey/refresh", tlsKeyRefresh, false},
    {"GET", "/v3/tlskey", tlsKeyGet, false},
};

}  // namespace

// Splits the path once and tries the rows in turn. The method is compared before the instance
// check, so a wrong method gives 405 even in a space without a service instance.
Reply Sandbox::Impl::route(const httplib::Request& req, const std::string& space) {
  auto segs = split(req.path);
  std::vector<std::string> params;
  bool pathKnown = false;
  for (const auto& r : kRoutes) {
    if (!matchRoute(r.pattern, segs, params)) continue;
    pathKnown = true;
    // The scan goes on because a later row may serve the same path with another method. pathKnown
    // remembers the match, so that the end of the loop can tell 405 from 404.
    if (req.method != r.method) continue;
    if (r.needsInstance && !st["provisioned"].get<bool>())
      return errorReply(404, "NO_SERVICE_INSTANCE", "the space has no container service instance; reprovision it");
    Call call{req, params, space};
    return r.fn(*this, call);
  }
  if (pathKnown) return errorReply(405, "METHOD_NOT_ALLOWED", req.method + " is not served on " + req.path);
  return errorReply(404, "NOT_FOUND", "no such path: " + req.path);
}

// ---------- state helpers ----------

json* Sandbox::Impl::findGroup(const std::string& nameOrId) {
  for (auto& g : st["groups"])
    if (g["Name"] == nameOrId || g["Id"] == nameOrId) return &g;
  return nullptr;
}

// Searches group instances before standalone containers, so an instance wins if both lists contain
// the same name.
json* Sandbox::Impl::findContainer(const std::string& nameOrId) {
  for (const char* list : {"instances", "containers"})
    for (auto& c : st[list])
      if (c["Id"] == nameOrId || c["Name"] == nameOrId) return &c;
  return nullptr;
}

// Space and name together identify a volume. The space is the owner's; visibility to other spaces
// is not considered here.
json* Sandbox::Impl::findVolume(const std::string& space, const std::string& name) {
  for (auto& v : st["volumes"])
    if (v["volName"] == name && v["spaceGuid"] == space) return &v;
  return nullptr;
}

// Unlike volumes, file systems are looked up by name alone, without regard to the space that
// created them.
json* Sandbox::Impl::findFs(const std::string& name) {
  for (auto& f : st["fileSystems"])
    if (f["fsName"] == name) return &f;
  return nullptr;
}

json* Sandbox::Impl::findIp(const std::string& address) {
  for (auto& ip : st["ips"])
    if (ip["IpAddress"] == address) return &ip;
  return nullptr;
}

// Builds the record without storing it; resizeGroup appends it. The name is the group's name plus
// the first six digits of the id, so instances of one group can be told apart.
json Sandbox::Impl::makeInstance(const json& group) {
  std::string id = randomHex(32);
  std::string name = group["Name"].get<std::string>() + "-" + id.substr(0, 6);
  json ports = json::array();
  if (group.value("Port", 0) > 0) ports.push_back(group["Port"]);
  static int next = 2;
  std::string ip = "172.31." + std::to_string(next / 250) + "." + std::to_string(next % 250 + 2);
  ++next;
  std::string cmd;
  for (const auto& w : group.value("Cmd", json::array())) {
    if (!cmd.empty()) cmd += ' ';
    cmd += w.get<std::string>();
  }
  return json{{"Id", id},
              {"Name", name},
              {"Names", {name}},
              {"Image", group["Image"]},
              {"ImageId", "sha256:" + randomHex(32)},
              {"Command", cmd},
              {"ContainerState", "Running"},
              {"Status", "Running"},
              {"Created", nowSec()},
              {"Started", nowSec()},
              {"Group", {{"Id", group["Id"]}, {"Name", group["Name"]}}},
              {"NetworkSettings", {{"IpAddress", ip}, {"PublicIpAddress", ""}}},
              {"Ports", ports},
              {"Memory", group["Memory"]},
              {"VCPU", group.value("NumberCpus", 1)},
              {"SizeRootFs", 0},
              {"SizeRw", 0}};
}

// Brings the number of instances of one group to want, and does nothing if it already fits. New
// ones are appended, and surplus ones are taken from the end, so the newest go first: from 5 to 3,
// the last two of this group disappear. Instances of other groups in between are passed over.
void Sandbox::Impl::resizeGroup(json& group, int want) {
  json& all = st["instances"];
  int have = 0;
  for (const auto& i : all)
    if (i["Group"]["Id"] == group["Id"]) ++have;
  for (; have < want; ++have) all.push_back(makeInstance(group));
  for (auto it = all.end(); have > want && it != all.begin();) {
    --it;
    if ((*it)["Group"]["Id"] == group["Id"]) {
      // Addresses bound to the instance are freed before it is erased, since its id is needed to
      // find them.
      for (auto& ip : st["ips"])
        if (ip["Bindings"]["ContainerId"] == (*it)["Id"]) ip["Bindings"]["ContainerId"] = "";
      // erase returns the position after the removed element, and the --it at the top of the loop
      // then steps to the one before it.
      it = all.erase(it);
      --have;
    }
  }
}

// Removes the instances of a group and frees their public addresses, leaving the group record
// itself to the caller.
void Sandbox::Impl::dropInstancesOf(const std::string& groupId) {
  json& all = st["instances"];
  for (auto it = all.begin(); it != all.end();) {
    if ((*it)["Group"]["Id"] == groupId) {
      for (auto& ip : st["ips"])
        if (ip["Bindings"]["ContainerId"] == (*it)["Id"]) ip["Bindings"]["ContainerId"] = "";
      // erase already returns the next element, so the iterator advances separately just when
      // nothing was removed.
      it = all.erase(it);
    } else {
      ++it;
    }
  }
}

// Counted afresh from the lists on each call, so there are no totals to keep in step. Memory and
// CPUs are summed whatever the container's state, so a stopped container still uses quota in
// groupCreate; just the running figure looks at the state.
json Sandbox::Impl::usage() const {
  int containers = 0, running = 0, memory = 0, vcpu = 0;
  for (const char* list : {"instances", "containers"})
    for (const auto& c : st[list]) {
      ++containers;
      if (c["ContainerState"] == "Running") ++running;
      memory += c.value("Memory", 0);
      vcpu += c.value("VCPU", 0);
    }
  return json{{"containers", containers},
              {"floating_ips", static_cast<int>(st["ips"].size())},
              {"memory_MB", memory},
              {"running", running},
              {"vcpu", vcpu}};
}

}  // namespace vcsandbox
