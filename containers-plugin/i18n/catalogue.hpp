#pragma once
// Inside the message catalogue unit: the embedded assets, the loaded
// catalogue and the placeholder filling. Callers outside the unit use
// i18n.hpp; tests use this header to reach the same code paths directly.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "containers-plugin/i18n/i18n.hpp"
#include "kestrix-cli-sdk/common/error/error.hpp"

namespace vc::i18n {

// One catalogue as the build embedded it: gzip bytes and the size they
// inflate to.
struct EmbeddedAsset {
  const char* name;  // "containers-plugin/i18n/resources/en_US.all.json"
  const unsigned char* gzipped;
  std::size_t gzippedSize;
  std::size_t size;
};

// The table the build writes (catalogues.cpp in the build tree).
std::span<const EmbeddedAsset> EmbeddedAssets();

// Looks a name up in a table and inflates its bytes; Asset() is this over
// EmbeddedAssets().
kestrix::Result<std::string> LookupAsset(std::span<const EmbeddedAsset> table, const std::string& name);

inline constexpr const char* kResourceDir = "containers-plugin/i18n/resources/";

// One entry of a catalogue decoded at build time: where its id and its
// translation sit in the catalogue's text. Offsets, not pointers, so that the
// tables need no relocation when the program starts.
struct BuiltinEntry {
  std::uint32_t id, idSize, translation, translationSize;
};

// A catalogue decoded at build time from the same file as its embedded asset:
// its entries sorted by id (bytewise), each id once.
struct BuiltinCatalogue {
  const char* locale;  // "de_DE"
  const char* text;
  const BuiltinEntry* entries;
  std::size_t count;
};

// The table the build writes beside EmbeddedAssets (catalogues.cpp).
std::span<const BuiltinCatalogue> BuiltinCatalogues();

class Catalogue {
 public:
  // The JSON array of {"id", "translation"} objects; anything else is an error.
  // The catalogue keeps json's buffer and decodes the texts in it.
  static kestrix::Result<Catalogue> Parse(std::string json);
  // A catalogue the build decoded: nothing to read or allocate at start.
  static Catalogue Builtin(const BuiltinCatalogue& table);

  std::optional<std::string_view> Find(std::string_view id) const;
  // Every entry, sorted by id.
  std::vector<std::pair<std::string_view, std::string_view>> Sorted() const;

 private:
  // What Find reads, built in or parsed alike.
  BuiltinCatalogue table_{"", "", nullptr, 0};
  // A parsed catalogue's own text (its texts decoded in place) and index,
  // which table_ points into; both keep their buffers when the catalogue moves.
  std::unique_ptr<std::string> text_;
  std::vector<BuiltinEntry> entries_;
};

// Replaces each {{.Name}} of a translation by values[Name]. A name without a
// value renders "<no value>", so a missing value shows in the text instead
// of vanishing. Any other action, or an unclosed one, is an error.
kestrix::Result<std::string> Fill(std::string_view translation, const Values& values);

// Makes the catalogue in json the one T reads, for the named locale. On an
// error the current catalogue stays.
kestrix::Error LoadCatalogue(const std::string& locale, std::string json);

// The locale whose catalogue T reads; empty when none is loaded.
std::string ActiveLocale();

// Called with each id that T looks up in a loaded catalogue and does not
// find. Ids that reach T from tables rather than literals escape the source
// scan; tests catch them through this. Null turns it off.
using MissHandler = void (*)(const std::string& id);
void SetMissHandler(MissHandler handler);

// Drops the loaded catalogue: T returns every id unchanged again, as before Init.
void Unload();

}  // namespace vc::i18n
