/*
 * Loads a regular file whole into memory, and on top of that gives the Base64 form with logging
 * and a prefixed error. The plain reader returns the bare cause, so each caller can add its own
 * wording.
 */
#include "publish/image_base64.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/base64.hpp"
#include "base/log_line.hpp"
#include "base/os_error.hpp"
#include "base/unique_fd.hpp"
#include "commands/system.hpp"
#include "platform/shown_path.hpp"

namespace lumdra::publish {

Result<std::string> read_image_file(const std::string& path) {
  if (commands::holds_nul(path)) return fail(commands::kPathHasNul);
  // Non-blocking, so a pipe without a writer is refused instead of waited on.
  const int fd = platform::open_shown_path(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(path_error_text(path, errno));
  const UniqueFd closer(fd);
  struct stat st {};
  // The checks use the open descriptor, not the path, so the file checked is the file read even if
  // the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0) return fail(last_os_error_text());
  if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail(commands::kNotRegularFile);
  std::string bytes;
  // The size is only a hint; the loop reads until end of file, so a file that grows or shrinks
  // meanwhile is still handled.
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buf[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
  }
  return bytes;
}

Result<std::string> read_image_as_base64(std::string imagePath) {
  log_line("读取图片文件: " + imagePath);
  auto bytes = read_image_file(imagePath);
  if (!bytes) {
    log_line("读取图片文件失败: " + bytes.error());
    return fail("无法读取图片文件: " + bytes.error());
  }
  return base64::encode(*bytes);
}

}  // namespace lumdra::publish
