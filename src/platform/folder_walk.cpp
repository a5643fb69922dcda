#include "platform/folder_walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

#include "base/unique_fd.hpp"
#include "base/os_error.hpp"
#include "base/marked_text.hpp"
#include "base/utf8.hpp"
#include "platform/shown_path.hpp"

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

// One folder on the way down: its descriptor, its entry names (read whole
// when it is entered, so no listing buffer stays open per level), the next
// name to look at, and the lengths of the path and relative folder texts
// before it was entered.
struct Level {
  int fd = -1;
  std::string names;  // NUL-terminated names, in enumeration order
  std::size_t next = 0;
  std::size_t path_size = 0;
  std::size_t relative_size = 0;
};

// Each folder is opened relative to its parent's descriptor and each entry
// looked up relative to its folder's, so the depth of a tree is bounded by
// the descriptors a process may hold, not by the longest path the system
// takes. Iterative: one Level per folder on the way down, and the current
// folder's path and relative texts grown and cut in place, so each entry's
// path is built once.
class Walker {
 public:
  explicit Walker(std::size_t max_entries) : max_entries_(max_entries) {}
  ~Walker() {
    for (const Level& level : levels_) ::close(level.fd);
  }
  Walker(const Walker&) = delete;
  Walker& operator=(const Walker&) = delete;

  Result<void> walk(const std::string& shown) {
    // The folder the caller names, as a listing shows it (shown_path_target).
    const std::optional<std::string> dir = shown_path_target(shown);
    if (!dir) return step_failed("读取目录", path_error_text(shown, errno));
    path_ = utf8::to_marked(*dir);
    relative_ = root_name(*dir);
    if (auto entered = enter(AT_FDCWD, dir->c_str(), path_.size(), relative_.size()); !entered) return entered;
    while (!levels_.empty()) {
      Level& level = levels_.back();
      if (level.next >= level.names.size()) {
        leave();
        continue;
      }
      const char* name = level.names.c_str() + level.next;
      const std::size_t name_size = std::strlen(name);
      level.next += name_size + 1;

      struct stat st {};
      if (::fstatat(level.fd, name, &st, 0) != 0) {
        // A dangling link, a link loop, or an entry gone since the listing.
        if (errno == ENOENT || errno == ELOOP) continue;
        return fail(os_error_text(errno));
      }
      if (S_ISDIR(st.st_mode)) {
        if (entered_.contains({st.st_dev, st.st_ino})) continue;
        const std::size_t path_size = path_.size(), relative_size = relative_.size();
        const std::string display = utf8::to_marked(std::string_view(name, name_size));
        append_component(path_, display);
        relative_ += relative_.empty() ? display : "/" + display;
        if (auto entered = enter(level.fd, name, path_size, relative_size); !entered) return entered;
      } else if (S_ISREG(st.st_mode)) {
        if (entries_.size() >= max_entries_) {
          return step_failed("读取目录", "文件数超过上限 " + std::to_string(max_entries_));
        }
        WalkEntry entry{path_, relative_};
        append_component(entry.path, utf8::to_marked(std::string_view(name, name_size)));
        entries_.push_back(std::move(entry));
      }
    }
    return ok();
  }

  std::vector<WalkEntry> take() && { return std::move(entries_); }

 private:
  // "a" + "b" is "a/b"; a path that ends in a separator takes no second one.
  static void append_component(std::string& path, std::string_view name) {
    if (!path.empty() && path.back() != '/') path += '/';
    path += name;
  }

  // Opens the folder `name` of the folder open as `parent`, whose path is
  // now path_, and reads its names; the error names the folder.
  Result<void> enter(int parent, const char* name, std::size_t path_size, std::size_t relative_size) {
    // The walked folder itself goes unnamed, as the caller gave it, unless
    // the process is out of descriptors.
    const bool root = levels_.empty();
    const auto failed = [&](int error) {
      const bool named = !root || error == EMFILE || error == ENFILE;
      return step_failed("读取目录", os_error_text(error) + (named ? ": " + path_ : std::string()));
    };
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return failed(errno);
    levels_.push_back(Level{fd, {}, 0, path_size, relative_size});
    struct stat self {};
    if (::fstat(fd, &self) != 0) return fail(os_error_text(errno));
    entered_.emplace(self.st_dev, self.st_ino);
    // The listing reads a copy of the descriptor and closes it when done.
    const int listing_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (listing_fd < 0) return failed(errno);
    DirHandle listing(::fdopendir(listing_fd));
    if (!listing) {
      const int error = errno;
      ::close(listing_fd);
      return failed(error);
    }
    std::string& names = levels_.back().names;
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(listing.get());
      if (entry == nullptr) {
        if (errno != 0) return fail(os_error_text(errno));
        break;
      }
      const std::string_view entry_name(entry->d_name);
      if (entry_name == "." || entry_name == "..") continue;
      names.append(entry_name);
      names += '\0';
    }
    return ok();
  }

  void leave() {
    const Level& level = levels_.back();
    ::close(level.fd);
    path_.resize(level.path_size);
    relative_.resize(level.relative_size);
    levels_.pop_back();
  }

  std::size_t max_entries_;
  std::vector<Level> levels_;
  std::string path_;
  std::string relative_;
  std::set<FolderId> entered_;
  std::vector<WalkEntry> entries_;
};

}  // namespace

int open_walked_path(const std::string& path, int flags) {
  const int direct = ::open(path.c_str(), flags);
  if (direct >= 0 || errno != ENAMETOOLONG) return direct;
  int folder = ::open(path.starts_with('/') ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  std::size_t at = 0;
  while (folder >= 0) {
    while (at < path.size() && path[at] == '/') ++at;
    const std::size_t slash = path.find('/', at);
    const std::string name = path.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
    // The last name is opened as asked; a trailing separator makes the one before it last.
    const std::size_t after = slash == std::string::npos ? path.size() : path.find_first_not_of('/', slash);
    const bool last = after == std::string::npos || after >= path.size();
    const int next = ::openat(folder, name.empty() ? "." : name.c_str(), last ? flags : O_PATH | O_DIRECTORY | O_CLOEXEC);
    const int error = errno;
    ::close(folder);
    errno = error;
    if (last) return next;
    folder = next;
    at = after;
  }
  return -1;
}

Result<std::vector<WalkEntry>> walk_local_dir(const std::string& dir, std::size_t max_entries) {
  Walker walker(max_entries);
  Result<void> done = walker.walk(dir);
  if (!done) return std::move(done).take_error();
  return std::move(walker).take();
}

}  // namespace lumdra::platform
