#pragma once
// Whole-file JSON load and save for the settings store and the host file.
#include <string>

#include <nlohmann/json.hpp>

#include "kestrix-cli-sdk/common/error/error.hpp"

namespace kestrix::configuration {

class Persistor {
 public:
  virtual ~Persistor() = default;
  // A missing file is an error for which IsNotExist() holds.
  virtual Error Load(nlohmann::json& target) = 0;
  virtual Error Save(const nlohmann::json& value) = 0;
  virtual bool IsNotExist(const Error& err) const = 0;
  // The same with member order kept, for files laid out by a record or
  // owned by another tool. The defaults go through Load/Save.
  virtual Error LoadOrdered(nlohmann::ordered_json& target);
  virtual Error SaveOrdered(const nlohmann::ordered_json& value);
};

// Saves indent by two blanks, create the folder (0700) when missing, and
// replace the file (0600) atomically: temporary file in the same folder, rename.
class DiskPersistor : public Persistor {
 public:
  explicit DiskPersistor(std::string filePath);
  Error Load(nlohmann::json& target) override;
  Error Save(const nlohmann::json& value) override;
  bool IsNotExist(const Error& err) const override;
  Error LoadOrdered(nlohmann::ordered_json& target) override;
  Error SaveOrdered(const nlohmann::ordered_json& value) override;
  const std::string& filePath() const { return filePath_; }

 private:
  std::string filePath_;
};

bool FileExists(const std::string& path);

}  // namespace kestrix::configuration
