// Pieces shared by the download commands: URL checks, the progress payload,
// header filtering and file helpers.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "http/curl_client.hpp"

namespace lumdra::http {

// The window event of every download and its payload.
inline constexpr const char* kProgressEvent = "download-progress";

struct DownloadProgress {
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;
  double percentage = 0.0;
  double speed = 0.0;  // bytes per second
  std::string file_path;
};

// {"downloaded", "total", "percentage", "speed", "file_path"} in this order.
void to_json(Json& j, const DownloadProgress& progress);

// The URL for log lines: without its query and fragment.
std::string url_for_log(std::string_view url);

// The host name of an absolute http(s) URL ("" when it has none). The error
// is the cause, for "解析URL失败: {}".
Result<std::string> url_host(const std::string& url);

// The caller's headers that may be sent (header_rules' value check, and a
// valid name). The error names the first one refused.
Result<void> check_caller_headers(const std::vector<Header>& headers);

// A Content-Length value: decimal digits only, or nothing.
std::optional<std::uint64_t> parse_content_length(const std::string* value);

// Caller headers in the order the map gives them.
std::vector<Header> caller_headers(const std::optional<std::map<std::string, std::string>>& headers);

// Creates the parent folders of `path`, if it names any. The error is the cause.
Result<void> create_parent_folders(const std::string& path);

// Writes all of `bytes` at `offset`. The error is the OS cause.
Result<void> write_all_at(int fd, std::string_view bytes, std::uint64_t offset);

// Removes the file, ignoring every failure.
void remove_quietly(const std::string& path);

// memcpy for a buffer another thread reads next: where the processor has
// them, the stores bypass this processor's cache, so each line of `out` is
// not first fetched back from the cache of the thread that read it last, and
// they are complete before the call returns.
void copy_for_handoff(char* out, const char* in, std::size_t n);

// A download's file under a temporary name beside its target: created
// empty and new, renamed onto the target only once complete, so the target's
// name never holds a partial file. The temporary file is removed when the
// object goes without publish() having succeeded.
class TempDownloadFile {
 public:
  // Creates "<target>.<8 hex digits>.part". The error is the cause, for
  // "创建文件失败: {}" (a target that is a folder is refused here).
  static Result<TempDownloadFile> create(const std::string& target);

  TempDownloadFile(TempDownloadFile&& other) noexcept;
  TempDownloadFile& operator=(TempDownloadFile&&) = delete;
  ~TempDownloadFile();

  const std::string& path() const { return path_; }
  // The open descriptor (write only); -1 after close().
  int fd() const { return fd_; }
  // Closes the descriptor; the error is the OS cause.
  Result<void> close();
  // Closes, then renames onto the target, replacing a file there.
  Result<void> publish();

 private:
  TempDownloadFile(std::string target, std::string path, int fd);
  std::string target_;
  std::string path_;
  int fd_ = -1;
  bool published_ = false;
};

}  // namespace lumdra::http
