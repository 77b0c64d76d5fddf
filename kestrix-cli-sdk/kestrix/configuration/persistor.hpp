#pragma once
// Whole-file JSON load and save for the settings store and the host file.
#include <functional>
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
  // Read-modify-write of this process's change alone: the store is read
  // afresh (a missing one reads as an empty object), change is applied to
  // it, and the result saved, unless change or the read fails. The defaults
  // go through Load/Save; DiskPersistor holds a lock across all three, so
  // that two processes saving at once never undo each other's changes.
  using Change = std::function<Error(nlohmann::json&)>;
  using OrderedChange = std::function<Error(nlohmann::ordered_json&)>;
  virtual Error Update(const Change& change);
  virtual Error UpdateOrdered(const OrderedChange& change);
};

// Saves indent by two blanks, create the folder (0700) when missing, and
// replace the file atomically: temporary file in the same folder, rename; a
// new file gets 0600, an existing one keeps its owner and mode, a symbolic
// link stays a link to the replaced file. Saves and updates hold an advisory
// lock (flock) on "<file>.lock", under which leftovers of a writer that died
// are removed. Only a regular file of at most 16 MiB is read.
class DiskPersistor : public Persistor {
 public:
  explicit DiskPersistor(std::string filePath);
  Error Load(nlohmann::json& target) override;
  Error Save(const nlohmann::json& value) override;
  bool IsNotExist(const Error& err) const override;
  Error LoadOrdered(nlohmann::ordered_json& target) override;
  Error SaveOrdered(const nlohmann::ordered_json& value) override;
  Error Update(const Change& change) override;
  Error UpdateOrdered(const OrderedChange& change) override;
  const std::string& filePath() const { return filePath_; }

 private:
  std::string filePath_;
};

bool FileExists(const std::string& path);

}  // namespace kestrix::configuration
