// A public Quark share read for a promotion picture: its record, the
// listing of one of its folders, the recursive gathering of a right pane,
// the split decision and the archive preview. Every function blocks the
// calling thread for its requests (one after another), keeps nothing
// between calls and writes trace and "[Host]" lines with log_line.
// Share reads send no cookie; only the archive preview sends one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "drives/common/drive_http.hpp"
#include "drives/common/share_listing.hpp"

namespace lumdra::drives {

// The share record of `link` (its passcode taken from its "pwd=" parameter):
// share token, first page of the root listing and, for a share that is one
// folder, that folder's first page. Fails with the texts of
// quark_share_requests.hpp and "获取分享详情失败: {}",
// "响应中没有找到data", "无法获取分享信息", "无法获取文件列表". A failed or
// empty step into the single folder keeps the root record.
Result<ShareContents> get_quark_file_list_data(const DriveHttp& env, const std::string& link);

// The first page of folder `fid` of the share. No "data" or no "list" array
// is an empty list; a non-zero code fails with "获取分享子文件夹内容失败: {}".
Result<std::vector<PromotionFileItem>> get_share_subfolder_content(const DriveHttp& env,
                                                                   const std::string& pwd_id,
                                                                   const std::string& stoken, const std::string& fid);

// One level of the right-pane search below folder `fid`: its listing when it
// holds `target` entries or has no sub-folders, else what its sub-folders
// give (depth first, one after another, stopping at `target`). Fails with
// "达到最大搜索深度" at `max_depth` or with the folder's listing failure;
// children's failures are printed and skipped.
Result<std::vector<PromotionFileItem>> collect_subfolder_files_recursive(const DriveHttp& env,
                                                                         const std::string& fid,
                                                                         const std::string& pwd_id,
                                                                         const std::string& stoken,
                                                                         std::size_t target, std::uint32_t depth,
                                                                         std::uint32_t max_depth);

// Whether and what to show in a right pane for a share of fewer than 10
// entries: the first folder's contents, then (after a step into a single
// folder) the first sub-folder's, then the first archive's (only with a
// cookie, even an empty one), sample entries where a chosen folder or archive
// gives nothing. Never fails.
SplitDisplayData prepare_split_display_data_async(const DriveHttp& env, const ShareContents& share,
                                                  const std::string& pwd_id, const std::string& stoken,
                                                  const std::optional<std::string>& cookie);

// The archive's top-level members as entries (`id` "archive_" + the
// member's number), or the preview's error text unchanged.
Result<std::vector<PromotionFileItem>> get_archive_preview(const DriveHttp& env, const std::string& fid,
                                                           const std::string& cookie);

}  // namespace lumdra::drives
