#pragma once
// The one way every command calls the container service:
//
//   auto res = vc::callService(*this, space, {"GET", "/containers/groups"});
//   ui.Say(res.body);
//
// callService builds the client (base URL, certificate directory, PickAuth,
// JSON headers), sends it and checks the answer; a failure has then already
// been reported and the command has ended. For requests sent side by side,
// build the clients with newServiceClient and hand them to
// request::DoSideBySide (see request_client.hpp).
#include <map>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "containers-plugin/kx_plugin.hpp"
#include "containers-plugin/request/request_client.hpp"

namespace vc {

// Developer mode: vxsHost + "/v3"; otherwise vxsHost + ":8443/v3".
std::string baseUrl(const std::string& vxsHost);

struct ServiceCall {
  ServiceCall(std::string method_, std::string path_, std::optional<nlohmann::ordered_json> body_ = std::nullopt)
      : method(std::move(method_)), path(std::move(path_)), body(std::move(body_)) {}

  std::string method = "GET";               // GET, POST, PUT, DELETE, PATCH
  std::string path;                         // "/containers/groups", query included; names unescaped
  std::optional<nlohmann::ordered_json> body;  // POST/PATCH only; sent with Accept/Content-Type JSON
  std::map<std::string, std::string> extraHeaders;  // added after the JSON headers
  // Token headers over the default client in both modes, never the client
  // certificate (namespace set, file-system create and remove).
  bool alwaysTokenHeaders = false;
};

// The certificate directory for a request URL and space.
std::string certDirFor(const std::string& url, const std::string& space);

// A client filled and ready for Do.
request::RequestClient newServiceClient(const MultiCmd& cmd, const std::string& space, const ServiceCall& call);

// Do and Parse: the status text and body on success; otherwise the command
// ends there with the failure message and status 1.
request::ParseResult callService(const MultiCmd& cmd, const std::string& space, const ServiceCall& call);

}  // namespace vc
