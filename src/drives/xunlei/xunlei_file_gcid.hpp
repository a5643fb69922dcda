// Xunlei's GCID of a local file: the SHA-1 of the concatenated SHA-1 digests of
// its blocks, the block size chosen from the size so that a file splits into
// at most 513 blocks of 256 KiB, 512 KiB or 1 MiB (else 2 MiB blocks).
#pragma once

#include <cstdint>
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"

namespace lumdra::drives {

struct FileGcid {
  std::string gcid;  // 40 upper-case hex characters
  std::string size;  // the metadata size, decimal
  // The modification time (Unix nanoseconds) of the opened file before its
  // content was read, for checks that it did not change afterwards; not
  // part of the JSON form.
  std::int64_t mtime_ns = 0;
};
// {"gcid", "size"}
void to_json(Json& j, const FileGcid& value);

// 262144, 524288, 1048576 or 2097152 bytes for a file of `size` bytes.
std::uint64_t gcid_block_size(std::uint64_t size);

// Reads the file once, one block buffer for the whole file; a block ends
// where a read returns nothing. Failures: "读取文件信息失败: {}",
// "打开文件失败: {}" (also for a folder or a device), "读取文件失败: {}".
// Blocking.
Result<FileGcid> read_file_gcid(const std::string& path);

}  // namespace lumdra::drives
