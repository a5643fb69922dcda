/*
 * Turns a path as displayed back into the path to open, by comparing the files its two readings
 * lead to. A path without U+FFFD has only one reading and skips the lookups.
 */
#include "platform/shown_path.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/marked_text.hpp"
#include "base/unique_fd.hpp"
#include "platform/folder_walk.hpp"

namespace lumdra::platform {
namespace {

// The device and inode `path` leads to, links followed; nothing when it leads nowhere.
std::optional<std::pair<dev_t, ino_t>> identity(const std::string& path) {
  // O_PATH is enough for fstat and needs no read permission on the file itself.
  const UniqueFd fd(open_walked_path(path, O_PATH | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0) return std::nullopt;
  return std::pair{st.st_dev, st.st_ino};
}

}  // namespace

std::optional<std::string> shown_path_target(const std::string& shown) {
  if (shown.find("\xEF\xBF\xBD") == std::string::npos) return shown;
  std::optional<std::string> marked = utf8::from_marked(shown);
  if (!marked || *marked == shown) return shown;
  const auto as_marked = identity(*marked);
  // When neither reading exists the marked bytes are returned, so a later open reports the error.
  if (!as_marked) return identity(shown) ? shown : *std::move(marked);
  const auto as_shown = identity(shown);
  if (as_shown && *as_shown != *as_marked) {
    errno = ENOTUNIQ;
    return std::nullopt;
  }
  return marked;
}

int open_shown_path(const std::string& shown, int flags) {
  const std::optional<std::string> target = shown_path_target(shown);
  if (!target) return -1;
  return open_walked_path(*target, flags);
}

}  // namespace lumdra::platform
