// Container groups: listing, inspection and instances (creation and
// changes are in group_change.cpp, routes in route_plugin.cpp).
#include "containers-plugin/group_plugin.hpp"

#include <charconv>
#include <cstdio>
#include <ctime>
#include <limits>

#include "containers-plugin/common_util.hpp"
#include "containers-plugin/i18n/i18n.hpp"
#include "containers-plugin/json_fields.hpp"
#include "containers-plugin/options.hpp"
#include "kestrix-cli-sdk/kestrix/terminal/ui.hpp"

namespace vc {

namespace {

using fields::Json;

// A date or clock field: an optional sign and decimal digits, nothing else;
// any other text counts as 0.
std::int64_t number(const std::string& field) {
  const char* first = field.data();
  const char* last = first + field.size();
  // from_chars takes a minus but no plus, so the plus is skipped by hand. A second sign is
  // refused, or "+-5" would read as -5.
  if (first != last && *first == '+') {
    ++first;
    if (first != last && (*first == '-' || *first == '+')) return 0;
  }
  std::int64_t n = 0;
  auto [ptr, ec] = std::from_chars(first, last, n);
  // ptr != last turns away trailing text such as "12x"; a value beyond 64 bits sets ec and counts
  // as 0 as well.
  if (ec != std::errc() || ptr != last || first == last) return 0;
  return n;
}

// Empty fields are kept: "a--b" gives "a", "" and "b", and an empty text gives one empty field, so
// the result is never empty.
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
  // Years are counted from March, which puts the leap day last; January and February belong to the
  // year before.
  y -= m <= 2;
  // An era is 400 years, or 146097 days. Division truncates towards zero, so negative years are
  // shifted first: -1 becomes -400 / 400 = -1, where -1 / 400 would give 0.
  const __int128 era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the year counted from March 1 as 0. October 1 has month index 7: (153 * 7 + 2) / 5 =
  // 214, the days of March to September.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the number of days from 0000-03-01, where era 0 starts, to 1970-01-01.
  return era * 146097 + static_cast<__int128>(doe) - 719468;
}

// False when time_t cannot hold the seconds or localtime_r cannot express them, as with a year too
// large for tm_year.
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
  for (const Json& e : fields::parseList(body)) {
    GroupInfo g;
    fields::text(e, "Creation_time", g.CreationTime);
    fields::text(e, "Id", g.ID);
    fields::text(e, "Name", g.Name);
    fields::integer(e, "Port", g.Port);
    fields::texts(e, "Routes", g.Routes);
    fields::text(e, "Status", g.Status);
    fields::text(e, "Updated_time", g.UpdatedTime);
    groups.push_back(std::move(g));
  }
  return groups;
}

std::vector<InstanceInfo> decodeInstances(const std::string& body) {
  std::vector<InstanceInfo> instances;
  for (const Json& e : fields::parseList(body)) {
    InstanceInfo i;
    fields::text(e, "Command", i.Command);
    fields::text(e, "ContainerState", i.Containerstate);
    fields::integer(e, "Created", i.Created);
    // Without a "Group" member the group's id and name stay empty; the network settings below work
    // the same way.
    if (const Json* g = fields::member(e, "Group")) {
      fields::text(*g, "Id", i.Group.ID);
      fields::text(*g, "Name", i.Group.Name);
    }
    fields::text(e, "Id", i.ID);
    fields::text(e, "Image", i.Image);
    fields::text(e, "ImageId", i.Imageid);
    fields::integer(e, "Memory", i.Memory);
    fields::text(e, "Name", i.Name);
    fields::texts(e, "Names", i.Names);
    if (const Json* n = fields::member(e, "NetworkSettings")) {
      fields::text(*n, "IpAddress", i.Networksettings.Ipaddress);
      fields::text(*n, "PublicIpAddress", i.Networksettings.Publicipaddress);
    }
    fields::integers(e, "Ports", i.Ports);
    fields::integer(e, "SizeRootFs", i.Sizerootfs);
    fields::integer(e, "SizeRw", i.Sizerw);
    fields::text(e, "Status", i.Status);
    fields::integer(e, "VCPU", i.Vcpu);
    // The service's "Started" value lands in Updated, and Instances prints it in the Updated
    // column.
    fields::integer(e, "Started", i.Updated);
    instances.push_back(std::move(i));
  }
  return instances;
}

// Cuts the text at the "T" and each half at its separators, then counts seconds:
// "2016-10-25T14:03:12Z" is day 17099, and 17099 * 86400 + 50592 gives 1477404192.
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

  // The month must match one of these texts exactly, so "1" and "13" are parse errors, while day
  // and clock values may run over.
  static const char* months[] = {"01", "02", "03", "04", "05", "06", "07", "08", "09", "10", "11", "12"};
  unsigned month = 0;
  for (unsigned m = 0; m < 12; ++m) {
    if (date[1] == months[m]) month = m + 1;
  }
  if (month == 0) return parseError;

  // Out-of-range values carry over: day 32 is a day of the next month.
  __int128 days = daysFromCivil(number(date[0]), month, 1) + (static_cast<__int128>(number(date[2])) - 1);
  // The fields can be as large as 64 bits allow, so the products need 128 bits; the range check
  // has to come before the narrowing cast.
  __int128 seconds = days * 86400 + static_cast<__int128>(number(time[0])) * 3600 +
                     static_cast<__int128>(number(time[1])) * 60 + number(time[2]);
  if (seconds < std::numeric_limits<std::int64_t>::min() || seconds > std::numeric_limits<std::int64_t>::max()) {
    return parseError;
  }
  // Only the success of the conversion matters here. A time that displayTime could not show as a
  // date is refused, so shownTime falls back to the service's own text.
  std::tm check{};
  if (!localTime(static_cast<std::int64_t>(seconds), check)) return parseError;
  return {static_cast<std::int64_t>(seconds), {}};
}

std::string displayTime(std::int64_t secondsSinceEpoch) {
  std::tm local{};
  if (!localTime(secondsSinceEpoch, local)) return std::to_string(secondsSinceEpoch);
  // The year always has at least four digits: year 0 is "0000", not "0".
  char year[32];
  // tm_year counts from 1900; widening it before the addition keeps the largest years from
  // overflowing an int.
  int y = std::snprintf(year, sizeof year, "%04lld", static_cast<long long>(local.tm_year) + 1900);
  char rest[128];
  std::size_t n = std::strftime(rest, sizeof rest, "-%m-%d %H:%M:%S %z %Z", &local);
  return std::string(year, static_cast<std::size_t>(y)) + std::string(rest, n);
}

namespace {

std::string shownTime(const std::string& serviceText) {
  auto t = translateTime(serviceText);
  // An unreadable time is shown as received rather than dropped from the table.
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

namespace groups {

void List(const CommandEnv& env, const Words& words) {
  options::FlagSet flags("plugin_command");
  bool quiet = false;
  flags.BoolVar(&quiet, {"q"}, false, "Short ID");
  // The first word is the command itself and is not a flag. With no words, begin() + 1 would step
  // past the end.
  flags.Parse(Words(words.begin() + (words.empty() ? 0 : 1), words.end()));

  auto res = callService(env, {Method::Get, "/containers/groups"});
  std::vector<GroupInfo> groups = decodeGroups(res.body);
  auto& ui = *env.ui;
  if (quiet) {
    // Quiet output is one id a line with no heading, and it returns before a table is made.
    for (const auto& g : groups) ui.Say(env.shown(g.ID));
    return;
  }
  auto table = ui.Table({T("Group Id"), T("Name"), T("Status"), T("Created"), T("Updated"), T("Port"), T("Routes")});
  for (const auto& g : groups) {
    table->Add({env.shown(g.ID), env.shown(g.Name), env.shown(g.Status), env.shown(shownTime(g.CreationTime)),
                env.shown(shownTime(g.UpdatedTime)), std::to_string(g.Port),
                env.shown(join(g.Routes, ", ", [](const std::string& r) { return r; }))});
  }
  table->Print();
}

void Inspect(const CommandEnv& env, const Words& words) {
  // words[0] is the subcommand; a missing group name is taken as empty.
  const std::string name = words.size() > 1 ? words[1] : std::string();
  auto res = callService(env, {Method::Get, "/containers/groups/" + pathSegment(name)});
  // The body is printed without decoding, so members that GroupInfo does not hold appear too.
  env.ui->Say(env.shown(res.body));
}

void Instances(const CommandEnv& env, const Words& words) {
  const std::string name = words.size() > 1 ? words[1] : std::string();
  // The name travels as a query value here, not as a path segment as in Inspect, hence the other
  // encoder.
  auto res = callService(env, {Method::Get, "/containers/json?group=" + queryValue(name)});
  std::vector<InstanceInfo> instances = decodeInstances(res.body);
  auto table = env.ui->Table({T("Container ID"), T("Name"), T("Group"), T("Image"), T("Created"), T("Updated"),
                              T("State"), T("Private IP"), T("Port")});
  for (const auto& i : instances) {
    // Instance times arrive as seconds, so they go straight to displayTime; the group times are
    // texts and need shownTime.
    table->Add({env.shown(i.ID), env.shown(i.Name), env.shown(i.Group.Name), env.shown(i.Image),
                displayTime(i.Created), displayTime(i.Updated), env.shown(i.Containerstate),
                env.shown(i.Networksettings.Ipaddress),
                join(i.Ports, ",", [](std::int64_t p) { return std::to_string(p); })});
  }
  table->Print();
}

}  // namespace groups

}  // namespace vc
