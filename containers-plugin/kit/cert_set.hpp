#pragma once
// A space's client certificate set: checked before it is stored, and stored
// so that every folder holds one whole set, the old one or the new one.
#include <string>

#include "kestrix-cli-sdk/common/error/error.hpp"

namespace vc::certset {

struct Set {
  std::string ca, server, cert, key;
};

// Empty when a client can present the set: cert.pem and key.pem are PEM and
// belong together, ca.pem is a PEM certificate. The error says which part
// failed and never quotes the texts.
kestrix::Error Check(const Set& set);

// The certificate root's four names are links into this folder, which is
// replaced as a whole; the root itself also holds the space folders.
inline constexpr const char* kRootSetFolder = ".latest";

// Stores the set in a space's folder below root, replaced as one unit.
kestrix::Error WriteFolder(const std::string& root, const std::string& dir, const Set& set);
// Stores the set as the certificate root's ca.pem, server.pem, cert.pem and
// key.pem, switched together.
kestrix::Error WriteRoot(const std::string& root, const Set& set);

}  // namespace vc::certset
