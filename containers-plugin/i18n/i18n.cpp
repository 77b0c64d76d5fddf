// T, the locale choice and the loading of the chosen catalogue.
#include "containers-plugin/i18n/i18n.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <optional>
#include <utility>

#include "containers-plugin/i18n/catalogue.hpp"

namespace vc::i18n {
namespace {

struct Loaded {
  std::string locale;
  Catalogue catalogue;
};

// Set once at start, read by every thread afterwards. The catalogue in use is
// never freed: a task still translating while the process exits must not
// find it gone.
std::atomic<const Loaded*> active{nullptr};
std::atomic<MissHandler> missHandler{nullptr};

void install(const Loaded* next) {
  const Loaded* previous = active.exchange(next, std::memory_order_acq_rel);
  delete previous;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Makes the built-in catalogue of locale the one T reads; false when the
// build made none for it.
bool loadLocale(const std::string& locale) {
  for (const BuiltinCatalogue& builtin : BuiltinCatalogues()) {
    if (locale == builtin.locale) {
      install(new Loaded{locale, Catalogue::Builtin(builtin)});
      return true;
    }
  }
  return false;
}

}  // namespace

std::string T(const std::string& id, const Values& values) {
  const Loaded* loaded = active.load(std::memory_order_acquire);
  if (loaded == nullptr) return id;
  const std::optional<std::string_view> translation = loaded->catalogue.Find(id);
  if (!translation) {
    if (MissHandler handler = missHandler.load(std::memory_order_acquire)) handler(id);
    return id;
  }
  if (translation->find("{{") == std::string_view::npos) return std::string(*translation);
  auto filled = Fill(*translation, values);
  if (filled.err) return filled.err.message();
  if (filled.value.empty()) return id;
  return filled.value;
}

std::string ChooseLocale(const std::string& configLocale, const Detector& detector) {
  if (!configLocale.empty()) return configLocale;

  std::string system = detector.DetectLocale();
  if (!system.empty()) {
    if (auto hyphen = system.find('-'); hyphen != std::string::npos) system[hyphen] = '_';
    system = lower(system);
    for (const std::string& supported : kSupportedLocales) {
      if (lower(supported) == system) return supported;
    }
    if (system == "zh_cn" || system == "zh_sg") return "zh_Hans";
    if (system == "zh_hk" || system == "zh_tw") return "zh_Hant";
  }

  std::string language = lower(detector.DetectLanguage());
  if (language.size() == 2) {
    for (const std::string& supported : kSupportedLocales) {
      if (supported.compare(0, 2, language) == 0) return supported;
    }
  }
  return "en_US";
}

void Init(const std::string& configLocale, const Detector& detector) {
  std::string locale = ChooseLocale(configLocale, detector);
  // A host locale without a catalogue of ours must not keep the plugin from
  // starting: English serves then.
  if (!loadLocale(locale)) loadLocale("en_US");
}

kestrix::Error LoadCatalogue(const std::string& locale, std::string json) {
  auto parsed = Catalogue::Parse(std::move(json));
  if (parsed.err) return kestrix::Error("Catalogue " + locale + ": " + parsed.err.message());
  install(new Loaded{locale, std::move(parsed.value)});
  return {};
}

std::string ActiveLocale() {
  const Loaded* loaded = active.load(std::memory_order_acquire);
  return loaded == nullptr ? std::string() : loaded->locale;
}

void Unload() { install(nullptr); }

void SetMissHandler(MissHandler handler) { missHandler.store(handler, std::memory_order_release); }

}  // namespace vc::i18n
