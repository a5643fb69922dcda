// What this process told the drive about the files it uploads, so that the
// bytes sent are the ones announced. Hashing a file for an upload records
// its GCID with the size and modification time taken before its content
// was read; the upload creation ties the form address or object-store
// target it got back to the GCID and size it announced; an upload then
// checks the local file against both, never against the file as it stands
// when the upload begins.
//
// Records are kept per path and per target, the latest winning, at most
// kMaxAnnouncedRecords of each (the oldest go first). Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "drives/xunlei/xunlei_file_gcid.hpp"

namespace lumdra::drives::xunlei {

inline constexpr std::size_t kMaxAnnouncedRecords = 4096;

// The file an upload must find: the announced size, and the modification
// time the file had when the announced GCID was taken.
struct AnnouncedFile {
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
};

// The GCID of the file at `path`, recorded for its upload. Blocking; the
// failures of read_file_gcid.
Result<FileGcid> hash_for_upload(const std::string& path);

// The upload creation answered `target` (a form address, or oss_target of a
// resumable upload) for a file of this GCID and size.
void record_announcement(const std::string& target, const std::string& gcid, const std::string& size);
// Whether `target` was announced in this process.
bool is_announced(const std::string& target);
// What `path` must be to go up to `target`; nullopt when `target` was not
// announced for the file last hashed at `path` (none was, or its GCID or
// size is another).
std::optional<AnnouncedFile> announced_file(const std::string& target, const std::string& path);
// Drops `target` once its upload succeeded: an address serves one upload.
void forget_announcement(const std::string& target);
// Records that an upload to `target` completed (announced or not); a later
// announcement of the same target clears the mark.
void record_completed_upload(const std::string& target);
// Whether an upload to `target` completed in this process since it was last announced.
bool upload_completed(const std::string& target);

// The target of a resumable upload: endpoint, bucket and object key.
std::string oss_target(std::string_view endpoint, std::string_view bucket, std::string_view key);

// Fails, saying how, when a file of `size` bytes modified at `mtime_ns` is
// not the one announced: "文件在建文件后已改变（建文件时 {} 字节，现在 {} 字节），
// 请重新上传" or "文件在建文件后已被修改（修改时间已变），请重新上传".
Result<bool> unchanged_since_announced(const AnnouncedFile& announced, std::uint64_t size, std::int64_t mtime_ns);

// Size and modification time of the file at `path` now (links followed);
// fails with "读取文件信息失败: {}".
Result<AnnouncedFile> file_as_it_is(const std::string& path);

}  // namespace lumdra::drives::xunlei
