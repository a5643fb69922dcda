// Content digests for uploads: MD5 of bytes from the page, MD5 of a byte
// range of a local file, and the MD5 and SHA-1 of a streamed hash session
// (fed by the range download, see hash_sessions.hpp). Digests are rendered
// as lower-case hex. They run on the calling thread, except the reading of
// a file's range (see file_slice_md5).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/digests.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "ipc/later_reply.hpp"

namespace lumdra::commands {

// MD5 of the bytes in the order given; never fails.
std::string calculate_file_md5(const std::vector<std::uint8_t>& file_data);

// MD5 of `length` bytes of the file at `offset`; length 0 gives the MD5 of
// nothing. Failures: "打开文件失败: {}", "文件定位失败: {}",
// "读取分片失败: {}" — the cause is "failed to fill whole buffer" when the
// file does not hold the whole range (checked before reading, and again
// when the file ends early while it is read). Only regular files are read:
// a device, pipe or socket fails at opening with "不是普通文件" (without
// waiting for a writer), a path holding a NUL with "路径包含空字符".
// Opening, the checks and the seek happen on the calling thread, so a
// failure there comes back at once; the reading and hashing, whose cost
// follows `length`, is the returned long part (ipc::LaterReply), which the
// command table runs on the blocking pool.
Result<ipc::LaterReply<std::string>> file_slice_md5(const std::string& file_path, std::uint64_t offset,
                                                    std::uint64_t length);

// Takes the session `hash_id` out of the process-wide registry and returns
// its digests. Failures: "哈希会话不存在" (no such session; nothing
// changes), "哈希锁失败" (the registry is unusable).
Result<FileHashes> stream_hash_finish(const std::string& hash_id);

}  // namespace lumdra::commands
