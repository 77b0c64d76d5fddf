// The service address, made once from the endpoint or a typed host: every
// URL, folder and host name the commands use comes from it.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "containers-plugin/kit/service_address.hpp"

namespace {

// One row of the table: the text to split and the parts expected from it. The port is text, so a
// missing port is "" and not 0.
struct UrlCase {
  std::string in, scheme, host, port, path;
};
// CTest names the cases by what this prints.
void PrintTo(const UrlCase& c, std::ostream* os) { *os << '"' << c.in << '"'; }

class ServiceAddressTable : public ::testing::TestWithParam<UrlCase> {};

TEST_P(ServiceAddressTable, SplitsAndGivesTheSameTextBack) {
  const UrlCase& c = GetParam();
  const auto a = vc::ServiceAddress::FromUrl(c.in, false);
  EXPECT_EQ(a.scheme, c.scheme);
  EXPECT_EQ(a.host, c.host);
  EXPECT_EQ(a.port, c.port);
  EXPECT_EQ(a.path, c.path);
  EXPECT_EQ(a.url(), c.in);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ServiceAddressTable,
    ::testing::Values(UrlCase{"https://containers-api.example.com:8443/v3", "https", "containers-api.example.com",
                              "8443", "/v3"},
                      UrlCase{"https://containers-api.example.com", "https", "containers-api.example.com", "", ""},
                      UrlCase{"http://127.0.0.1:80/x/y", "http", "127.0.0.1", "80", "/x/y"},
                      // a developer installation under a path
                      UrlCase{"https://dev.example.com/api", "https", "dev.example.com", "", "/api"},
                      UrlCase{"dev.example.com", "", "dev.example.com", "", ""},
                      // a colon in the path is no port
                      UrlCase{"https://h.example/a:b/c", "https", "h.example", "", "/a:b/c"},
                      UrlCase{"httpbin.example:81", "", "httpbin.example", "81", ""}, UrlCase{"", "", "", "", ""}));

// The service host is the endpoint's with "://api." turned into "://containers-api."; the rest of
// the text stays as it was.
TEST(ServiceAddress, FromTheEndpointNamesTheContainerService) {
  EXPECT_EQ(vc::ServiceAddress::FromEndpoint("https://api.example.com", false).url(),
            "https://containers-api.example.com");
  // only the first "://api."
  EXPECT_EQ(vc::ServiceAddress::FromEndpoint("https://api.x/://api.y", false).url(),
            "https://containers-api.x/://api.y");
  // Holds no "://api.", so the address comes back unchanged.
  EXPECT_EQ(vc::ServiceAddress::FromEndpoint("http://127.0.0.1:4000", true).url(), "http://127.0.0.1:4000");
}

// Without dev mode a missing port becomes 8443 in the base URL and the docker host, but not in the
// folder name; a given port such as 9443 is kept in all three. In dev mode no port is added. A
// path such as /dev shows up in the base URL and the folder, never in the docker host.
TEST(ServiceAddress, BaseUrlCertificateFolderAndDockerHostByMode) {
  struct Case {
    const char* url;
    bool dev;
    const char *base, *folder, *docker;
  } cases[] = {
      {"https://containers-api.example.com", false, "https://containers-api.example.com:8443/v3",
       "containers-api.example.com", "containers-api.example.com:8443"},
      {"http://127.0.0.1:4000", true, "http://127.0.0.1:4000/v3", "127.0.0.1:4000", "127.0.0.1:4000"},
      {"http://127.0.0.1:4000/dev", true, "http://127.0.0.1:4000/dev/v3", "127.0.0.1:4000/dev", "127.0.0.1:4000"},
      {"https://containers-api.example.com:9443", false, "https://containers-api.example.com:9443/v3",
       "containers-api.example.com:9443", "containers-api.example.com:9443"},
  };
  for (const auto& c : cases) {
    const auto a = vc::ServiceAddress::FromUrl(c.url, c.dev);
    EXPECT_EQ(a.baseUrl(), c.base) << c.url;
    EXPECT_EQ(a.certFolderName(), c.folder) << c.url;
    EXPECT_EQ(a.dockerHost(), c.docker) << c.url;
  }
}

}  // namespace
