#pragma once
// Every user-visible text of the plugin is its English wording passed
// through T; the catalogue of the locale chosen at start supplies the rest.
#include <map>
#include <string>
#include <vector>

#include "kestrix-cli-sdk/common/error/error.hpp"

namespace vc::i18n {

using Values = std::map<std::string, std::string>;

// Fills {{.Name}} from values; an id the catalogue lacks comes back unchanged.
std::string T(const std::string& id, const Values& values = {});

class Detector {
 public:
  virtual ~Detector() = default;
  virtual std::string DetectLocale() const = 0;    // e.g. "pt-BR", "" when unknown
  virtual std::string DetectLanguage() const = 0;  // e.g. "pt"
};

// LC_ALL, then LC_MESSAGES, then LANG ("pt_BR.UTF-8" gives "pt-BR"; C/POSIX nothing).
class PosixDetector : public Detector {
 public:
  std::string DetectLocale() const override;
  std::string DetectLanguage() const override;
};

inline const std::vector<std::string> kSupportedLocales = {"de_DE", "en_US", "es_ES", "fr_FR",   "it_IT",
                                                           "ja_JA", "ko_KR", "pt_BR", "zh_Hans", "zh_Hant"};

// The locale the host configuration's locale, then the detector, point to.
std::string ChooseLocale(const std::string& configLocale, const Detector& detector);

// Chooses the locale, loads its catalogue and sets T. Once, at start.
// A host locale without a catalogue of ours gets the English one.
void Init(const std::string& configLocale, const Detector& detector);

// Uncompressed bytes of an embedded asset ("containers-plugin/i18n/resources/en_US.all.json").
kestrix::Result<std::string> Asset(const std::string& name);
std::vector<std::string> AssetNames();

}  // namespace vc::i18n

namespace vc {
using i18n::T;
}
