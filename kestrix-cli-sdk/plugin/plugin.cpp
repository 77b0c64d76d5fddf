#include "kestrix-cli-sdk/plugin/plugin.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>
#include <iostream>
#include <system_error>

#include "kestrix-cli-sdk/common/abort/abort.hpp"
#include "kestrix-cli-sdk/common/json_text/json_text.hpp"
#include "kestrix-cli-sdk/kestrix/configuration/core_config/config_repository.hpp"

namespace kestrix::plugin {
namespace {

// The answer is written straight into one string: SendMetadata runs at every
// start of the host, and a document tree costs more than the rest of it.
class MetadataWriter {
 public:
  std::string out;

  // As the JSON library writes it; broken texts are repaired rather than
  // failing the answer.
  void text(std::string_view s) { json_text::AppendString(out, s, json_text::Style::Plain); }
  void member(std::string_view name, std::string_view value) {
    key(name);
    text(value);
  }
  void key(std::string_view name) {
    if (!out.empty() && out.back() != '{' && out.back() != '[') out += ',';
    out += '"';
    out += name;
    out += "\":";
  }
  void open(char c) {
    if (!out.empty() && out.back() != '{' && out.back() != '[' && out.back() != ':') out += ',';
    out += c;
  }
  void version(std::string_view name, const VersionType& v) {
    key(name);
    out += "{\"Major\":" + std::to_string(v.Major) + ",\"Minor\":" + std::to_string(v.Minor) +
           ",\"Build\":" + std::to_string(v.Build) + "}";
  }
};

}  // namespace

std::string MetadataJson(const PluginMetadata& metadata) {
  MetadataWriter w;
  w.out.reserve(1024 + 512 * metadata.Commands.size());
  w.open('{');
  w.member("Name", metadata.Name);
  w.version("Version", metadata.Version);
  w.version("MinCliVersion", metadata.MinCliVersion);
  w.key("Namespaces");
  w.open('[');
  for (const auto& ns : metadata.Namespaces) {
    w.open('{');
    w.member("Name", ns.Name);
    w.member("Description", ns.Description);
    w.out += '}';
  }
  w.out += ']';
  w.key("Commands");
  w.open('[');
  for (const auto& cmd : metadata.Commands) {
    w.open('{');
    w.member("Namespace", cmd.Namespace);
    w.member("Name", cmd.Name);
    w.member("Alias", cmd.Alias);
    w.member("Description", cmd.Description);
    w.member("Usage", cmd.Usage);
    w.key("Flags");
    if (cmd.Flags.empty()) {
      w.out += "null";
    } else {
      w.open('[');
      for (const auto& f : cmd.Flags) {
        w.open('{');
        w.member("Name", f.Name);
        w.member("Description", f.Description);
        w.key("HasValue");
        w.out += f.HasValue ? "true" : "false";
        w.out += '}';
      }
      w.out += ']';
    }
    w.out += '}';
  }
  w.out += "]}";
  return std::move(w.out);
}

void Start(Plugin& plugin, const std::vector<std::string>& args) {
  if (args.size() == 1 && args[0] == "SendMetadata") {
    std::string bytes = MetadataJson(plugin.GetMetadata());
    std::cout.flush();
    std::fflush(stdout);
    // One write of the whole answer (a pipe may take less at once; the rest
    // follows). A host that gets half an answer must see the status too.
    std::size_t off = 0;
    while (off < bytes.size()) {
      ssize_t n = ::write(1, bytes.data() + off, bytes.size() - off);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0)
        throw std::system_error(n < 0 ? errno : EIO, std::generic_category(), "could not write to standard output");
      off += static_cast<std::size_t>(n);
    }
    return;
  }
  Run(plugin, args);
}

void Run(Plugin& plugin, const std::vector<std::string>& args) {
  auto coreConfig = configuration::core_config::NewCoreConfig(
      [](const Error& err) { throw kestrix::Abort::Message("Configuration error: " + err.message()); });
  std::string name = plugin.GetMetadata().Name;
  auto context = NewPluginContext(name, coreConfig);
  plugin.Run(*context, args);
}

}  // namespace kestrix::plugin
