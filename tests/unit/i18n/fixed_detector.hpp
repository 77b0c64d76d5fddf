#pragma once
// A locale detector that answers what the test says.
#include <string>
#include <utility>

#include "containers-plugin/i18n/i18n.hpp"

namespace i18n_test {

class FixedDetector : public vc::i18n::Detector {
 public:
  FixedDetector(std::string locale, std::string language)
      : locale_(std::move(locale)), language_(std::move(language)) {}
  std::string DetectLocale() const override { return locale_; }
  std::string DetectLanguage() const override { return language_; }

 private:
  std::string locale_, language_;
};

}  // namespace i18n_test
