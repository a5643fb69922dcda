#include "platform/startup_sweep.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "base/unique_fd.hpp"
#include "platform/app_folder.hpp"
#include "platform/atomic_file.hpp"
#include "platform/protected_storage.hpp"

namespace fs = std::filesystem;

namespace lumdra::platform {

namespace {

enum class Kind { file, folder };

bool all_of(std::string_view s, int (*is_class)(int)) {
  for (const char c : s) {
    if (!is_class(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

int is_lower_hex(int c) { return std::isdigit(c) || (c >= 'a' && c <= 'f'); }

// "<prefix><count characters of the class><suffix>".
bool matches(std::string_view name, std::string_view prefix, std::size_t count, int (*is_class)(int),
             std::string_view suffix) {
  if (name.size() != prefix.size() + count + suffix.size()) return false;
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
  return all_of(name.substr(prefix.size(), count), is_class);
}

bool is_write_temp(std::string_view name) {
  return matches(name, kWriteTempPrefix, kTempRandomLength, is_lower_hex, kWriteTempSuffix);
}

bool is_key_temp(std::string_view name) {
  // mkostemp's template: six letters or digits after "seal.key.".
  return matches(name, std::string(kKeyFileName) + ".", 6, [](int c) { return std::isalnum(c); }, "");
}

bool is_migration_temp(std::string_view name) {
  return matches(name, std::string(kConfigFolderName) + std::string(kMigrationInfix), kMigrationRandomLength,
                 is_lower_hex, "");
}

// The age at full resolution, against the precise real-time clock: the file
// system may stamp an entry from a finer clock than time()'s, so a fresh
// entry can carry the next whole second while time() still gives the last.
bool old_enough(const struct stat& st, std::chrono::seconds min_age) {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const auto age = std::chrono::seconds(now.tv_sec - st.st_mtim.tv_sec) +
                   std::chrono::nanoseconds(now.tv_nsec - st.st_mtim.tv_nsec);
  return age >= min_age;
}

// Removes the entries of `folder` (not below it) of `kind` whose names
// match, when old enough.
void sweep_folder(const fs::path& folder, bool (*match)(std::string_view), Kind kind,
                  std::chrono::seconds min_age, std::vector<fs::path>& removed) {
  DirHandle dir(::opendir(folder.c_str()));
  if (!dir) return;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (!match(entry->d_name)) continue;
    const fs::path path = folder / entry->d_name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !old_enough(st, min_age)) continue;
    std::error_code ec;
    if (kind == Kind::file && S_ISREG(st.st_mode)) {
      if (::unlink(path.c_str()) == 0) removed.push_back(path);
    } else if (kind == Kind::folder && S_ISDIR(st.st_mode)) {
      // remove_all removes links inside, never what they point to.
      fs::remove_all(path, ec);
      if (!ec) removed.push_back(path);
    }
  }
}

// "<executable>.new", the file a self-update install writes before renaming
// it over the executable.
void sweep_staged_install(const fs::path& executable, std::chrono::seconds min_age,
                          std::vector<fs::path>& removed) {
  const fs::path staged(executable.string() + ".new");
  struct stat st {};
  if (::lstat(staged.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !old_enough(st, min_age)) return;
  if (::unlink(staged.c_str()) == 0) removed.push_back(staged);
}

// The folder of the share-sync caches inside the config folder; they are
// written as every config file is.
constexpr const char* kSyncCacheFolderName = "sync_cache";

}  // namespace

std::vector<fs::path> sweep_interrupted_writes(const fs::path& app_dir, std::chrono::seconds min_age,
                                               const std::optional<fs::path>& executable) {
  std::vector<fs::path> removed;
  sweep_folder(app_dir / kConfigFolderName, is_write_temp, Kind::file, min_age, removed);
  sweep_folder(app_dir / kConfigFolderName / kSyncCacheFolderName, is_write_temp, Kind::file, min_age, removed);
  if (executable) sweep_staged_install(*executable, min_age, removed);
  sweep_folder(app_dir / kKeyFolderName, is_key_temp, Kind::file, min_age, removed);
  sweep_folder(app_dir, is_migration_temp, Kind::folder, min_age, removed);
  return removed;
}

}  // namespace lumdra::platform
