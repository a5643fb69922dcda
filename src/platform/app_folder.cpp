/*
 * Finds the per-user folder and the running executable, copies folder trees and measures free
 * space. Both public copies go through one recursive helper and differ in where it writes and
 * whether it flushes. The all-or-nothing copy builds its tree beside the target, so the closing
 * rename stays within one folder and switches the result in at once. The functions share no state.
 */
#include "platform/app_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>

#include "base/hex.hpp"
#include "base/os_error.hpp"
#include "base/unique_fd.hpp"

namespace fs = std::filesystem;

namespace lumdra::platform {

namespace {

// A relative value counts as unset, so the caller moves on to its next choice: with
// XDG_DATA_HOME=data and HOME=/home/u, HOME decides.
std::optional<fs::path> usable_dir(const EnvLookup& env, const char* name) {
  std::optional<std::string> value = env(name);
  if (!value || value->empty()) return std::nullopt;
  fs::path p(*value);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

Error os_fail(int code) { return fail(os_error_text(code)); }

// Copies one file's content, following links; replaces `target`. With
// `flush`, the copy is on disk before this returns.
Result<void> copy_file_content(const fs::path& source, const fs::path& target, bool flush) {
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return os_fail(errno);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return os_fail(errno);
  // Opening a folder read-only succeeds, so a link to a folder gets this far; it is refused before
  // the target is created or truncated.
  if (S_ISDIR(st.st_mode)) return os_fail(EISDIR);
  // Keeps the nine permission bits only: a source of mode 04755 gives 0755, without its set-id
  // bit.
  const mode_t mode = st.st_mode & 0777;
  UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (out.get() < 0) return os_fail(errno);

  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(in.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_fail(errno);
    }
    if (n == 0) break;
    ssize_t done = 0;
    // write may take fewer bytes than asked. With n = 65536 and a first write of 40000, the next
    // one offers the remaining 25536 from that offset.
    while (done < n) {
      const ssize_t w = ::write(out.get(), buf + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return os_fail(errno);
      }
      done += w;
    }
  }
  // An existing target keeps its old mode through O_CREAT; set the source's.
  if (::fchmod(out.get(), mode) != 0) return os_fail(errno);
  if (flush && ::fsync(out.get()) != 0) return os_fail(errno);
  // Closed by hand because some file systems report a failed write only here, and a destructor
  // could not return that error.
  if (out.close() != 0) return os_fail(errno);
  return ok();
}

// Flushes a folder's entries to disk. Best effort: not every file system
// can flush a folder, and the files themselves are flushed either way.
void sync_folder(const fs::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

Result<void> copy_tree(const fs::path& source, const fs::path& target, bool flush) {
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return fail(os_error_text(ec));

  DirHandle dir(::opendir(source.c_str()));
  if (!dir) return os_fail(errno);
  for (;;) {
    // readdir returns null both at the end and on failure; only an errno cleared beforehand tells
    // the two apart.
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return os_fail(errno);
      break;
    }
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;

    const fs::path from = source / entry->d_name;
    const fs::path to = target / entry->d_name;
    struct stat st {};
    // lstat does not follow links, so a link to a folder is never descended into and a link cycle
    // cannot make the recursion endless.
    if (::lstat(from.c_str(), &st) != 0) return os_fail(errno);
    Result<void> step = S_ISDIR(st.st_mode) ? copy_tree(from, to, flush) : copy_file_content(from, to, flush);
    if (!step) return step;
  }
  // Comes after the loop, when every entry of this folder exists and its sub-folders have flushed
  // their own.
  if (flush) sync_folder(target);
  return ok();
}

}  // namespace

EnvLookup process_env() {
  return [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  };
}

Result<fs::path> app_data_dir(const EnvLookup& env) {
  if (auto xdg = usable_dir(env, "XDG_DATA_HOME")) return *xdg / kAppIdentifier;
  if (auto home = usable_dir(env, "HOME")) return *home / ".local" / "share" / kAppIdentifier;
  return fail("no home directory: neither XDG_DATA_HOME nor HOME is set");
}

std::optional<fs::path> executable_path() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  return p;
}

Result<void> copy_dir_recursive(const fs::path& source, const fs::path& target) {
  return copy_tree(source, target, false);
}

Result<void> copy_dir_into_place(const fs::path& source, const fs::path& target) {
  const fs::path parent = target.parent_path();
  std::error_code ec;
  if (!parent.empty()) {
    fs::create_directories(parent, ec);
    if (ec) return fail(os_error_text(ec));
  }

  // A fresh folder of our own: create_directory reports an existing one.
  fs::path temp;
  // A name already taken by a folder returns false with `ec` clear and leads to another random
  // name; any other failure ends the copy. Counting from 0, attempt 15 is the sixteenth and last
  // try.
  for (int attempt = 0;; ++attempt) {
    temp = parent / (target.filename().string() + std::string(kMigrationInfix) + random_hex(kMigrationRandomLength));
    if (fs::create_directory(temp, ec)) break;
    if (ec) return fail(os_error_text(ec));
    if (attempt == 15) return os_fail(EEXIST);
  }

  Result<void> copied = copy_tree(source, temp, true);
  if (copied) {
    // An existing target gives way only if it is an empty folder; a folder with entries makes the
    // rename fail, and the temporary copy is then removed below.
    fs::rename(temp, target, ec);
    if (!ec) {
      // A bare target name has an empty parent, which cannot be opened; its entry lies in the
      // working folder.
      sync_folder(parent.empty() ? fs::path(".") : parent);
      return ok();
    }
    copied = fail(os_error_text(ec));
  }
  // A separate code keeps a failed clean-up from hiding the error that ended the copy.
  std::error_code ignored;
  fs::remove_all(temp, ignored);
  return copied;
}

Result<std::uint64_t> available_space(const fs::path& path) {
  struct statvfs vfs {};
  if (::statvfs(path.c_str(), &vfs) != 0) return os_fail(errno);
  // Both factors are widened before multiplying, so the product is computed in 64 bits: 2,000,000
  // blocks of 4096 bytes are 8,192,000,000 bytes, more than 32 bits hold.
  return static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
}

}  // namespace lumdra::platform
