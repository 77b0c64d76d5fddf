/*
 * Turns a ServiceCall into a configured HTTP client and runs it. newServiceClient joins base URL
 * and path, picks the method, then sets the authentication and headers; callService sends the
 * result and parses the answer. The developer mode switch vcDev affects both the address and the
 * choice of authentication.
 */
#include "containers-plugin/common_util.hpp"

#include "containers-plugin/kx_util.hpp"

namespace vc {

std::string baseUrl(const std::string& vxsHost) {
  if (vcDev) return vxsHost + "/" + VerNum;
  return vxsHost + ":" + nginxPort + "/" + VerNum;
}

std::string certDirFor(const std::string& url, const std::string& space) {
  return getCertHome(UrlParsing(url).host, space);
}

request::RequestClient newServiceClient(const MultiCmd& cmd, const std::string& space, const ServiceCall& call) {
  const std::string url = baseUrl(cmd.vxsHost) + call.path;
  request::RequestClient client = request::NewRequestClient();
  if (call.method == "POST") {
    client.Post(url, call.body);
  } else if (call.method == "PATCH") {
    client.Patch(url, call.body);
  } else if (call.method == "PUT") {
    client.Put(url);
  } else if (call.method == "DELETE") {
    client.Delete(url);
  } else {
    client.Get(url);
  }
  client.SetDebug(debugValue);
  if (call.alwaysTokenHeaders) {
    client.SetHeader(header);
  } else {
    client.PickAuth(vcDev, certDirFor(url, space), header);
  }
  if (call.body) client.SetJson();
  // Added last, after the authentication and JSON headers are in place.
  if (!call.extraHeaders.empty()) client.AppendHeader(call.extraHeaders);
  return client;
}

request::ParseResult callService(const MultiCmd& cmd, const std::string& space, const ServiceCall& call) {
  request::RequestClient client = newServiceClient(cmd, space, call);
  client.Do();
  return client.Parse();
}

}  // namespace vc
