// What the upload and folder-statistics commands share: a byte range of a
// local file as a streamed request body, and the reading of replies.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "http/curl_client.hpp"

namespace lumdra::drives {

// `length` bytes of an open file from `offset`, read while the request is
// sent. The file stays open while a copy of the source lives.
struct FileRange {
  std::shared_ptr<const int> fd;  // closes the file with the last copy
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  http::BodySource source() const;
};

// Opens a regular file and checks that it holds the whole range, before
// anything is read or allocated. Failures: "打开文件失败: {}",
// "文件定位失败: {}" (an offset past the signed file range), and
// "读取分片失败: failed to fill whole buffer" when the file is too short;
// the source fails with that same text should the file shrink while sent.
Result<FileRange> open_file_range(const std::string& path, std::uint64_t offset, std::uint64_t length);

// A reply body as text: invalid UTF-8 replaced by U+FFFD.
std::string body_text(const http::Response& response);

// True for 200-299.
inline bool is_success(int status) { return status >= 200 && status < 300; }

// The first `count` characters (not bytes) of UTF-8 `text`.
std::string first_chars(std::string_view text, std::size_t count);

}  // namespace lumdra::drives
