/*
 * Opens a local file for upload and serves one byte range of it as a request body. The range is
 * checked once at opening and then read on demand with pread at explicit offsets, so copies that
 * share the descriptor do not disturb each other through a file position.
 */
#include "drives/common/upload_support.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "base/os_error.hpp"
#include "base/utf8.hpp"
#include "commands/system.hpp"
#include "platform/shown_path.hpp"

namespace lumdra::drives {
namespace {

constexpr const char* kShortFile = "读取分片失败: failed to fill whole buffer";

}  // namespace

http::BodySource FileRange::source() const {
  http::BodySource source;
  source.size = length;
  source.read = [fd = fd, offset = offset, length = length](std::uint64_t at, char* out,
                                                             std::size_t size) -> Result<std::size_t> {
    if (at >= length) return std::size_t{0};
    for (;;) {
      const ssize_t got = ::pread(*fd, out, size, static_cast<off_t>(offset + at));
      if (got < 0) {
        // A signal that interrupts the read before a byte arrives is no failure; the same read is
        // tried again.
        if (errno == EINTR) continue;
        return fail("读取分片失败: " + last_os_error_text());
      }
      // End of file inside the range means the file became shorter after open_file_range checked
      // it. A result of 0 is kept for the finished range.
      if (got == 0) return fail(kShortFile);
      return static_cast<std::size_t>(got);
    }
  };
  return source;
}

Result<FileRange> open_file_range(const std::string& path, std::uint64_t offset, std::uint64_t length) {
  const auto open_failed = [](const std::string& cause) { return fail("打开文件失败: " + cause); };
  if (commands::holds_nul(path)) return open_failed(commands::kPathHasNul);
  // Non-blocking, so a pipe without a writer is refused instead of waited on.
  const int raw = platform::open_shown_path(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (raw < 0) return open_failed(path_error_text(path, errno));
  // The early returns below close the descriptor through this deleter.
  auto fd = std::shared_ptr<const int>(new int(raw), [](const int* p) {
    ::close(*p);
    delete p;
  });
  struct stat st {};
  if (::fstat(raw, &st) != 0) return open_failed(last_os_error_text());
  if (S_ISDIR(st.st_mode)) return fail("读取分片失败: " + os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return open_failed(commands::kNotRegularFile);
  // off_t is signed, so a larger offset could not be passed to pread unchanged.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
    return fail("文件定位失败: " + os_error_text(EINVAL));
  }
  // The length comes from the page: a range the file cannot hold is refused
  // before any byte is read or sent.
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // Testing length > size first keeps size - length from wrapping below zero. With size 100 and
  // length 30, offset 70 passes and 71 is refused; an empty range passes even beyond the end.
  if (length > 0 && (length > size || offset > size - length)) return fail(kShortFile);
  return FileRange{std::move(fd), offset, length};
}

std::string body_text(const http::Response& response) { return utf8::to_lossy(response.body); }

std::string first_chars(std::string_view text, std::size_t count) {
  return std::string(utf8::first_chars(text, count));
}

}  // namespace lumdra::drives
