// The embedded catalogue files as they stand, inflated on request; a start
// reads the tables the build decoded from them instead.
#include <zlib.h>

#include <algorithm>
#include <cstdio>

#include "containers-plugin/i18n/catalogue.hpp"

namespace vc::i18n {
namespace {

// The asset name in double quotes with control characters escaped, the way
// the read error has always shown it.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

kestrix::Error readError(const EmbeddedAsset& asset, const std::string& cause) {
  return kestrix::Error("Read " + quoted(asset.name) + ": " + cause);
}

kestrix::Result<std::string> inflateAsset(const EmbeddedAsset& asset) {
  z_stream zs{};
  // 16 + MAX_WBITS: a gzip stream, not a bare zlib one.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) {
    return {{}, readError(asset, zs.msg ? zs.msg : "cannot start the decompressor")};
  }
  std::string out;
  out.resize(std::max<std::size_t>(asset.size, 1));
  zs.next_in = const_cast<Bytef*>(asset.gzipped);
  zs.avail_in = static_cast<uInt>(asset.gzippedSize);
  std::string cause;
  for (;;) {
    if (zs.total_out == out.size()) out.resize(out.size() * 2);
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + zs.total_out);
    zs.avail_out = static_cast<uInt>(out.size() - zs.total_out);
    int rc = inflate(&zs, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) break;
    if (rc == Z_OK) continue;
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) {
      cause = "unexpected EOF";
    } else {
      cause = zs.msg ? zs.msg : "corrupt input";
    }
    break;
  }
  std::size_t produced = zs.total_out;
  if (inflateEnd(&zs) != Z_OK && cause.empty()) cause = "cannot close the decompressor";
  if (!cause.empty()) return {{}, readError(asset, cause)};
  out.resize(produced);
  return {std::move(out), {}};
}

}  // namespace

kestrix::Result<std::string> LookupAsset(std::span<const EmbeddedAsset> table, const std::string& name) {
  // Callers may join the resource path with the system's separator.
  std::string canonical = name;
  std::replace(canonical.begin(), canonical.end(), '\\', '/');
  for (const EmbeddedAsset& asset : table) {
    if (canonical != asset.name) continue;
    auto bytes = inflateAsset(asset);
    if (bytes.err) {
      return {{}, kestrix::Error("Asset " + name + " can't read by error: " + bytes.err.message())};
    }
    return bytes;
  }
  return {{}, kestrix::Error("Asset " + name + " not found", kestrix::Error::Code::NotExist)};
}

kestrix::Result<std::string> Asset(const std::string& name) { return LookupAsset(EmbeddedAssets(), name); }

std::vector<std::string> AssetNames() {
  std::vector<std::string> names;
  for (const EmbeddedAsset& asset : EmbeddedAssets()) names.emplace_back(asset.name);
  return names;
}

}  // namespace vc::i18n
