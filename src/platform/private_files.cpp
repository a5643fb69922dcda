/*
 * Creates folders, narrows the application folder's permissions and compares paths by name. The
 * application folder's ancestors are made by the general folder routine with default modes; only
 * the last folder is created or narrowed separately.
 */
#include "platform/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>
#include <system_error>

#include "base/os_error.hpp"
#include "base/unique_fd.hpp"

namespace fs = std::filesystem;

namespace lumdra::platform {

namespace {

Error os_fail(int code) { return fail(os_error_text(code)); }

}  // namespace

Result<void> create_folders(const fs::path& dir, bool owner_only) {
  if (!owner_only) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return fail(os_error_text(ec));
    return ok();
  }
  // Shortest first: each missing folder is made with the mode asked.
  fs::path made;
  for (const fs::path& part : dir) {
    made /= part;
    // These parts stay in `made` but are not folders to create.
    if (part.empty() || part == "/" || part == "." || part == "..") continue;
    if (::mkdir(made.c_str(), 0700) == 0) continue;
    const int error = errno;
    struct stat st {};
    // stat follows links, so a link to a folder passes; a file or dangling link in the way becomes
    // ENOTDIR.
    if (error == EEXIST && ::stat(made.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return os_fail(error == EEXIST ? ENOTDIR : error);
  }
  return ok();
}

Result<void> make_app_folder_private(const fs::path& dir) {
  if (fs::path parent = dir.parent_path(); !parent.empty()) {
    if (auto made = create_folders(parent, false); !made) return made;
  }
  if (::mkdir(dir.c_str(), 0700) == 0) return ok();
  if (errno != EEXIST) return os_fail(errno);
  // Never follows a link: only a real folder of ours is changed.
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return os_fail(errno);
  // Check and change use one descriptor, so both concern the same folder even if the name is moved
  // meanwhile.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_fail(errno);
  // Only group and other bits are cleared: 0755 becomes 0700, while 0500 is left untouched.
  if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), st.st_mode & 07700) != 0) return os_fail(errno);
  return ok();
}

bool is_inside(const fs::path& path, const fs::path& folder) {
  std::error_code ec;
  const fs::path a = fs::absolute(path, ec).lexically_normal();
  if (ec) return false;
  const fs::path b = fs::absolute(folder, ec).lexically_normal();
  if (ec) return false;
  auto ai = a.begin();
  // Comparing whole components keeps /a/bc out of /a/b, which a text prefix would accept. Equal
  // paths run through the loop and count as inside.
  for (auto bi = b.begin(); bi != b.end(); ++bi, ++ai) {
    // A trailing separator leaves an empty last component.
    if (bi->empty() && std::next(bi) == b.end()) break;
    if (ai == a.end() || *ai != *bi) return false;
  }
  return true;
}

}  // namespace lumdra::platform
