#include "commands/hashes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <nlohmann/json.hpp>

#include "base/md5.hpp"
#include "base/unique_fd.hpp"
#include "base/os_error.hpp"
#include "runtime/hash_sessions.hpp"
#include "commands/system.hpp"
#include "platform/shown_path.hpp"

namespace lumdra::commands {

namespace {

// Slices are hashed through a buffer of this size, whatever the length asked.
constexpr std::size_t kReadChunk = 1 << 20;
constexpr const char* kShortFile = "failed to fill whole buffer";

Error read_failed(const std::string& cause) { return step_failed("读取分片", cause); }

}  // namespace

std::string calculate_file_md5(const std::vector<std::uint8_t>& file_data) {
  Md5 md5;
  md5.update(file_data.data(), file_data.size());
  return md5.finish_hex();
}

Result<ipc::LaterReply<std::string>> file_slice_md5(const std::string& file_path, std::uint64_t offset,
                                                    std::uint64_t length) {
  const auto open_failed = [](std::string_view cause) { return step_failed("打开文件", cause); };
  if (holds_nul(file_path)) return open_failed(kPathHasNul);
  // Non-blocking, so a pipe without a writer is refused instead of waited on.
  const int raw = platform::open_shown_path(file_path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (raw < 0) return open_failed(path_error_text(file_path, errno));
  // Shared with the long part, which reads it.
  const auto fd = std::make_shared<UniqueFd>(raw);
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return open_failed(last_os_error_text());
  if (S_ISDIR(st.st_mode)) return read_failed(os_error_text(EISDIR));
  // A device or pipe may never end or hold the range: only regular files are hashed.
  if (!S_ISREG(st.st_mode)) return open_failed(kNotRegularFile);

  // An offset past the signed range fails here as EINVAL.
  if (::lseek(fd->get(), static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(-1)) {
    return step_failed("文件定位", last_os_error_text());
  }

  // The length comes from the page: refuse a range the file cannot hold
  // before reading anything.
  if (length > 0) {
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (length > size || offset > size - length) return read_failed(kShortFile);
  }

  // The reading is the long part: it runs off the serial worker, on the
  // file as it was opened here.
  return ipc::LaterReply<std::string>{[opened = fd, length]() -> Result<std::string> {
    Md5 md5;
    std::vector<unsigned char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(length, kReadChunk)));
    std::uint64_t left = length;
    while (left > 0) {
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
      const ssize_t got = ::read(opened->get(), buffer.data(), want);
      if (got < 0) {
        if (errno == EINTR) continue;
        return read_failed(last_os_error_text());
      }
      // The file shrank while it was read.
      if (got == 0) return read_failed(kShortFile);
      md5.update(buffer.data(), static_cast<std::size_t>(got));
      left -= static_cast<std::uint64_t>(got);
    }
    return md5.finish_hex();
  }};
}

Result<FileHashes> stream_hash_finish(const std::string& hash_id) {
  return runtime::HashSessionRegistry::instance().take_and_finish(hash_id);
}

}  // namespace lumdra::commands
