#pragma once
// Initialisation: init and devinit, the space's client certificates, the
// registry login and the docker usage hints.
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "containers-plugin/kit/cert_set.hpp"
#include "containers-plugin/kit/command_env.hpp"

namespace vc::setup {

// words: all words ("init", options...); new certificates for the space.
void ShellInit(const CommandEnv& env, const Words& words);
// fetchCerts: ask the service for new certificates (true) or the current ones.
void ShellInit(const CommandEnv& env, bool fetchCerts, const Words& words);
// words: all words ("devinit", options...).
void DevInit(const CommandEnv& env, const Words& words);

// Where a space's certificate set ended up, and the registry it belongs to.
struct CertPaths {
  std::string caPath;    // <certificate directory>/ca.pem
  std::string certPath;  // <certificate directory>/cert.pem
  std::string keyPath;   // <certificate directory>/key.pem
  std::string regHost;
};

using CertSet = certset::Set;

// Checks the service's certificate record, then stores it in the certificate
// root and in env's certificate folder. A record that is not complete or not
// a working set ends the command before anything is written.
CertPaths getCerts(const CommandEnv& env, const std::string& body);
// Writes ca.pem, server.pem, cert.pem and key.pem (owner-only) into dir,
// the four switched together.
void storeCerts(const CommandEnv& env, const std::string& dir, const CertSet& certs);

// The registry the developer installation serves; under .localhost, so a
// login never carries the token off this machine by accident.
inline constexpr const char* kDevRegistryHost = "registry-dev.vc.localhost";

// The word as one POSIX shell word: unchanged when nothing in it is special
// to the shell, else in single quotes.
std::string shellWord(const std::string& word);

// Sets the developer installation's two token headers in the docker client's
// configuration (an object), keeping every other member in its place; false,
// with nothing changed, when its "HttpHeaders" is there but no object.
bool addTokenHeaders(nlohmann::ordered_json& config, const std::string& space, const std::string& token);

}  // namespace vc::setup
