// Service bodies decoded into records. Every decoder agrees with a small
// model of the lenient rules, computed on a JSON tree: a member is found by
// its exact name, else by the first name in byte order equal but for letter
// case; a value of the wrong kind leaves the zero value; an element of a list
// member that has the wrong kind is a zero element; an integer is a whole
// number within 64 signed bits. The group and instance lists, decoded as the
// body streams past, hold the same records as the model, except that a body
// nested past the streaming reader's bound is an empty list, and a body nested
// past the JSON bound reads as no JSON at all.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "containers-plugin/commands/account/account_plugin.hpp"
#include "containers-plugin/commands/groups/group_plugin.hpp"
#include "containers-plugin/commands/ips/ip_plugin.hpp"
#include "containers-plugin/kit/json_fields.hpp"
#include "containers-plugin/kit/json_list_reader.hpp"
#include "containers-plugin/commands/volumes/volume_plugin.hpp"
#include "fuzz/fuzz_support.hpp"
#include "kestrix-cli-sdk/common/json_bounded/json_bounded.hpp"

namespace {

using Json = nlohmann::json;

// ------------------------------------------------------------------ model

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameButCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

const Json* find(const Json& obj, const std::string& name) {
  if (!obj.is_object()) return nullptr;
  if (auto it = obj.find(name); it != obj.end()) return &*it;
  // Object members iterate in byte order of their names.
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (sameButCase(it.key(), name)) return &*it;
  }
  return nullptr;
}

std::int64_t wholeOrZero(const Json& v) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    return u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? static_cast<std::int64_t>(u) : 0;
  }
  return v.is_number_integer() ? v.get<std::int64_t>() : 0;
}

std::string textOf(const Json& obj, const std::string& name) {
  const Json* v = find(obj, name);
  return v != nullptr && v->is_string() ? v->get<std::string>() : std::string();
}

std::int64_t integerOf(const Json& obj, const std::string& name) {
  const Json* v = find(obj, name);
  return v != nullptr ? wholeOrZero(*v) : 0;
}

double numberOf(const Json& obj, const std::string& name) {
  const Json* v = find(obj, name);
  return v != nullptr && v->is_number() ? v->get<double>() : 0.0;
}

bool booleanOf(const Json& obj, const std::string& name) {
  const Json* v = find(obj, name);
  return v != nullptr && v->is_boolean() && v->get<bool>();
}

std::vector<std::string> textsOf(const Json& obj, const std::string& name) {
  std::vector<std::string> out;
  const Json* v = find(obj, name);
  if (v == nullptr || !v->is_array()) return out;
  for (const Json& e : *v) out.push_back(e.is_string() ? e.get<std::string>() : std::string());
  return out;
}

std::vector<std::int64_t> integersOf(const Json& obj, const std::string& name) {
  std::vector<std::int64_t> out;
  const Json* v = find(obj, name);
  if (v == nullptr || !v->is_array()) return out;
  for (const Json& e : *v) out.push_back(wholeOrZero(e));
  return out;
}

// A member that must be an object for its members to count.
const Json& objectOf(const Json& obj, const std::string& name) {
  static const Json empty = Json::object();
  const Json* v = find(obj, name);
  return v != nullptr && v->is_object() ? *v : empty;
}

// ------------------------------------------------------- records as text

// Every field with its length, so that two records print alike only when they are alike.
struct Shown {
  std::string text;
  Shown& add(const std::string& s) {
    text += std::to_string(s.size()) + ":" + s + ";";
    return *this;
  }
  Shown& add(std::int64_t n) {
    text += std::to_string(n) + ";";
    return *this;
  }
  Shown& add(bool b) { return add(std::string(b ? "true" : "false")); }
  Shown& add(double d) {
    // The bits, so that two values print alike only when they are the same.
    std::uint64_t bits = 0;
    std::memcpy(&bits, &d, sizeof bits);
    return add(static_cast<std::int64_t>(bits));
  }
  template <class T>
  Shown& add(const std::vector<T>& list) {
    text += "[";
    for (const auto& e : list) add(e);
    text += "]";
    return *this;
  }
};

std::string show(const vc::GroupInfo& g) {
  return Shown()
      .add(g.CreationTime)
      .add(g.ID)
      .add(g.Name)
      .add(g.Port)
      .add(g.Routes)
      .add(g.Status)
      .add(g.UpdatedTime)
      .text;
}

std::string show(const vc::InstanceInfo& i) {
  return Shown()
      .add(i.Command)
      .add(i.Containerstate)
      .add(i.Created)
      .add(i.Group.ID)
      .add(i.Group.Name)
      .add(i.ID)
      .add(i.Image)
      .add(i.Imageid)
      .add(i.Memory)
      .add(i.Name)
      .add(i.Names)
      .add(i.Networksettings.Ipaddress)
      .add(i.Networksettings.Publicipaddress)
      .add(i.Ports)
      .add(i.Sizerootfs)
      .add(i.Sizerw)
      .add(i.Status)
      .add(i.Vcpu)
      .add(i.Updated)
      .text;
}

std::string show(const vc::ips::IPListStruct& ip) {
  return Shown().add(ip.Bindings.Containerid).add(ip.Ipaddress).text;
}

std::string show(const vc::volumes::VolumeInfo& v) {
  return Shown().add(v.Hostpath).add(v.Spaceguid).add(v.Volname).add(v.Fsid).add(v.Vis).text;
}

std::string show(const vc::volumes::FileSystemInfo& f) {
  return Shown()
      .add(f.Capacity)
      .add(f.CreatedDate)
      .add(f.Fsname)
      .add(f.Hostpath)
      .add(f.Iops)
      .add(f.Orderid)
      .add(f.Spaceguid)
      .add(f.State)
      .add(f.UpdatedDate)
      .text;
}

template <class R>
std::vector<std::string> showAll(const std::vector<R>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(show(r));
  return out;
}

// ------------------------------------------------- records by the model

// The elements of a list body; nothing for any other body.
const Json& elements(const Json& tree) {
  static const Json none = Json::array();
  return tree.is_array() ? tree : none;
}

// The body as an object; an empty one for any other body.
const Json& asObject(const Json& tree) {
  static const Json empty = Json::object();
  return tree.is_object() ? tree : empty;
}

std::vector<std::string> modelGroups(const Json& tree) {
  std::vector<std::string> out;
  for (const Json& e : elements(tree)) {
    out.push_back(Shown()
                      .add(textOf(e, "Creation_time"))
                      .add(textOf(e, "Id"))
                      .add(textOf(e, "Name"))
                      .add(integerOf(e, "Port"))
                      .add(textsOf(e, "Routes"))
                      .add(textOf(e, "Status"))
                      .add(textOf(e, "Updated_time"))
                      .text);
  }
  return out;
}

std::vector<std::string> modelInstances(const Json& tree) {
  std::vector<std::string> out;
  for (const Json& e : elements(tree)) {
    const Json& group = objectOf(e, "Group");
    const Json& network = objectOf(e, "NetworkSettings");
    out.push_back(Shown()
                      .add(textOf(e, "Command"))
                      .add(textOf(e, "ContainerState"))
                      .add(integerOf(e, "Created"))
                      .add(textOf(group, "Id"))
                      .add(textOf(group, "Name"))
                      .add(textOf(e, "Id"))
                      .add(textOf(e, "Image"))
                      .add(textOf(e, "ImageId"))
                      .add(integerOf(e, "Memory"))
                      .add(textOf(e, "Name"))
                      .add(textsOf(e, "Names"))
                      .add(textOf(network, "IpAddress"))
                      .add(textOf(network, "PublicIpAddress"))
                      .add(integersOf(e, "Ports"))
                      .add(integerOf(e, "SizeRootFs"))
                      .add(integerOf(e, "SizeRw"))
                      .add(textOf(e, "Status"))
                      .add(integerOf(e, "VCPU"))
                      .add(integerOf(e, "Started"))
                      .text);
  }
  return out;
}

std::vector<std::string> modelIPs(const Json& tree) {
  std::vector<std::string> out;
  for (const Json& e : elements(tree)) {
    out.push_back(Shown().add(textOf(objectOf(e, "Bindings"), "ContainerId")).add(textOf(e, "IpAddress")).text);
  }
  return out;
}

std::vector<std::string> modelVolumes(const Json& tree) {
  std::vector<std::string> out;
  for (const Json& e : elements(tree)) {
    out.push_back(Shown()
                      .add(textOf(e, "hostPath"))
                      .add(textOf(e, "spaceGuid"))
                      .add(textOf(e, "volName"))
                      .add(textOf(e, "fsId"))
                      .add(textsOf(e, "otherSpaceVisibility"))
                      .text);
  }
  return out;
}

std::vector<std::string> modelFileSystems(const Json& tree) {
  std::vector<std::string> out;
  for (const Json& e : elements(tree)) {
    out.push_back(Shown()
                      .add(integerOf(e, "capacity"))
                      .add(textOf(e, "created_date"))
                      .add(textOf(e, "fsName"))
                      .add(textOf(e, "hostPath"))
                      .add(numberOf(e, "iops"))
                      .add(integerOf(e, "orderId"))
                      .add(textOf(e, "spaceGuid"))
                      .add(textOf(e, "state"))
                      .add(textOf(e, "updated_date"))
                      .text);
  }
  return out;
}

// Levels of arrays and objects, the outermost counted.
std::size_t depth(const Json& v) {
  if (!v.is_structured()) return 0;
  std::size_t deepest = 0;
  for (const Json& e : v) deepest = std::max(deepest, depth(e));
  return deepest + 1;
}

void expectSame(const char* what, const std::vector<std::string>& got, const std::vector<std::string>& want) {
  if (got == want) return;
  std::fprintf(stderr, "%s: decoded %zu records, the model gives %zu\n", what, got.size(), want.size());
  for (std::size_t i = 0; i < std::max(got.size(), want.size()); ++i) {
    std::fprintf(stderr, "#%zu decoded: %s\n#%zu model:   %s\n", i, i < got.size() ? got[i].c_str() : "-", i,
                 i < want.size() ? want[i].c_str() : "-");
  }
  FUZZ_CHECK(got == want);
}

// Lists decoded as the body streams past: a body too deep for the reader is refused whole.
void expectStreamed(const char* what, const std::vector<std::string>& got, const std::vector<std::string>& want,
                    bool deep) {
  if (deep && got.empty()) return;
  expectSame(what, got, want);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  Json tree = Json::parse(body, nullptr, false);
  // Past the nesting bound a body reads as no JSON at all, in every decoder.
  if (!tree.is_discarded() && depth(tree) > kestrix::json_bounded::kMaxDepth) tree = Json(Json::value_t::discarded);
  const bool deep = !tree.is_discarded() && depth(tree) + 1 >= vc::jsonlist::kMaxDepth;

  expectStreamed("groups", showAll(vc::decodeGroups(body)), modelGroups(tree), deep);
  expectStreamed("instances", showAll(vc::decodeInstances(body)), modelInstances(tree), deep);
  expectSame("ips", showAll(vc::ips::decodeIPs(body)), modelIPs(tree));
  expectSame("volumes", showAll(vc::volumes::decodeVolumes(body)), modelVolumes(tree));
  expectSame("file systems", showAll(vc::volumes::decodeFileSystems(body)), modelFileSystems(tree));

  // Object bodies.
  const Json& obj = asObject(tree);
  const auto usage = vc::account::decodeUsage(body);
  const Json& limits = objectOf(obj, "Limits");
  const Json& used = objectOf(obj, "Usage");
  FUZZ_CHECK(usage.Environment == textOf(obj, "Environment"));
  FUZZ_CHECK(usage.limits.containers == integerOf(limits, "containers"));
  FUZZ_CHECK(usage.limits.floating_ips == integerOf(limits, "floating_ips"));
  FUZZ_CHECK(usage.limits.memory_MB == integerOf(limits, "memory_MB"));
  FUZZ_CHECK(usage.limits.vcpu == integerOf(limits, "vcpu"));
  FUZZ_CHECK(usage.usage.containers == integerOf(used, "containers"));
  FUZZ_CHECK(usage.usage.floating_ips == integerOf(used, "floating_ips"));
  FUZZ_CHECK(usage.usage.memory_MB == integerOf(used, "memory_MB"));
  FUZZ_CHECK(usage.usage.running == integerOf(used, "running"));
  FUZZ_CHECK(usage.usage.vcpu == integerOf(used, "vcpu"));

  const auto status = vc::account::decodeStatus(body);
  FUZZ_CHECK(status.NameOrID == textOf(obj, "NameOrId"));
  FUZZ_CHECK(status.Transient == booleanOf(obj, "Transient"));
  FUZZ_CHECK(status.Status == textOf(obj, "Status"));

  // A warning that is no text is shown as the JSON it was.
  const auto created = vc::decodeCreateInfo(body);
  FUZZ_CHECK(created.ID == textOf(obj, "Id"));
  std::vector<std::string> warnings;
  if (const Json* w = find(obj, "Warnings"); w != nullptr && w->is_array()) {
    for (const Json& e : *w) warnings.push_back(e.is_string() ? e.get<std::string>() : e.dump());
  }
  FUZZ_CHECK(created.Warnings == warnings);

  FUZZ_CHECK(vc::fields::parseObject(body) == obj);
  FUZZ_CHECK(vc::fields::parseList(body) == elements(tree));
  return 0;
}
