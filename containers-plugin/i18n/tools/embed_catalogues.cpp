// Build-time tool: gzips each catalogue and writes a C++ source that holds
// the bytes, so the program carries its languages without files beside it.
// It also decodes each catalogue with the program's own reader and writes it
// as a sorted table, which is what a start uses: no inflating, parsing or
// allocating on every command. A catalogue the reader refuses stops the build.
//
//   embed_catalogues OUTPUT.cpp ASSET_PREFIX FILE...
//
// Each FILE becomes the asset ASSET_PREFIX/<file name> and, named by the file
// name before ".all.json", a built-in catalogue. The gzip header carries no
// name and no time, so the same catalogues give the same bytes.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "containers-plugin/i18n/catalogue.hpp"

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

// text as a C++ string literal, in lines, every byte that is not plain
// printable ASCII written as a three-digit octal escape.
void writeLiteral(std::ostream& src, std::string_view text) {
  src << "\n    \"";
  std::size_t column = 0;
  for (unsigned char c : text) {
    if (column >= 96) {
      src << "\"\n    \"";
      column = 0;
    }
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
      src << static_cast<char>(c);
      ++column;
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      src << buf;
      column += 4;
    }
  }
  src << "\"";
}

// The decoded catalogue as a text block and its sorted index of count
// entries; false when the program's reader refuses the file.
bool writeBuiltin(std::ostream& src, const std::string& file, const std::string& plain, const std::string& suffix,
                  std::size_t& count) {
  auto parsed = vc::i18n::Catalogue::Parse(plain);
  if (parsed.err) {
    std::cerr << "embed_catalogues: " << file << ": " << parsed.err.message() << "\n";
    return false;
  }
  std::string text;
  std::ostringstream index;
  const auto entries = parsed.value.Sorted();
  for (const auto& [id, translation] : entries) {
    const std::size_t idAt = text.size();
    text.append(id);
    const std::size_t translationAt = text.size();
    text.append(translation);
    index << "\n    {" << idAt << ", " << id.size() << ", " << translationAt << ", " << translation.size() << "},";
  }
  if (text.size() > UINT32_MAX) {
    std::cerr << "embed_catalogues: " << file << " is too large\n";
    return false;
  }
  src << "const char kText" << suffix << "[] =";
  writeLiteral(src, text);
  src << ";\n\n";
  if (!entries.empty()) src << "const BuiltinEntry kIndex" << suffix << "[] = {" << index.str() << "\n};\n\n";
  count = entries.size();
  return true;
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
  std::ostringstream builtins;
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
    const std::string name = std::filesystem::path(argv[i]).filename().string();
    table << "    {\"" << prefix << name << "\", " << var << ", sizeof " << var << ", " << plain.size() << "},\n";

    const std::string suffix = std::to_string(i - 3);
    std::size_t count = 0;
    if (!writeBuiltin(src, argv[i], plain, suffix, count)) return 1;
    const std::string locale = name.substr(0, name.find('.'));
    builtins << "    {\"" << locale << "\", kText" << suffix << ", " << (count == 0 ? "nullptr" : "kIndex" + suffix)
             << ", " << count << "},\n";
  }
  src << "const EmbeddedAsset kAssets[] = {\n"
      << table.str() << "};\n\n"
      << "const BuiltinCatalogue kBuiltins[] = {\n"
      << builtins.str() << "};\n\n"
      << "}  // namespace\n\n"
      << "std::span<const EmbeddedAsset> EmbeddedAssets() { return kAssets; }\n\n"
      << "std::span<const BuiltinCatalogue> BuiltinCatalogues() { return kBuiltins; }\n\n"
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
