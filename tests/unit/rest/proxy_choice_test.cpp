// The proxy a request goes through, read from the environment as curl reads
// it, and the host text a message may show of it.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "kestrix-cli-sdk/common/rest/transport.hpp"

namespace {

using kestrix::rest::HostAndPort;
using kestrix::rest::NoProxyMatches;
using kestrix::rest::ProxyFor;

kestrix::rest::EnvLookup table(std::map<std::string, std::string> values) {
  return [values](const char* name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

TEST(ProxyChoice, FromTheEnvironmentAsCurlReadsIt) {
  const std::string https = "https://containers-api.example.test:8443/v3/containers/groups";
  const std::string http = "http://containers-api.example.test:8080/v3/containers/groups";
  struct Case {
    const char* name;
    std::string url;
    std::map<std::string, std::string> env;
    std::string want;
  } cases[] = {
      {"nothing set", https, {}, ""},
      {"https_proxy", https, {{"https_proxy", "http://p:1"}}, "http://p:1"},
      {"HTTPS_PROXY", https, {{"HTTPS_PROXY", "http://p:2"}}, "http://p:2"},
      {"lower case first", https, {{"https_proxy", "http://a:1"}, {"HTTPS_PROXY", "http://b:2"}}, "http://a:1"},
      {"empty counts as unset", https, {{"https_proxy", ""}, {"HTTPS_PROXY", "http://b:2"}}, "http://b:2"},
      {"http_proxy not for https", https, {{"http_proxy", "http://p:3"}}, ""},
      {"http_proxy for http", http, {{"http_proxy", "http://p:3"}}, "http://p:3"},
      {"HTTP_PROXY never read", http, {{"HTTP_PROXY", "http://p:4"}}, ""},
      {"HTTP_PROXY never read, ALL_PROXY then",
       http,
       {{"HTTP_PROXY", "http://p:4"}, {"ALL_PROXY", "http://q:5"}},
       "http://q:5"},
      {"all_proxy before ALL_PROXY", https, {{"all_proxy", "http://a:6"}, {"ALL_PROXY", "http://b:7"}}, "http://a:6"},
      {"scheme proxy before all_proxy",
       https,
       {{"HTTPS_PROXY", "http://s:1"}, {"all_proxy", "http://a:6"}},
       "http://s:1"},
      {"NO_PROXY names the host",
       https,
       {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "containers-api.example.test"}},
       ""},
      {"no_proxy before NO_PROXY",
       https,
       {{"HTTPS_PROXY", "http://p:1"}, {"no_proxy", "other.test"}, {"NO_PROXY", "example.test"}},
       "http://p:1"},
      {"NO_PROXY names a parent domain", https, {{"ALL_PROXY", "http://p:1"}, {"NO_PROXY", ".example.test"}}, ""},
  };
  for (const auto& tc : cases) EXPECT_EQ(ProxyFor(tc.url, table(tc.env)), tc.want) << tc.name;
}

TEST(ProxyChoice, NoProxyList) {
  struct Case {
    const char* host;
    const char* list;
    bool want;
  } cases[] = {
      {"a.example.com", "*", true},
      {"a.example.com", "example.com", true},
      {"a.example.com", ".example.com", true},
      {"example.com", ".example.com", true},
      {"A.Example.COM", "example.com", true},
      {"a.example.com.", "example.com", true},
      {"notexample.com", "example.com", false},
      {"example.com.evil", "example.com", false},
      {"a.example.com", "other.org, example.com", true},
      {"a.example.com", "other.org example.com", true},
      {"a.example.com", "other.org,,", false},
      {"a.example.com", "*.example.com", false},  // a star only means all when alone
      {"10.1.2.3", "10.1.2.3", true},
      {"10.1.2.3", "10.0.0.0/8", true},
      {"11.1.2.3", "10.0.0.0/8", false},
      {"10.1.2.3", "10.1.2.0/25", true},
      {"10.1.2.200", "10.1.2.0/25", false},
      {"[::1]", "::1", true},
      {"::1", "::/0", true},
      {"10.1.2.3", "::/0", false},
      {"10.1.2.3", "1.2.3", false},
      {"", "*", false},
  };
  for (const auto& tc : cases) EXPECT_EQ(NoProxyMatches(tc.host, tc.list), tc.want) << tc.host << " / " << tc.list;
}

TEST(ProxyChoice, HostTextCarriesNoCredentials) {
  EXPECT_EQ(HostAndPort("http://user:secret@proxy.test:3128"), "proxy.test:3128");
  EXPECT_EQ(HostAndPort("user:secret@proxy.test:3128"), "proxy.test:3128");
  EXPECT_EQ(HostAndPort("https://containers-api.example.test:8443/v3/x?y=1"), "containers-api.example.test:8443");
  EXPECT_EQ(HostAndPort("https://containers-api.example.test/v3"), "containers-api.example.test");
  EXPECT_EQ(HostAndPort("http://[::1]:8080/"), "[::1]:8080");
}

}  // namespace
