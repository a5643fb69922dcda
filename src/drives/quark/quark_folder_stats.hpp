// A Quark folder's item count and total size from the drive's folder-detail
// call, under the identity of the Quark desktop client. 30 s total time-out.
// Progress lines ("[quark_dirsize] …") (log_line) carry the folder
// id and the figures, never the cookie.
#pragma once

#include <cstdint>
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"
#include "drives/common/drive_http.hpp"

namespace lumdra::drives {

struct QuarkFolderStats {
  std::string fid;
  std::uint64_t include_items = 0;
  std::uint64_t include_items_size = 0;
  bool dir_scan_finish = false;
};
// {"fid", "include_items", "include_items_size", "dir_scan_finish"}
void to_json(Json& j, const QuarkFolderStats& stats);

DriveHttp quark_dirsize_env();

// Rejections: "dir/detail 请求失败: {}", "dir/detail HTTP {status}: {body}",
// "dir/detail 响应解析失败: {} - {}",
// "dir/detail 返回错误: code={}, message={}, response: {}" (refused only
// when `code` is not 0 and `status` is not 200), "dir/detail 未返回 data: {}".
// The counts are read only from strings of decimal digits (an optional
// leading "+", at most 64 bits); anything else reads 0. `dir_scan_finish` is
// true only for the string "true".
Result<QuarkFolderStats> quark_folder_stats(const DriveHttp& env, const std::string& cookie, const std::string& fid);

// The command.
Result<QuarkFolderStats> quark_get_folder_stats(std::string cookie, std::string fid);

}  // namespace lumdra::drives
