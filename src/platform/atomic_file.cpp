#include "platform/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <system_error>

#include "base/unique_fd.hpp"
#include "base/os_error.hpp"

namespace fs = std::filesystem;

namespace lumdra::platform {

namespace {

Error os_fail(int code) { return fail(os_error_text(code)); }

std::string random_hex() {
  std::random_device rd;
  std::uniform_int_distribution<unsigned> nibble(0, 15);
  std::string s;
  for (int i = 0; i < 16; ++i) s.push_back("0123456789abcdef"[nibble(rd)]);
  return s;
}

// The file a write to `path` replaces: links are followed to their target,
// as opening the path for writing would.
Result<fs::path> write_target(const fs::path& path) {
  fs::path p = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    std::error_code ec;
    const fs::path link = fs::read_symlink(p, ec);
    if (ec) return fail(os_error_text(ec));
    p = link.is_absolute() ? link : p.parent_path() / link;
  }
  return os_fail(ELOOP);
}

Result<void> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_fail(errno);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok();
}

// Writes the whole buffer, then flushes it to disk.
Result<void> write_all_and_sync(int fd, std::string_view data) {
  Result<void> written = write_all(fd, data);
  if (written && ::fsync(fd) != 0) return os_fail(errno);
  return written;
}

// Flushes the folder's entries so the rename survives a crash. Best effort:
// the content is already in place either way.
void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

Result<void> replace_file(const fs::path& path, std::string_view content) {
  Result<fs::path> resolved = write_target(path);
  if (!resolved) return std::move(resolved).take_error();
  const fs::path target = *resolved;

  struct stat old {};
  const bool replacing = ::stat(target.c_str(), &old) == 0;
  if (replacing && S_ISDIR(old.st_mode)) return os_fail(EISDIR);
  if (replacing && !S_ISREG(old.st_mode)) {
    // A device or pipe is written into, never replaced by a file.
    const int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return os_fail(errno);
    const UniqueFd closer(fd);
    return write_all(fd, content);
  }

  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  fs::path temp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    temp = folder / (".lumdra-write-" + random_hex() + ".tmp");
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && (errno != EEXIST || attempt == 15)) return os_fail(errno);
  }

  // The replaced file's mode carries over; failing that, the fresh file's
  // default mode is no reason to refuse the write.
  if (replacing) ::fchmod(fd, old.st_mode & 07777);
  Result<void> written = write_all_and_sync(fd, content);
  if (::close(fd) != 0 && written) written = os_fail(errno);
  if (written && ::rename(temp.c_str(), target.c_str()) != 0) written = os_fail(errno);
  if (!written) {
    ::unlink(temp.c_str());
    return written;
  }
  sync_folder(folder);
  return written;
}

}  // namespace lumdra::platform
