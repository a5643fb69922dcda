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

// True when the value holds a control byte other than TAB (0x00–0x08,
// 0x0A–0x1F, 0x7F).
bool has_control_byte(std::string_view value);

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

// Prints one diagnostic line to standard error (standard output carries the
// command host's replies).
void log_line(const std::string& line);

}  // namespace lumdra::http
