#include "platform/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "base/write_all.hpp"
#include "base/hex.hpp"
#include "base/unique_fd.hpp"
#include "base/os_error.hpp"

namespace fs = std::filesystem;

namespace lumdra::platform {

namespace {

Error os_fail(int code) { return fail(os_error_text(code)); }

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

// A device or pipe is written into, never replaced by a file. The open does
// not wait: a pipe without a reader fails (ENXIO) instead of blocking.
Result<void> write_into(const fs::path& target, std::string_view content) {
  const int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return os_fail(errno);
  const UniqueFd closer(fd);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return os_fail(errno);
  return write_all(fd, content);
}

// Rewrites an open file from its start, for a file a replacement could not
// give back its owner.
Result<void> rewrite_in_place(int fd, std::string_view content) {
  if (::ftruncate(fd, 0) != 0) return os_fail(errno);
  return write_all_and_sync(fd, content);
}

// Gives the fresh file the replaced file's owner, group and the mode bits of
// `mask`; false when the owner or group cannot be given (a file of another
// user or group).
bool take_over_identity(int fd, const struct stat& old, mode_t mask) {
  struct stat fresh {};
  if (::fstat(fd, &fresh) != 0) return false;
  if ((fresh.st_uid != old.st_uid || fresh.st_gid != old.st_gid) &&
      ::fchown(fd, old.st_uid, old.st_gid) != 0) {
    return false;
  }
  // After the owner: a change of owner clears the set-id bits. Failing this,
  // the fresh file's default mode is no reason to refuse the write.
  ::fchmod(fd, old.st_mode & mask);
  return true;
}

}  // namespace

Result<void> replace_file(const fs::path& path, std::string_view content, bool owner_only) {
  Result<fs::path> resolved = write_target(path);
  if (!resolved) return std::move(resolved).take_error();
  const fs::path target = *resolved;

  struct stat old {};
  const bool replacing = ::stat(target.c_str(), &old) == 0;
  if (replacing && S_ISDIR(old.st_mode)) return os_fail(EISDIR);
  if (replacing && !S_ISREG(old.st_mode)) return write_into(target, content);

  // The rename needs only the folder's permission: opening the file for
  // writing first refuses what writing in place would (its mode, a
  // read-only mount, an immutable file). Nothing is truncated here.
  const UniqueFd current(replacing ? ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC) : -1);
  if (replacing && !current) return os_fail(errno);

  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  fs::path temp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    temp = folder / (std::string(kWriteTempPrefix) + random_hex(kTempRandomLength) + std::string(kWriteTempSuffix));
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, owner_only ? 0600 : 0666);
    if (fd < 0 && (errno != EEXIST || attempt == 15)) return os_fail(errno);
  }

  if (replacing && !take_over_identity(fd, old, owner_only ? 0700 : 07777)) {
    ::close(fd);
    ::unlink(temp.c_str());
    return rewrite_in_place(current.get(), content);
  }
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
