// A stored token with a line break cannot go into a request header: the
// command says which header was refused and how to mend it, and sends nothing.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "e2e/support/sandbox_home.hpp"

namespace {

TEST(RefusedHeaders, TokenWithALineBreakIsNamedAndNothingIsSent) {
  struct Case {
    // Goes between the real token and "X-Injected: 1", which would become a header line of its own
    // if the break were sent as it is.
    const char* breakText;
    const char* lang;
    std::string expected;
  };
  const std::string english =
      "FAILED\nNothing was sent: the X-Auth-Token header holds a line break. If it comes from your stored login, "
      "use \"kestrix login\" to log in again.\n\n";
  const Case cases[] = {
      {"\n", "C", english},
      {"\r", "C", english},
      {"\n", "de_DE.UTF-8",
       "FAILED\nEs wurde nichts gesendet: Der Header X-Auth-Token enthält einen Zeilenumbruch. Stammt er aus Ihrer "
       "gespeicherten Anmeldung, verwenden Sie \"kestrix login\", um sich erneut anzumelden.\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang);
    // The stored login is rewritten below, so each case gets a home and a sandbox of its own.
    e2e::TempHome home;
    auto sb = e2e::startSandbox(home, /*devMode=*/true);
    auto cf = nlohmann::json::parse(home.readFile(".cf/config.json"));
    cf["AccessToken"] = cf["AccessToken"].get<std::string>() + c.breakText + "X-Injected: 1";
    home.writeCfConfig(cf);
    // group-remove gets two names, yet the message is expected just once: the refusal ends the
    // command and is not repeated for each name.
    for (const auto& words :
         {std::vector<std::string>{"groups"}, {"group-remove", "a", "b"}, {"ip-release", "1.2.3.4"}}) {
      SCOPED_TRACE(words[0]);
      auto r = home.run(words, {{"VC_DEV", "true"}, {"LANG", c.lang}});
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      EXPECT_EQ(r.out, c.expected);
      // The request log is not cleared between commands, so this covers the earlier ones of the
      // case as well.
      EXPECT_TRUE(sb->requests().empty());
    }
  }
}

}  // namespace
