#include "kestrix-cli-sdk/kestrix/configuration/persistor.hpp"

#include "kestrix-cli-sdk/common/file_helpers/file_helpers.hpp"

namespace kestrix::configuration {
namespace {

// nlohmann prefixes its messages with an internal tag; users need the rest.
std::string plainMessage(const std::exception& e) {
  std::string what = e.what();
  if (what.rfind("[json.exception.", 0) == 0) {
    auto pos = what.find("] ");
    if (pos != std::string::npos) return what.substr(pos + 2);
  }
  return what;
}

std::string dirName(const std::string& path) {
  auto pos = path.find_last_of('/');
  if (pos == std::string::npos) return "";
  if (pos == 0) return "/";
  return path.substr(0, pos);
}

template <class Json>
Error loadInto(const std::string& path, Json& target) {
  auto content = file_helpers::ReadFile(path);
  if (content.err) return content.err;
  try {
    target = Json::parse(content.value);
  } catch (const std::exception& e) {
    return Error("invalid JSON in " + path + ": " + plainMessage(e));
  }
  return {};
}

template <class Json>
Error saveFrom(const std::string& path, const Json& value) {
  std::string bytes;
  try {
    bytes = value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return Error("cannot encode " + path + ": " + plainMessage(e));
  }
  if (!file_helpers::FileExists(path)) {
    if (Error err = file_helpers::MkdirAll(dirName(path), 0700)) return err;
  }
  return file_helpers::WriteFileAtomic(path, bytes, 0600);
}

}  // namespace

Error Persistor::LoadOrdered(nlohmann::ordered_json& target) {
  nlohmann::json plain;
  if (Error err = Load(plain)) return err;
  target = nlohmann::ordered_json::parse(plain.dump());
  return {};
}

Error Persistor::SaveOrdered(const nlohmann::ordered_json& value) {
  return Save(nlohmann::json::parse(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
}

DiskPersistor::DiskPersistor(std::string filePath) : filePath_(std::move(filePath)) {}

Error DiskPersistor::Load(nlohmann::json& target) { return loadInto(filePath_, target); }

Error DiskPersistor::Save(const nlohmann::json& value) { return saveFrom(filePath_, value); }

Error DiskPersistor::LoadOrdered(nlohmann::ordered_json& target) { return loadInto(filePath_, target); }

Error DiskPersistor::SaveOrdered(const nlohmann::ordered_json& value) { return saveFrom(filePath_, value); }

bool DiskPersistor::IsNotExist(const Error& err) const { return err && err.code() == Error::Code::NotExist; }

bool FileExists(const std::string& path) { return file_helpers::FileExists(path); }

}  // namespace kestrix::configuration
