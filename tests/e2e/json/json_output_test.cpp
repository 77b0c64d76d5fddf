// --json through the built plugin: each listing and the info report as one
// JSON document that the library's parser accepts, with the values the
// table form shows for the same data.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/groups/groups_common.hpp"
#include "e2e/support/harness.hpp"
#include "e2e/support/sandbox_home.hpp"
#include "sandbox/sandbox.hpp"

namespace {

using nlohmann::json;
using Rows = std::vector<std::map<std::string, std::string>>;

std::string trimRight(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// A table as the plugin prints it: each column starts where its header
// cell starts (header cells are apart by three blanks or more).
Rows tableRows(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const auto end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    at = end == std::string::npos ? text.size() : end + 1;
  }
  Rows rows;
  if (lines.empty()) return rows;
  const std::string& header = lines[0];
  std::vector<std::size_t> starts;
  std::vector<std::string> names;
  for (std::size_t at = 0; at < header.size();) {
    const auto gap = header.find("   ", at);
    starts.push_back(at);
    names.push_back(header.substr(at, gap - at));
    if (gap == std::string::npos) break;
    at = header.find_first_not_of(' ', gap);
    if (at == std::string::npos) break;
  }
  for (std::size_t l = 1; l < lines.size(); ++l) {
    if (lines[l].empty()) continue;
    std::map<std::string, std::string> row;
    for (std::size_t c = 0; c < starts.size(); ++c) {
      const std::size_t from = starts[c];
      const std::size_t to = c + 1 < starts.size() ? starts[c + 1] : std::string::npos;
      row[names[c]] =
          from < lines[l].size() ? trimRight(lines[l].substr(from, to == std::string::npos ? to : to - from)) : "";
    }
    rows.push_back(row);
  }
  return rows;
}

// The table's form of a service time, with TZ=UTC: ISO text turns into the
// displayed form, anything else is shown as it came.
std::string displayed(const std::string& iso) {
  if (iso.size() == 20 && iso[10] == 'T' && iso[19] == 'Z')
    return iso.substr(0, 10) + " " + iso.substr(11, 8) + " +0000 UTC";
  return iso;
}

std::string joined(const json& list, const std::string& sep) {
  std::string out;
  for (const auto& e : list) {
    if (!out.empty()) out += sep;
    out += e.is_string() ? e.get<std::string>() : e.dump();
  }
  return out;
}

class Json : public ::testing::Test {
 protected:
  void SetUp() override { sb = e2e::startSandbox(home, /*devMode=*/true); }
  e2e::RunResult run(const std::vector<std::string>& args, std::map<std::string, std::string> env = {}) {
    env["VC_DEV"] = "true";
    return home.run(args, env);
  }
  // The document, read by the library's parser; a failed test when it is
  // not exactly one JSON text with one line feed after it.
  json document(const e2e::RunResult& r) {
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
    // One document, then one line feed.
    EXPECT_TRUE(r.out.size() >= 3 &&
                (r.out.compare(r.out.size() - 2, 2, "]\n") == 0 || r.out.compare(r.out.size() - 2, 2, "}\n") == 0))
        << r.out;
    try {
      return json::parse(r.out);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what() << "\n" << r.out;
      return nullptr;
    }
  }

  e2e::TempHome home;
  std::unique_ptr<vcsandbox::Sandbox> sb;
};

TEST_F(Json, GroupsHoldTheTablesValues) {
  groupstest::seedGroups(*sb);
  const json groups = document(run({"groups", "--json"}));
  auto table = run({"groups"});
  ASSERT_EQ(table.status, 0);
  const Rows rows = tableRows(table.out);
  ASSERT_TRUE(groups.is_array());
  ASSERT_EQ(groups.size(), 2u);
  ASSERT_EQ(rows.size(), 2u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const json& g = groups[i];
    EXPECT_EQ(g["id"], rows[i].at("Group Id"));
    EXPECT_EQ(g["name"], rows[i].at("Name"));
    EXPECT_EQ(g["status"], rows[i].at("Status"));
    EXPECT_EQ(displayed(g["created"]), rows[i].at("Created"));
    EXPECT_EQ(displayed(g["updated"]), rows[i].at("Updated"));
    ASSERT_TRUE(g["port"].is_number_integer());
    EXPECT_EQ(std::to_string(g["port"].get<long>()), rows[i].at("Port"));
    EXPECT_EQ(joined(g["routes"], ", "), rows[i].at("Routes"));
  }
  // The service's own texts, not the displayed forms.
  EXPECT_EQ(groups[0]["created"], "2016-10-25T14:03:12Z");
  EXPECT_EQ(groups[0]["updated"], "2016-10-25 14:03");
  EXPECT_EQ(groups[1]["routes"], json::array());
  // -q lists the same IDs.
  EXPECT_EQ(run({"groups", "-q"}).out,
            groups[0]["id"].get<std::string>() + "\n" + groups[1]["id"].get<std::string>() + "\n");
}

TEST_F(Json, InstancesInEitherWordOrder) {
  sb->addOverride({.method = "GET", .path = "/v3/containers/json", .status = 200, .body = groupstest::kInstancesBody});
  const auto before = run({"group-instances", "--json", "web"});
  const auto after = run({"group-instances", "web", "--json"});
  const auto spaced = run({"group", "instances", "web", "--json"});
  const json instances = document(after);
  EXPECT_EQ(before.out, after.out);
  EXPECT_EQ(spaced.out, after.out);
  for (const auto& q : sb->requests("GET", "/v3/containers/json")) EXPECT_EQ(q.target, "/v3/containers/json?group=web");

  auto table = run({"group-instances", "web"});
  ASSERT_EQ(table.status, 0);
  EXPECT_EQ(table.out, groupstest::kInstancesTable);
  const Rows rows = tableRows(table.out);
  ASSERT_EQ(instances.size(), 2u);
  ASSERT_EQ(rows.size(), 2u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const json& r = instances[i];
    EXPECT_EQ(r["id"], rows[i].at("Container ID"));
    EXPECT_EQ(r["name"], rows[i].at("Name"));
    EXPECT_EQ(r["groupName"], rows[i].at("Group"));
    EXPECT_EQ(r["image"], rows[i].at("Image"));
    EXPECT_EQ(displayed(r["created"]), rows[i].at("Created"));
    EXPECT_EQ(displayed(r["started"]), rows[i].at("Updated"));
    EXPECT_EQ(r["state"], rows[i].at("State"));
    EXPECT_EQ(r["privateIp"], rows[i].at("Private IP"));
    EXPECT_EQ(joined(r["ports"], ","), rows[i].at("Port"));
  }
  EXPECT_EQ(instances[0]["groupId"], "g-1");
  EXPECT_EQ(instances[0]["ports"], json({80, 443}));
  // Left out by the service: an empty text, never a missing member.
  EXPECT_EQ(instances[1]["publicIp"], "");
}

TEST_F(Json, AWordAfterTheNameIsStillIgnoredAndNotCounted) {
  // The word count: group-instances needs a name once --json is out. The
  // usage failure goes where every message of a --json command goes.
  auto r = run({"group-instances", "--json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("   kestrix vc group-instances GROUP_NAME\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err, run({"group-instances"}).out);
  EXPECT_TRUE(sb->requests().empty());
}

TEST_F(Json, IpsHoldTheTablesValues) {
  sb->addIp("198.51.100.7", "c-1");
  sb->addIp("198.51.100.8");
  const json ips = document(run({"ips", "--json"}));
  auto table = run({"ips"});
  ASSERT_EQ(table.status, 0);
  // The table follows the listing line, the count line and an empty line.
  const auto at = table.out.find("IP Address");
  ASSERT_NE(at, std::string::npos) << table.out;
  const Rows rows = tableRows(table.out.substr(at));
  ASSERT_EQ(ips.size(), 2u);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_NE(table.out.find("Number of allocated public IP addresses: 2"), std::string::npos);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(ips[i]["address"], rows[i].at("IP Address"));
    EXPECT_EQ(ips[i]["containerId"], rows[i].at("Container ID"));
  }
  EXPECT_EQ(ips[1]["containerId"], "");
}

TEST_F(Json, VolumesHoldTheTablesValues) {
  sb->addFileSystem("fs1");
  sb->addVolume("data", "fs1", "", {"s1", "s2"});
  sb->addVolume("logs", "fs1");
  const json volumes = document(run({"volumes", "--json"}));
  auto table = run({"volumes", "--table"});
  ASSERT_EQ(table.status, 0);
  const Rows rows = tableRows(table.out);
  ASSERT_EQ(volumes.size(), 2u);
  ASSERT_EQ(rows.size(), 2u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(volumes[i]["name"], rows[i].at("Name"));
    EXPECT_EQ(volumes[i]["spaceGuid"], rows[i].at("Space ID"));
    EXPECT_EQ(volumes[i]["fsId"], rows[i].at("File System ID"));
    EXPECT_EQ(volumes[i]["hostPath"], rows[i].at("Host Path"));
    EXPECT_EQ(joined(volumes[i]["otherSpaces"], ","), rows[i].at("Other Space Visibility"));
  }
  EXPECT_EQ(volumes[0]["otherSpaces"], json({"s1", "s2"}));
  EXPECT_EQ(volumes[1]["otherSpaces"], json::array());
}

TEST_F(Json, FileSystemsInEitherWordOrderHoldTheTablesValues) {
  sb->addFileSystem("fs1", 20, 0.25);
  sb->addFileSystem("fs2", 40, 4, "PROVISIONING");
  const auto out = run({"volume-fs", "--json"});
  EXPECT_EQ(run({"volume", "--json", "fs"}).status, 1);  // the sub-command word comes first
  EXPECT_EQ(run({"volume", "fs", "--json"}).out, out.out);
  const json fs = document(out);
  auto table = run({"volume-fs"});
  ASSERT_EQ(table.status, 0);
  const Rows rows = tableRows(table.out);
  ASSERT_EQ(fs.size(), 2u);
  ASSERT_EQ(rows.size(), 2u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(fs[i]["name"], rows[i].at("Name"));
    ASSERT_TRUE(fs[i]["size"].is_number_integer());
    EXPECT_EQ(std::to_string(fs[i]["size"].get<long>()), rows[i].at("Size"));
    char iops[32];
    std::snprintf(iops, sizeof iops, "%.2f", fs[i]["iops"].get<double>());
    EXPECT_EQ(iops, rows[i].at("IOPS/GB"));
    EXPECT_EQ(fs[i]["created"], rows[i].at("Created"));
    EXPECT_EQ(fs[i]["state"], rows[i].at("State"));
  }
  EXPECT_EQ(fs[0]["iops"], 0.25);
  EXPECT_EQ(fs[1]["iops"], 4.0);
}

TEST_F(Json, FlavorsDecodedIntoRecordsOfTheBodyTheTableShows) {
  const json flavors = document(run({"volume-fs-flavors", "--json"}));
  auto table = run({"volume-fs-flavors"});
  ASSERT_EQ(table.status, 0);
  // The table form is the body between an empty line and a line end.
  ASSERT_GE(table.out.size(), 3u);
  const json body = json::parse(table.out.substr(1, table.out.size() - 3));
  ASSERT_EQ(flavors.size(), body["sizes"].size());
  for (std::size_t i = 0; i < flavors.size(); ++i) {
    EXPECT_EQ(flavors[i]["size"], body["sizes"][i]);
    EXPECT_EQ(flavors[i]["unit"], body["unit"]);
    ASSERT_EQ(flavors[i]["iops"].size(), body["iops"].size());
    for (std::size_t k = 0; k < body["iops"].size(); ++k)
      EXPECT_EQ(flavors[i]["iops"][k].get<double>(), std::stod(body["iops"][k].get<std::string>()));
  }
  EXPECT_EQ(flavors[0], json({{"size", 20}, {"unit", "GB"}, {"iops", {0.25, 2.0, 4.0}}}));
}

TEST_F(Json, InfoHoldsTheReportsValues) {
  sb->setLimits({{"containers", -1}, {"vcpu", 8}});
  sb->setEnvironment("staging");
  sb->setMessages(json::array({{{"message", "maintenance"}, {"created_date", "2026-12-01T08:00:00Z"}}}));
  sb->addIp("198.51.100.7", "c-1");
  sb->addIp("198.51.100.8");
  const auto out = run({"info", "--json"});
  const json info = document(out);
  ASSERT_TRUE(info.is_object()) << out.out;
  auto table = run({"info"});
  ASSERT_EQ(table.status, 0) << table.out;
  std::map<std::string, std::string> rows;
  std::vector<std::string> after;
  std::size_t at = table.out.find('\n') + 1;  // past the header
  bool inTable = true;
  while (at < table.out.size()) {
    const auto end = table.out.find('\n', at);
    const std::string line = table.out.substr(at, end - at);
    at = end + 1;
    const auto gap = line.find("   ");
    if (inTable && gap != std::string::npos) {
      rows[line.substr(0, gap)] = trimRight(line.substr(
          line.find_first_not_of(' ', gap) == std::string::npos ? line.size() : line.find_first_not_of(' ', gap)));
    } else {
      inTable = false;
      after.push_back(line);
    }
  }
  auto number = [](const json& v) {
    return v.get<long>() < 0 ? std::string("Unlimited") : std::to_string(v.get<long>());
  };
  EXPECT_EQ(info["debugMode"], rows.at("Debug mode"));
  EXPECT_EQ(info["serviceUrl"], rows.at("VXS host/url"));
  EXPECT_EQ(info["registryHost"], rows.at("Registry host"));
  EXPECT_EQ(info["apiEndpoint"], rows.at("Kestrix api host/url"));
  EXPECT_EQ(info["orgName"].get<std::string>() + "(" + info["orgGuid"].get<std::string>() + ")",
            rows.at("Kestrix Org"));
  EXPECT_EQ(info["spaceName"].get<std::string>() + "(" + info["spaceGuid"].get<std::string>() + ")",
            rows.at("Kestrix Space"));
  EXPECT_EQ(info["pluginVersion"], rows.at("VXS CLI Version"));
  const json& v = info["serviceVersion"];
  EXPECT_EQ(trimRight(v["version"].get<std::string>() + " " + v["buildId"].get<std::string>() + " " +
                      v["buildTime"].get<std::string>()),
            rows.at("VXS API Version"));
  EXPECT_EQ(info["namespace"], rows.at("Namespace"));
  EXPECT_EQ(info["environment"], "staging");
  EXPECT_EQ(info["environment"], rows.at("Environment name"));
  EXPECT_EQ(number(info["limits"]["containers"]), rows.at("Containers limit"));
  EXPECT_EQ(rows.at("Containers limit"), "Unlimited");
  EXPECT_EQ(number(info["usage"]["containers"]), rows.at("Containers usage"));
  EXPECT_EQ(number(info["usage"]["running"]), rows.at("Containers running"));
  EXPECT_EQ(number(info["limits"]["vcpu"]), rows.at("CPU limit (cores)"));
  EXPECT_EQ(number(info["usage"]["vcpu"]), rows.at("CPU usage (cores)"));
  EXPECT_EQ(number(info["limits"]["memoryMb"]), rows.at("Memory limit(MB)"));
  EXPECT_EQ(number(info["usage"]["memoryMb"]), rows.at("Memory usage(MB)"));
  EXPECT_EQ(number(info["limits"]["floatingIps"]), rows.at("Floating IPs limit"));
  EXPECT_EQ(number(info["usage"]["floatingIps"]), rows.at("Floating IPs allocated"));
  EXPECT_EQ(info["publicIpsBound"], 1);
  EXPECT_EQ(std::to_string(info["publicIpsBound"].get<long>()), rows.at("Public IPs bound"));
  ASSERT_EQ(info["messages"].size(), 1u);
  EXPECT_EQ(info["messages"][0], json({{"message", "maintenance"}, {"created", "2026-12-01T08:00:00Z"}}));
  ASSERT_EQ(after.size(), 4u) << table.out;
  EXPECT_EQ(after[3], "maintenance || Creation Time: 2026-12-01T08:00:00Z");
  EXPECT_EQ(info["time"].get<std::string>().size(), 20u);
}

// With -q or -table, --json is an option error wherever either stands, and
// also in its one-dash form: nothing is sent.
TEST_F(Json, WithQuietOrTableIsAnOptionError) {
  const std::vector<std::vector<std::string>> cases = {
      {"groups", "--json", "-q"},     {"groups", "-q", "--json"}, {"groups", "-json", "-q"},
      {"ips", "-q", "--json"},        {"ips", "--json", "-q"},    {"volumes", "--table", "--json"},
      {"volumes", "-json", "-table"},
  };
  for (const auto& args : cases) {
    auto r = run(args);
    EXPECT_EQ(r.status, 2) << args[1] << args[2];
    EXPECT_EQ(r.out, "") << args[1] << args[2];
    EXPECT_NE(r.err.find("cannot be used with --json\nUsage of plugin_command:\n"), std::string::npos) << r.err;
    // The listing is the command's own: --json is none of its options.
    const auto listing = r.err.find("Usage of plugin_command:\n");
    ASSERT_NE(listing, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("json", listing), std::string::npos) << r.err;
  }
  EXPECT_TRUE(sb->requests().empty());
}

// The dispatcher takes every form of --json off the words before the
// command's options are read; a false value keeps the table.
TEST_F(Json, EveryFormOfTheOptionAndOnlyThose) {
  groupstest::seedGroups(*sb);
  const auto table = run({"groups"});
  ASSERT_EQ(table.status, 0) << table.out << table.err;
  const json whole = document(run({"groups", "--json"}));
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"groups", "-json"}, {"groups", "--json=true"}, {"groups", "-json=1"}, {"groups", "--json=false", "--json"}})
    EXPECT_EQ(document(run(args)), whole) << args[1];
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"groups", "--json=false"}, {"groups", "-json=F"}}) {
    auto r = run(args);
    EXPECT_EQ(r.status, 0) << args[1] << r.err;
    EXPECT_EQ(r.out, table.out) << args[1];
  }
  // A value that is no boolean is left to the command, which knows no such option.
  auto r = run({"groups", "--json=maybe"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "flag provided but not defined: -json\nUsage of plugin_command:\n  -q\n    \tShort ID\n");
}

// Text with the time of each trace line masked.
std::string unstamped(const std::string& text) {
  return std::regex_replace(text, std::regex(groupstest::kStamp), "<time> ");
}

// A failing service or none: the table form's message and status, on
// standard error, and nothing at all on standard output, so that a reader
// of the document gets no input rather than text that is no JSON.
TEST_F(Json, FailuresGoToStandardErrorAndLeaveTheOutputEmpty) {
  struct Case {
    std::vector<std::string> args;
    std::string path;
  };
  const Case cases[] = {
      {{"groups"}, "/v3/containers/groups"},    {{"group-instances", "web"}, "/v3/containers/json"},
      {{"ips"}, "/v3/containers/floating-ips"}, {{"volumes"}, "/v3/volumes/json"},
      {{"volume-fs"}, "/v3/volumes/fs/json"},   {{"volume-fs-flavors"}, "/v3/volumes/fs/flavors/json"},
      {{"info"}, "/v3/containers/usage"},       {{"info"}, "/v3/containers/messages"},
  };
  const std::pair<int, std::string> answers[] = {{500, R"({"code":"500","message":"down"})"},
                                                 {401, R"({"code":"401","message":"expired"})"}};
  for (const auto& [status, body] : answers) {
    for (const auto& c : cases) {
      sb->clearOverrides();
      sb->addOverride({.method = "GET", .path = c.path, .status = status, .body = body});
      auto table = run(c.args);
      auto withJson = c.args;
      withJson.push_back("--json");
      auto r = run(withJson);
      EXPECT_EQ(table.status, 1) << c.path;
      EXPECT_EQ(r.status, 1) << c.path;
      EXPECT_EQ(r.out, "") << c.path;
      // A 401 writes its "Auth Error:" line before the message; its time is masked.
      const std::string said = unstamped(r.err);
      std::string tableSaid = unstamped(table.out);
      // The table form prints its table before the messages call fails.
      if (c.path == "/v3/containers/messages")
        tableSaid.erase(0, tableSaid.find(status == 401 ? "INFO: " : "FAILED\n"));
      EXPECT_EQ(said, tableSaid) << c.path;
      EXPECT_NE(said.find("FAILED\n"), std::string::npos) << said;
      EXPECT_NE(said.find(status == 401 ? "login state" : "down"), std::string::npos) << said;
    }
  }
  sb->clearOverrides();
  sb->stop();
  for (const auto& c : cases) {
    auto withJson = c.args;
    withJson.push_back("--json");
    auto r = run(withJson);
    auto table = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(table.out, groupstest::kNetwork);
    // The message, then the reason that the table form also writes to standard error.
    EXPECT_EQ(r.err, table.out + table.err);
    EXPECT_NE(r.err.find("connection was refused"), std::string::npos) << r.err;
  }
}

// The trace lines (KESTRIX_TRACE) of a --json command go to standard error:
// standard output is the document alone.
TEST_F(Json, TraceLinesGoToStandardError) {
  groupstest::seedGroups(*sb);
  const json whole = document(run({"groups", "--json"}));
  for (const char* command : {"groups", "info"}) {
    auto r = run({command, "--json"}, {{"KESTRIX_TRACE", "true"}});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const json doc = json::parse(r.out);  // throws, failing the test, unless it is one document alone
    if (std::string(command) == "groups") {
      EXPECT_EQ(doc, whole);
    }
    EXPECT_EQ(r.out.find("[http-"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("[http-req]"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("[http-resp]"), std::string::npos) << r.err;
  }
  // Without --json they stay on standard output.
  auto table = run({"groups"}, {{"KESTRIX_TRACE", "true"}});
  EXPECT_NE(table.out.find("[http-req]"), std::string::npos) << table.out;
  EXPECT_EQ(table.err.find("[http-"), std::string::npos) << table.err;
}

// The host's own messages before any call (no endpoint, no login) leave the
// output empty under --json too; without it they stay where they were.
TEST_F(Json, LoginMessagesGoToStandardError) {
  home.writeCfConfig({{"ConfigVersion", 3}, {"Target", ""}});
  for (const char* command : {"groups", "info"}) {
    auto r = run({command, "--json"});
    auto table = run({command});
    EXPECT_EQ(r.status, 1) << command;
    EXPECT_EQ(r.out, "") << command;
    EXPECT_EQ(r.err, table.out) << command;
    EXPECT_NE(r.err.find("No API endpoint set."), std::string::npos) << r.err;
  }
  home.logIn("http://containers-api.vc.localhost:1", "");  // "bearer " and no token
  auto r = run({"ips", "--json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("Not logged in."), std::string::npos) << r.err;
  EXPECT_TRUE(sb->requests().empty());
}

TEST_F(Json, NeverColouredAndServiceTextCannotReachTheTerminal) {
  // A name with a colour sequence, a bell and a C1 control (CSI).
  sb->addOverride({.method = "GET",
                   .path = "/v3/containers/groups",
                   .status = 200,
                   .body = "[{\"Id\":\"g-1\",\"Name\":\"\\u001b[31mred\\u0007\\u009b2J\",\"Port\":1}]"});
  for (const char* colour : {"true", "false"}) {
    const auto r = run({"groups", "--json"}, {{"KESTRIX_COLOR", colour}});
    const json groups = document(r);
    for (char c : r.out) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 && c != '\n') << r.out;
    EXPECT_EQ(r.out.find("\xc2\x9b"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(R"("name": "\u001b[31mred\u0007\u009b2J")"), std::string::npos) << r.out;
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0]["name"],
              "\x1b[31mred\x07\xc2\x9b"
              "2J");
  }
  // The table form is coloured under the same setting.
  EXPECT_NE(run({"groups"}, {{"KESTRIX_COLOR", "true"}}).out.find('\x1b'), std::string::npos);
}

// A text the program did not read as JSON can hold any bytes: the trace
// setting that info reports comes from the environment as it stands.
TEST_F(Json, BytesThatAreNoUtf8BecomeReplacementCharacters) {
  // The report shows the trace setting once a registry host is saved.
  home.writeFile(".kestrix/plugins/Vorlan-Containers/config.json", R"({"reg_host": "registry.vc.localhost"})");
  const auto table = run({"info"}, {{"KESTRIX_TRACE", "x\xff\x1b[2J"}});
  ASSERT_EQ(table.status, 0) << table.out;
  const auto r = run({"info", "--json"}, {{"KESTRIX_TRACE", "x\xff\x1b[2J"}});
  const json info = document(r);
  if (table.out.find("x\xff\x1b[2J") != std::string::npos) {
    EXPECT_EQ(info["debugMode"], "x\xef\xbf\xbd\x1b[2J");
    EXPECT_NE(r.out.find(R"("debugMode": "x\ufffd\u001b[2J")"), std::string::npos) << r.out;
  } else {
    ADD_FAILURE() << "the report does not show the trace setting:\n" << table.out;
  }
}

// A list body the list reader refuses (a byte that is no UTF-8) lists
// nothing, as the table form shows no rows.
TEST_F(Json, AListThatDoesNotDecodeIsEmpty) {
  sb->addOverride({.method = "GET", .path = "/v3/containers/groups", .status = 200, .body = "[{\"Id\":\"g\xff\"}]"});
  EXPECT_EQ(document(run({"groups", "--json"})), json::array());
  EXPECT_EQ(run({"groups"}).out, "Group Id   Name   Status   Created   Updated   Port   Routes   \n");
}

}  // namespace
