// The content command of the promotion code: the names the AI text step
// puts into its prompt, read through the share reader of the drive's share
// pages (drives/common/share_pages.hpp) its row picks. The body runs on the
// command pool and blocks it for its requests; nothing is written to disk
// and nothing survives a call.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "drives/common/drive_http.hpp"
#include "drives/common/share_pages.hpp"

namespace lumdra::promotion::content {

// The separator between a share's names and the right pane's names.
inline constexpr std::string_view kRightPaneSeparator = "--- 子文件夹/压缩包内容 ---";

// The share's names; below 15 entries followed, when the split decision
// gives a right pane, by the separator and the pane's names. Fails with
// drives::kNoShareReading for a drive without a share reader,
// "解析分享链接失败: {}" or "获取stoken失败: {}".
Result<std::vector<std::string>> enhanced_file_list_for_ai(const drives::SharePages& pages,
                                                           const drives::DriveHttp& env, const std::string& share_link,
                                                           const std::optional<std::string>& cookie);
Result<std::vector<std::string>> get_enhanced_file_list_for_ai(const drives::SharePages& pages, std::string share_link,
                                                               std::optional<std::string> cookie);

}  // namespace lumdra::promotion::content
