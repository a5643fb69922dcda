/*
 * Collects a file's size, times and digests, the numbers as decimal strings. read_file_facts takes
 * the metadata from read_file_stat first, then opens the path and reads the content once for both
 * hashes.
 */
#include "drives/common/file_facts.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "base/os_error.hpp"
#include "base/unique_fd.hpp"
#include "base/digests.hpp"
#include "commands/system.hpp"
#include "platform/folder_walk.hpp"
#include "platform/shown_path.hpp"

namespace lumdra::drives {
namespace {

constexpr std::size_t kHashBuffer = 1 << 20;

// 1700000000 s and 123456789 ns give "1700000000123". Times before 1970 become "0", which also
// stands for an unknown time below.
std::string unix_ms_text(const struct statx_timestamp& t) {
  if (t.tv_sec < 0) return "0";
  return std::to_string(static_cast<std::uint64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000);
}

}  // namespace

void to_json(Json& j, const FileStat& s) { j = Json{{"size", s.size}, {"mtime", s.mtime}, {"ctime", s.ctime}}; }

void to_json(Json& j, const FileFacts& f) {
  j = Json{{"md5", f.md5}, {"sha1", f.sha1}, {"size", f.size}, {"mtime", f.mtime}, {"ctime", f.ctime}};
}

Result<FileStat> read_file_stat(const std::string& path) {
  const auto failed = [](const std::string& cause) { return fail("读取文件信息失败: " + cause); };
  if (commands::holds_nul(path)) return failed(commands::kPathHasNul);
  // Not every file system records a birth time, so the returned mask is tested before each time is
  // used.
  constexpr unsigned kMask = STATX_SIZE | STATX_MTIME | STATX_BTIME;
  const std::optional<std::string> target = platform::shown_path_target(path);
  if (!target) return failed(path_error_text(path, errno));
  struct statx st {};
  if (::statx(AT_FDCWD, target->c_str(), 0, kMask, &st) != 0) {
    if (errno != ENAMETOOLONG) return failed(path_error_text(path, errno));
    // A path the folder walk listed below the longest the system takes.
    UniqueFd fd(platform::open_walked_path(*target, O_PATH | O_CLOEXEC));
    // With an empty path and AT_EMPTY_PATH, statx describes the open descriptor itself; O_PATH
    // needs no read permission on the file.
    if (!fd || ::statx(fd.get(), "", AT_EMPTY_PATH, kMask, &st) != 0) return failed(path_error_text(path, errno));
  }
  FileStat stat;
  stat.size = std::to_string(st.stx_size);
  stat.mtime = (st.stx_mask & STATX_MTIME) ? unix_ms_text(st.stx_mtime) : "0";
  const std::string birth = (st.stx_mask & STATX_BTIME) ? unix_ms_text(st.stx_btime) : "0";
  // The field holds the birth time, not the inode change time, and falls back to the modification
  // time when birth is "0".
  stat.ctime = birth == "0" ? stat.mtime : birth;
  return stat;
}

Result<FileFacts> read_file_facts(const std::string& path) {
  auto stat = read_file_stat(path);
  if (!stat.ok()) return std::move(stat).take_error();
  // Non-blocking, so a pipe without a writer is refused instead of waited on.
  UniqueFd fd(platform::open_shown_path(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return fail("打开文件失败: " + path_error_text(path, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail("打开文件失败: " + last_os_error_text());
  // A device or pipe may never end: only regular files are hashed.
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    return fail(std::string("打开文件失败: ") + commands::kNotRegularFile);
  }
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  // A folder passes the type test above and fails at the first read, so it gets the read message,
  // not the open one.
  std::string read_error;
  const auto hashes = md5_sha1_two_threads([&](char* buffer, std::size_t capacity) -> std::ptrdiff_t {
    for (;;) {
      const ssize_t got = ::read(fd.get(), buffer, capacity);
      if (got >= 0) return got;
      if (errno == EINTR) continue;
      // Saved at once, because errno belongs to the thread and later calls may overwrite it before
      // the hashing returns.
      read_error = last_os_error_text();
      return -1;
    }
  }, kHashBuffer);
  if (!hashes) return fail("读取文件失败: " + read_error);
  return FileFacts{hashes->md5, hashes->sha1, std::move(stat->size), std::move(stat->mtime), std::move(stat->ctime)};
}

}  // namespace lumdra::drives
