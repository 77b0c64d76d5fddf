// Container groups: listing, inspection and instances.
#include "containers-plugin/group_plugin.hpp"

#include <strings.h>

#include <charconv>
#include <ctime>
#include <limits>

#include <nlohmann/json.hpp>

#include "containers-plugin/common_util.hpp"
#include "containers-plugin/i18n/i18n.hpp"
#include "containers-plugin/kx_plugin.hpp"
#include "containers-plugin/options.hpp"
#include "kestrix-cli-sdk/kestrix/terminal/ui.hpp"

namespace vc {

namespace {

using json = nlohmann::json;

// Members are found by their exact name, else by a name equal but for case;
// a member of the wrong kind is skipped and leaves the zero value.
const json* member(const json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  if (auto it = obj.find(key); it != obj.end()) return &*it;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (strcasecmp(it.key().c_str(), key) == 0) return &it.value();
  }
  return nullptr;
}

void text(const json& obj, const char* key, std::string& out) {
  if (const json* v = member(obj, key); v != nullptr && v->is_string()) out = v->get<std::string>();
}

bool integerValue(const json& v, std::int64_t& out) {
  if (!v.is_number_integer()) return false;
  if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return false;
  out = v.get<std::int64_t>();
  return true;
}

void integer(const json& obj, const char* key, std::int64_t& out) {
  if (const json* v = member(obj, key)) integerValue(*v, out);
}

void texts(const json& obj, const char* key, std::vector<std::string>& out) {
  const json* v = member(obj, key);
  if (v == nullptr || !v->is_array()) return;
  for (const json& e : *v) out.push_back(e.is_string() ? e.get<std::string>() : std::string());
}

void integers(const json& obj, const char* key, std::vector<std::int64_t>& out) {
  const json* v = member(obj, key);
  if (v == nullptr || !v->is_array()) return;
  for (const json& e : *v) {
    std::int64_t n = 0;
    integerValue(e, n);
    out.push_back(n);
  }
}

json parseList(const std::string& body) {
  json parsed = json::parse(body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) return json::array();
  return parsed;
}

// Go's Atoi: optional sign, decimal digits, no blanks; anything else is 0.
std::int64_t number(const std::string& field) {
  const char* first = field.data();
  const char* last = first + field.size();
  if (first != last && *first == '+') {
    ++first;
    if (first != last && (*first == '-' || *first == '+')) return 0;
  }
  std::int64_t n = 0;
  auto [ptr, ec] = std::from_chars(first, last, n);
  if (ec != std::errc() || ptr != last || first == last) return 0;
  return n;
}

std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = text.find(sep, start);
    out.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return out;
    start = at + 1;
  }
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
__int128 daysFromCivil(__int128 y, unsigned m, unsigned d) {
  y -= m <= 2;
  const __int128 era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<__int128>(doe) - 719468;
}

bool localTime(std::int64_t seconds, std::tm& out) {
  if (seconds < std::numeric_limits<std::time_t>::min() || seconds > std::numeric_limits<std::time_t>::max()) {
    return false;
  }
  std::time_t t = static_cast<std::time_t>(seconds);
  return localtime_r(&t, &out) != nullptr;
}

}  // namespace

std::vector<GroupInfo> decodeGroups(const std::string& body) {
  std::vector<GroupInfo> groups;
  for (const json& e : parseList(body)) {
    GroupInfo g;
    text(e, "Creation_time", g.CreationTime);
    text(e, "Id", g.ID);
    text(e, "Name", g.Name);
    integer(e, "Port", g.Port);
    texts(e, "Routes", g.Routes);
    text(e, "Status", g.Status);
    text(e, "Updated_time", g.UpdatedTime);
    groups.push_back(std::move(g));
  }
  return groups;
}

std::vector<InstanceInfo> decodeInstances(const std::string& body) {
  std::vector<InstanceInfo> instances;
  for (const json& e : parseList(body)) {
    InstanceInfo i;
    text(e, "Command", i.Command);
    text(e, "ContainerState", i.Containerstate);
    integer(e, "Created", i.Created);
    if (const json* g = member(e, "Group")) {
      text(*g, "Id", i.Group.ID);
      text(*g, "Name", i.Group.Name);
    }
    text(e, "Id", i.ID);
    text(e, "Image", i.Image);
    text(e, "ImageId", i.Imageid);
    integer(e, "Memory", i.Memory);
    text(e, "Name", i.Name);
    texts(e, "Names", i.Names);
    if (const json* n = member(e, "NetworkSettings")) {
      text(*n, "IpAddress", i.Networksettings.Ipaddress);
      text(*n, "PublicIpAddress", i.Networksettings.Publicipaddress);
    }
    integers(e, "Ports", i.Ports);
    integer(e, "SizeRootFs", i.Sizerootfs);
    integer(e, "SizeRw", i.Sizerw);
    text(e, "Status", i.Status);
    integer(e, "VCPU", i.Vcpu);
    integer(e, "Started", i.Updated);
    instances.push_back(std::move(i));
  }
  return instances;
}

kestrix::Result<std::int64_t> translateTime(const std::string& text) {
  const kestrix::Result<std::int64_t> parseError{0, kestrix::Error("Parse Error")};
  std::size_t t = text.find('T');
  if (t == std::string::npos) return parseError;
  std::string clock = text.substr(t + 1);
  if (clock.empty()) return parseError;
  clock.pop_back();  // the zone letter
  std::vector<std::string> date = split(text.substr(0, t), '-');
  std::vector<std::string> time = split(clock, ':');
  if (date.size() < 3 || time.size() < 3) return parseError;

  static const char* months[] = {"01", "02", "03", "04", "05", "06", "07", "08", "09", "10", "11", "12"};
  unsigned month = 0;
  for (unsigned m = 0; m < 12; ++m) {
    if (date[1] == months[m]) month = m + 1;
  }
  if (month == 0) return parseError;

  // Out-of-range values carry over: day 32 is a day of the next month.
  __int128 days = daysFromCivil(number(date[0]), month, 1) + (static_cast<__int128>(number(date[2])) - 1);
  __int128 seconds = days * 86400 + static_cast<__int128>(number(time[0])) * 3600 +
                     static_cast<__int128>(number(time[1])) * 60 + number(time[2]);
  if (seconds < std::numeric_limits<std::int64_t>::min() || seconds > std::numeric_limits<std::int64_t>::max()) {
    return parseError;
  }
  std::tm check{};
  if (!localTime(static_cast<std::int64_t>(seconds), check)) return parseError;
  return {static_cast<std::int64_t>(seconds), {}};
}

std::string displayTime(std::int64_t secondsSinceEpoch) {
  std::tm local{};
  if (!localTime(secondsSinceEpoch, local)) return std::to_string(secondsSinceEpoch);
  char buf[128];
  std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S %z %Z", &local);
  return std::string(buf, n);
}

namespace {

std::string shownTime(const std::string& serviceText) {
  auto t = translateTime(serviceText);
  return t.err ? serviceText : displayTime(t.value);
}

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

void MultiCmd::GroupList(const std::string& /*token*/, const std::string& space, const Words& words) {
  options::FlagSet flags("plugin_command");
  bool quiet = false;
  flags.BoolVar(&quiet, {"q"}, false, "Short ID");
  flags.Parse(Words(words.begin() + (words.empty() ? 0 : 1), words.end()));

  auto res = callService(*this, space, {"GET", "/containers/groups"});
  std::vector<GroupInfo> groups = decodeGroups(res.body);
  auto& ui = kestrix::terminal::StdUI();
  if (quiet) {
    for (const auto& g : groups) ui.Say(g.ID);
    return;
  }
  auto table = ui.Table({T("Group Id"), T("Name"), T("Status"), T("Created"), T("Updated"), T("Port"), T("Routes")});
  for (const auto& g : groups) {
    table->Add({g.ID, g.Name, g.Status, shownTime(g.CreationTime), shownTime(g.UpdatedTime), std::to_string(g.Port),
                join(g.Routes, ", ", [](const std::string& r) { return r; })});
  }
  table->Print();
}

void MultiCmd::GroupInspect(const std::string& /*token*/, const std::string& space, const Words& words) {
  const std::string name = words.size() > 1 ? words[1] : std::string();
  auto res = callService(*this, space, {"GET", "/containers/groups/" + name});
  kestrix::terminal::StdUI().Say(res.body);
}

void MultiCmd::GroupInstances(const std::string& /*token*/, const std::string& space, const Words& words) {
  const std::string name = words.size() > 1 ? words[1] : std::string();
  auto res = callService(*this, space, {"GET", "/containers/json?group=" + name});
  std::vector<InstanceInfo> instances = decodeInstances(res.body);
  auto table = kestrix::terminal::StdUI().Table({T("Container ID"), T("Name"), T("Group"), T("Image"), T("Created"),
                                                 T("Updated"), T("State"), T("Private IP"), T("Port")});
  for (const auto& i : instances) {
    table->Add({i.ID, i.Name, i.Group.Name, i.Image, displayTime(i.Created), displayTime(i.Updated), i.Containerstate,
                i.Networksettings.Ipaddress,
                join(i.Ports, ",", [](std::int64_t p) { return std::to_string(p); })});
  }
  table->Print();
}

}  // namespace vc
