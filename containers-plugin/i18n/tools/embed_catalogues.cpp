// Build-time tool: gzips each catalogue and writes a C++ source that holds
// the bytes, so the program carries its languages without files beside it.
//
//   embed_catalogues OUTPUT.cpp ASSET_PREFIX FILE...
//
// Each FILE becomes the asset ASSET_PREFIX/<file name>. The gzip header
// carries no name and no time, so the same catalogues give the same bytes.
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

bool readFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  out = buffer.str();
  return !in.bad();
}

bool gzip(const std::string& input, std::string& out) {
  z_stream zs{};
  if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return false;
  }
  out.resize(deflateBound(&zs, input.size()) + 32);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  zs.avail_in = static_cast<uInt>(input.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return rc == Z_STREAM_END;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: embed_catalogues OUTPUT.cpp ASSET_PREFIX FILE...\n";
    return 2;
  }
  const std::string output = argv[1];
  std::string prefix = argv[2];
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';

  std::ostringstream src;
  src << "// Written by embed_catalogues at build time from the catalogue files; do not edit.\n"
      << "#include \"containers-plugin/i18n/catalogue.hpp\"\n\n"
      << "namespace vc::i18n {\nnamespace {\n\n";
  std::ostringstream table;
  for (int i = 3; i < argc; ++i) {
    std::string plain;
    std::string packed;
    if (!readFile(argv[i], plain)) {
      std::cerr << "embed_catalogues: cannot read " << argv[i] << "\n";
      return 1;
    }
    if (!gzip(plain, packed)) {
      std::cerr << "embed_catalogues: cannot compress " << argv[i] << "\n";
      return 1;
    }
    const std::string var = "kAsset" + std::to_string(i - 3);
    src << "const unsigned char " << var << "[] = {";
    for (std::size_t b = 0; b < packed.size(); ++b) {
      src << (b % 16 == 0 ? "\n    " : " ") << static_cast<unsigned>(static_cast<unsigned char>(packed[b])) << ",";
    }
    src << "\n};\n\n";
    table << "    {\"" << prefix << std::filesystem::path(argv[i]).filename().string() << "\", " << var << ", sizeof "
          << var << ", " << plain.size() << "},\n";
  }
  src << "const EmbeddedAsset kAssets[] = {\n"
      << table.str() << "};\n\n"
      << "}  // namespace\n\n"
      << "std::span<const EmbeddedAsset> EmbeddedAssets() { return kAssets; }\n\n"
      << "}  // namespace vc::i18n\n";

  // Written aside and renamed, so an interrupted build leaves no half file.
  const std::string temporary = output + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << src.str();
    if (!out.flush()) {
      std::cerr << "embed_catalogues: cannot write " << temporary << "\n";
      return 1;
    }
  }
  std::error_code ec;
  std::filesystem::rename(temporary, output, ec);
  if (ec) {
    std::cerr << "embed_catalogues: cannot write " << output << ": " << ec.message() << "\n";
    return 1;
  }
  return 0;
}
