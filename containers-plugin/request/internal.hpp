#pragma once
// What the request unit's own files share: the identities of client
// certificates (tls_identity.cpp), and one exchange on the wire
// (request_client.cpp) for the side-by-side runner (side_by_side.cpp).
#include <curl/curl.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "containers-plugin/request/request_client.hpp"
#include "kestrix-cli-sdk/common/rest/curl_support.hpp"

namespace vc::request {

// No real certificate, key or CA file comes near this; a file past it (or a
// FIFO, a device, a folder in its place) is refused at once, never read on.
inline constexpr std::size_t kMostCertificateFileBytes = std::size_t{1} << 20;
// Reads one file of the certificate folder: a regular file of at most
// kMostCertificateFileBytes, opened without blocking.
kestrix::Error readCertificateFile(const std::string& path, std::string& out);
// The material of a certificate, key and extra roots, parsed once per
// process; null when the certificate and key are no pair.
std::shared_ptr<const TlsMaterial> identityFor(const std::string& certPem, const std::string& keyPem,
                                               const std::string& caPem);
// Where requests without a client certificate keep their connections.
const std::shared_ptr<ConnectionShare>& plainConnections();
// Puts the material's pair and extra roots into a connection's TLS context.
CURLcode installTls(CURL* curl, void* sslCtx, void* material);

kestrix::Result<std::unique_ptr<kestrix::rest::curl::Transfer>> newTransfer(
    const RequestClient::BuiltRequest& req, const HttpClient& client,
    std::function<void(std::string_view)> successBody);
HttpResponse toResponse(kestrix::rest::curl::Reply reply);

}  // namespace vc::request
