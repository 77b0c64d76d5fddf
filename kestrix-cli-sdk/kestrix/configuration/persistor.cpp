/*
 * Loads, saves and updates JSON documents, chiefly in files on disk. A disk save makes sure of the
 * folder, takes a lock on a neighbouring ".lock" file and replaces the file in one step; an update
 * also reads the file inside that lock. The templates serve plain and ordered JSON alike. The
 * Persistor defaults build the ordered and update calls on Load and Save, and DiskPersistor
 * overrides them with the locked versions.
 */
#include "kestrix-cli-sdk/kestrix/configuration/persistor.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kestrix-cli-sdk/common/file_helpers/file_helpers.hpp"
#include "kestrix-cli-sdk/common/json_bounded/json_bounded.hpp"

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

// "/a/b" gives "/a", "/b" gives "/", and a bare "b" gives an empty text for the current folder.
std::string dirName(const std::string& path) {
  auto pos = path.find_last_of('/');
  if (pos == std::string::npos) return "";
  if (pos == 0) return "/";
  return path.substr(0, pos);
}

template <class Json>
Error loadInto(const std::string& path, Json& target) {
  auto content = file_helpers::ReadFile(path);
  // Passed on unchanged, because callers test its code for NotExist.
  if (content.err) return content.err;
  try {
    // When parsing throws, the assignment does not happen and target keeps its value.
    target = json_bounded::ParseOrThrow<Json>(content.value);
  } catch (const std::exception& e) {
    return Error("invalid JSON in " + path + ": " + plainMessage(e));
  }
  return {};
}

// Holds flock on "<file>.lock" for its lifetime. Advisory: it orders our
// own processes; the file itself is still only ever replaced by a rename.
class FileLock {
 public:
  static Result<std::unique_ptr<FileLock>> Take(const std::string& path) {
    // The lock needs a file of its own: a rename puts a new file under path, and a lock on the old
    // one would no longer keep others out.
    std::string lockPath = path + ".lock";
    // O_CLOEXEC keeps programs we start from inheriting the descriptor and with it the lock;
    // O_NOFOLLOW refuses a symbolic link in the lock's place.
    int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return {nullptr, Error("lock " + lockPath + ": " + std::strerror(errno))};
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      // Kept first, since close may change errno.
      int err = errno;
      ::close(fd);
      return {nullptr, Error("lock " + lockPath + ": " + std::strerror(err))};
    }
    return {std::unique_ptr<FileLock>(new FileLock(fd)), {}};
  }
  ~FileLock() { ::close(fd_); }  // closing releases the lock
  // A copy would close the same descriptor twice.
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_;
};

// Must run before FileLock::Take, which creates its file in the same folder.
Error ensureFolder(const std::string& path) {
  if (file_helpers::FileExists(path)) return {};
  auto target = file_helpers::ResolveLinks(path);
  if (target.err) return target.err;
  if (target.value != path) {
    // A dangling link: the folders it names are the user's to make, not ours.
    const std::string folder = dirName(target.value);
    struct stat st {};
    if (::stat(folder.empty() ? "." : folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return Error(path + " is a symbolic link to " + target.value + ", whose folder does not exist; create " +
                 (folder.empty() ? "it" : folder) + " or remove the link, then run the command again");
  }
  return file_helpers::MkdirAll(dirName(path), 0700);
}

// The caller must hold the FileLock for path.
template <class Json>
Error writeLocked(const std::string& path, const Json& value) {
  std::string bytes;
  try {
    // The replace handler turns invalid UTF-8 into U+FFFD, where the default would throw and lose
    // the save.
    bytes = value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return Error("cannot encode " + path + ": " + plainMessage(e));
  }
  if (auto target = file_helpers::ResolveLinks(path); !target.err) file_helpers::RemoveStaleTemporaries(target.value);
  return file_helpers::ReplaceFileAtomic(path, bytes, 0600);
}

template <class Json>
Error saveFrom(const std::string& path, const Json& value) {
  if (Error err = ensureFolder(path)) return err;
  auto lock = FileLock::Take(path);
  if (lock.err) return lock.err;
  return writeLocked(path, value);
}

// Reading, changing and writing share one lock. If two processes each change a different key, the
// second reads what the first wrote and both changes last.
template <class Json>
Error updateFile(const std::string& path, const std::function<Error(Json&)>& change) {
  if (Error err = ensureFolder(path)) return err;
  auto lock = FileLock::Take(path);
  if (lock.err) return lock.err;
  Json fresh;
  if (Error err = loadInto(path, fresh)) {
    if (err.code() != Error::Code::NotExist) return err;  // never save over a file that could not be read
    fresh = Json::object();
  }
  // A failed change leaves the file as it was.
  if (Error err = change(fresh)) return err;
  return writeLocked(path, fresh);
}

// Takes no lock of its own. The member pointers lead to virtual functions, so a derived class's
// overrides are the ones that run.
template <class Json>
Error updateThrough(Persistor& p, Error (Persistor::*load)(Json&), Error (Persistor::*save)(const Json&),
                    const std::function<Error(Json&)>& change) {
  Json fresh;
  if (Error err = (p.*load)(fresh)) {
    if (!p.IsNotExist(err)) return err;
    fresh = Json::object();
  }
  if (Error err = change(fresh)) return err;
  return (p.*save)(fresh);
}

}  // namespace

Error Persistor::LoadOrdered(nlohmann::ordered_json& target) {
  nlohmann::json plain;
  if (Error err = Load(plain)) return err;
  // nlohmann::json sorts its keys, so the source's order is already lost here; DiskPersistor
  // parses straight into the ordered type to keep it.
  target = nlohmann::ordered_json::parse(plain.dump());
  return {};
}

Error Persistor::SaveOrdered(const nlohmann::ordered_json& value) {
  return Save(nlohmann::json::parse(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
}

Error Persistor::Update(const Change& change) {
  return updateThrough<nlohmann::json>(*this, &Persistor::Load, &Persistor::Save, change);
}

Error Persistor::UpdateOrdered(const OrderedChange& change) {
  return updateThrough<nlohmann::ordered_json>(*this, &Persistor::LoadOrdered, &Persistor::SaveOrdered, change);
}

DiskPersistor::DiskPersistor(std::string filePath) : filePath_(std::move(filePath)) {}

Error DiskPersistor::Load(nlohmann::json& target) { return loadInto(filePath_, target); }

Error DiskPersistor::Save(const nlohmann::json& value) { return saveFrom(filePath_, value); }

Error DiskPersistor::LoadOrdered(nlohmann::ordered_json& target) { return loadInto(filePath_, target); }

Error DiskPersistor::SaveOrdered(const nlohmann::ordered_json& value) { return saveFrom(filePath_, value); }

Error DiskPersistor::Update(const Change& change) { return updateFile<nlohmann::json>(filePath_, change); }

Error DiskPersistor::UpdateOrdered(const OrderedChange& change) {
  return updateFile<nlohmann::ordered_json>(filePath_, change);
}

bool DiskPersistor::IsNotExist(const Error& err) const { return err && err.code() == Error::Code::NotExist; }

bool FileExists(const std::string& path) { return file_helpers::FileExists(path); }

}  // namespace kestrix::configuration
