/*
 * Keeps the test data and the texts expected from it side by side: kGroupsTable is the rendering
 * of exactly the two groups of seedGroups, and kInstancesTable that of kInstancesBody. A change to
 * one side needs the matching change to the other. seedGroups has to run before the plugin does,
 * while the instance body is served through an override.
 */
#pragma once
// What both modes of the group tests share: seeded groups, the fixed
// instance list, and the texts expected byte for byte (TZ=UTC, colour off).
#include <string>

#include "e2e/support/harness.hpp"
#include "sandbox/sandbox.hpp"

namespace groupstest {

inline void seedGroups(vcsandbox::Sandbox& sb) {
  sb.addGroup("web", 0,
              {{"Id", "g-1"},
               {"Creation_time", "2016-10-25T14:03:12Z"},
               {"Updated_time", "2016-10-25 14:03"},  // no T: shown as received
               {"Routes", {"a.example", "b.example"}},
               {"Status", "Running"},
               {"Port", 8080}});
  sb.addGroup("db", 0,
              {{"Id", "g-22"},
               {"Creation_time", "2016-1-25T14:03:12Z"},  // month without its zero: shown as received
               {"Updated_time", "2017-01-02T03:04:05Z"},
               {"Routes", nlohmann::json::array()},
               {"Status", "CREATE_COMPLETE"},
               {"Port", 80}});
}

// A column is as wide as its longest cell plus three blanks: CREATE_COMPLETE has 15 characters, so
// Status takes 18. The last column is not padded to a width and just gets the three blanks, even
// when empty.
inline const std::string kGroupsTable =
    "Group Id   Name   Status            Created                         Updated                         Port   Routes "
    "  \n"
    "g-1        web    Running           2016-10-25 14:03:12 +0000 UTC   2016-10-25 14:03                8080   "
    "a.example, b.example   \n"
    "g-22       db     CREATE_COMPLETE   2016-1-25T14:03:12Z             2017-01-02 03:04:05 +0000 UTC   80        \n";

inline const std::string kInstancesBody =
    R"([{"Id":"c-1","Name":"web-1","Group":{"Id":"g-1","Name":"web"},"Image":"reg/ns/hello:1","Created":1477404192,)"
    R"("Started":0,"ContainerState":"Running","NetworkSettings":{"IpAddress":"172.31.0.5","PublicIpAddress":""},)"
    R"("Ports":[80,443]},)"
    R"({"Id":"c-2","Name":"web-2","Group":{"Id":"g-1","Name":"web"},"Image":"reg/ns/hello:1","Created":1477404192,)"
    R"("Started":1477404200,"ContainerState":"Stopped","NetworkSettings":{"IpAddress":"172.31.0.6"},"Ports":[]}])";

// Updated is taken from Started: 0 is shown as the start of 1970, not left blank, and 1477404200
// is eight seconds after Created. Ports are joined by a bare comma, routes above by a comma and a
// blank.
inline const std::string kInstancesTable =
    "Container ID   Name    Group   Image            Created                         Updated                         "
    "State     Private IP   Port   \n"
    "c-1            web-1   web     reg/ns/hello:1   2016-10-25 14:03:12 +0000 UTC   1970-01-01 00:00:00 +0000 UTC   "
    "Running   172.31.0.5   80,443   \n"
    "c-2            web-2   web     reg/ns/hello:1   2016-10-25 14:03:12 +0000 UTC   2016-10-25 14:03:20 +0000 UTC   "
    "Stopped   172.31.0.6      \n";

// The line breaks differ from those of kLoginState: two after FAILED and three at the end, against
// one and two.
inline const std::string kNetwork = "FAILED\n\nError getting response, check your network connection.\n\n\n";

inline const std::string kLoginState =
    "FAILED\nA problem occurred with your login state. Your session might have expired, or there might be a "
    "different problem. Use \"kestrix login\" to log in again.\n\n";

// A regular expression, not a text, to be built into larger patterns; the blank at its end belongs
// to the stamp.
inline const std::string kStamp = "\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d ";

}  // namespace groupstest
