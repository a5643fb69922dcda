// The content commands of the promotion code: one folder of the user's own
// drive, the members of an archive in it, and the names the AI text step
// puts into its prompt, each through the drive's share pages
// (drives/common/share_pages.hpp) its row picks. Bodies run on the command
// pool and block it for their requests; nothing is written to disk and
// nothing survives a call.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "drives/common/drive_http.hpp"
#include "drives/common/share_pages.hpp"

namespace lumdra::promotion::content {

// The separator between a share's names and the right pane's names.
inline constexpr std::string_view kRightPaneSeparator = "--- 子文件夹/压缩包内容 ---";

// The first page of folder `folder_fid` as entries, or the drive's error
// text (SharePages::own_folder_page).
Result<Json> folder_content(const drives::SharePages& pages, const drives::DriveHttp& env,
                            const std::string& folder_fid, const std::string& cookie);
Result<Json> get_folder_content(const drives::SharePages& pages, std::string folder_fid, std::string cookie);

// The archive's top-level members as entries, or the preview's error text.
Result<Json> archive_content(const drives::SharePages& pages, const drives::DriveHttp& env,
                             const std::string& archive_fid, const std::string& cookie);
Result<Json> extract_archive_content(const drives::SharePages& pages, std::string archive_fid, std::string cookie);

// The share's names; below 15 entries followed, when the split decision
// gives a right pane, by the separator and the pane's names. Fails with
// "解析分享链接失败: {}" or "获取stoken失败: {}".
Result<std::vector<std::string>> enhanced_file_list_for_ai(const drives::SharePages& pages,
                                                           const drives::DriveHttp& env, const std::string& share_link,
                                                           const std::optional<std::string>& cookie);
Result<std::vector<std::string>> get_enhanced_file_list_for_ai(const drives::SharePages& pages, std::string share_link,
                                                               std::optional<std::string> cookie);

}  // namespace lumdra::promotion::content
