// Facts about local files that the drive uploads need: size and times and
// the MD5 and SHA-1 of the whole content (for instant upload).
//
// Times are Unix milliseconds rendered as decimal strings; "0" when the
// system cannot give the time or it lies before 1970. `ctime` is the
// creation (birth) time, or `mtime` when that reads as 0.
#pragma once

#include <string>

#include "base/json.hpp"
#include "base/result.hpp"

namespace lumdra::drives {

struct FileStat {
  std::string size;
  std::string mtime;
  std::string ctime;
};
// {"size", "mtime", "ctime"}
void to_json(Json& j, const FileStat& stat);

struct FileFacts {
  std::string md5;   // 32 lower-case hex characters
  std::string sha1;  // 40 lower-case hex characters
  std::string size;  // from the metadata read before hashing
  std::string mtime;
  std::string ctime;
};
// {"md5", "sha1", "size", "mtime", "ctime"}
void to_json(Json& j, const FileFacts& facts);

// The metadata of `path` (links followed). Fails with "读取文件信息失败: {}".
Result<FileStat> read_file_stat(const std::string& path);

// The metadata, then both digests in one read through 1 MiB buffers (MD5
// and SHA-1 on two threads, see md5_sha1_two_threads), until
// a read returns nothing (a file that grows meanwhile is hashed to where it
// ended; `size` stays the figure read first). Failures:
// "读取文件信息失败: {}", "打开文件失败: {}", "读取文件失败: {}". Blocking.
Result<FileFacts> read_file_facts(const std::string& path);

}  // namespace lumdra::drives
