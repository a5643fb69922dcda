#include "platform/folder_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <set>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

#include "base/unique_fd.hpp"
#include "base/os_error.hpp"
#include "base/utf8.hpp"

namespace fs = std::filesystem;

namespace lumdra::platform {

void to_json(Json& j, const WalkEntry& entry) {
  j = Json{{"path", entry.path}, {"dirName", entry.dir_name}};
}

namespace {

// Identity of a folder, so a second way into it is recognised.
using FolderId = std::pair<dev_t, ino_t>;

// The walked folder's own name: its last component, ignoring trailing
// separators and "." components; "upload" for a root, "..", or a name that
// is not valid UTF-8.
std::string root_name(const std::string& dir) {
  std::string last;
  for (const fs::path& part : fs::path(dir)) {
    const std::string s = part.string();
    if (s.empty() || s == ".") continue;
    last = s;
  }
  if (last.empty() || last == "/" || last == ".." || !utf8::is_valid(last)) return "upload";
  return last;
}

// Each folder is opened relative to its parent's descriptor and each entry
// looked up relative to its folder's, so the depth of a tree is bounded by
// the descriptors a process may hold, not by the longest path the system
// takes.
class Walker {
 public:
  explicit Walker(std::size_t max_entries) : max_entries_(max_entries) {}

  // Walks the folder `name` of the folder open as `parent` (AT_FDCWD: the
  // working folder); `folder` is its full path.
  Result<void> walk(int parent, const char* name, const fs::path& folder, const std::string& relative) {
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      // Out of descriptors: a tree this deep is refused by its path.
      if (error == EMFILE || error == ENFILE) {
        return step_failed("读取目录", os_error_text(error) + ": " + utf8::to_lossy(folder.string()));
      }
      return step_failed("读取目录", os_error_text(error));
    }
    DirHandle dir(::fdopendir(fd));
    if (!dir) {
      const int error = errno;
      ::close(fd);
      return step_failed("读取目录", os_error_text(error));
    }
    struct stat self {};
    if (::fstat(fd, &self) != 0) return fail(os_error_text(errno));
    entered_.emplace(self.st_dev, self.st_ino);

    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir.get());
      if (entry == nullptr) {
        if (errno != 0) return fail(os_error_text(errno));
        break;
      }
      const std::string_view entry_name(entry->d_name);
      if (entry_name == "." || entry_name == "..") continue;

      struct stat st {};
      if (::fstatat(fd, entry->d_name, &st, 0) != 0) {
        // A dangling link, a link loop, or an entry gone since the listing.
        if (errno == ENOENT || errno == ELOOP) continue;
        return fail(os_error_text(errno));
      }
      const fs::path path = folder / entry->d_name;
      if (S_ISDIR(st.st_mode)) {
        if (entered_.contains({st.st_dev, st.st_ino})) continue;
        const std::string display = utf8::to_lossy(entry_name);
        Result<void> sub = walk(fd, entry->d_name, path, relative.empty() ? display : relative + "/" + display);
        if (!sub) return sub;
      } else if (S_ISREG(st.st_mode)) {
        if (entries_.size() >= max_entries_) {
          return step_failed("读取目录", "文件数超过上限 " + std::to_string(max_entries_));
        }
        entries_.push_back(WalkEntry{utf8::to_lossy(path.string()), relative});
      }
    }
    return ok();
  }

  std::vector<WalkEntry> take() && { return std::move(entries_); }

 private:
  std::size_t max_entries_;
  std::set<FolderId> entered_;
  std::vector<WalkEntry> entries_;
};

}  // namespace

Result<std::vector<WalkEntry>> walk_local_dir(const std::string& dir, std::size_t max_entries) {
  Walker walker(max_entries);
  Result<void> done = walker.walk(AT_FDCWD, dir.c_str(), fs::path(dir), root_name(dir));
  if (!done) return std::move(done).take_error();
  return std::move(walker).take();
}

}  // namespace lumdra::platform
