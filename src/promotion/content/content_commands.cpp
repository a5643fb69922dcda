#include "promotion/content/content_commands.hpp"

#include <nlohmann/json.hpp>

#include "drives/common/trace_log.hpp"
#include "drives/quark/quark_share_page.hpp"
#include "drives/quark/quark_share_reader.hpp"
#include "promotion/console.hpp"
#include "promotion/records.hpp"
#include "promotion/split_display.hpp"

namespace lumdra::promotion::content {

using drives::get_archive_preview;
using drives::get_quark_file_list_data;
using drives::prepare_split_display_data_async;
using drives::trace_log;

Result<Json> folder_content(const drives::DriveHttp& env, const std::string& folder_fid, const std::string& cookie) {
  auto list = drives::quark_own_folder_page(env, folder_fid, cookie);
  if (!list.ok()) return std::move(list).take_error();
  return Json(read_promotion_file_items(*list));
}

Result<Json> get_folder_content(std::string folder_fid, std::string cookie) {
  return folder_content(drives::DriveHttp{}, folder_fid, cookie);
}

Result<Json> archive_content(const drives::DriveHttp& env, const std::string& archive_fid,
                                     const std::string& cookie) {
  auto members = get_archive_preview(env, archive_fid, cookie);
  if (!members.ok()) return std::move(members).take_error();
  return Json(*members);
}

Result<Json> extract_archive_content(std::string archive_fid, std::string cookie) {
  return archive_content(drives::DriveHttp{}, archive_fid, cookie);
}

Result<std::vector<std::string>> enhanced_file_list_for_ai(const drives::DriveHttp& env,
                                                                const std::string& share_link,
                                                                const std::optional<std::string>& cookie) {
  tagged_line("🤖 为AI获取增强文件列表: " + share_link);
  auto share = get_quark_file_list_data(env, share_link);
  if (!share.ok()) return fail("解析分享链接失败: " + share.error());
  tagged_line("📂 原始文件数: " + std::to_string(share->files.size()));
  std::vector<std::string> names;
  if (share->files.size() >= 15) {
    for (const auto& item : share->files) names.push_back(item.file_name);
    tagged_line("✅ 文件数充足(" + std::to_string(names.size()) + "个)，直接返回");
    return names;
  }
  const std::string passcode = drives::extract_passcode_from_link(share_link);
  auto stoken = drives::get_share_token(env, [](std::string_view tag, std::string_view line) { trace_log(tag, line); },
                                        share->share_id, passcode);
  if (!stoken.ok()) return fail("获取stoken失败: " + stoken.error());
  const SplitDisplayData split = prepare_split_display_data_async(env, *share, share->share_id, *stoken, cookie);
  for (const auto& item : split.left_files) names.push_back(item.file_name);
  if (split.right_files) {
    names.emplace_back(kRightPaneSeparator);
    for (const auto& item : *split.right_files) names.push_back(item.file_name);
  }
  tagged_line("🎉 AI增强文件列表生成完成: " + std::to_string(names.size()) + "个文件");
  tagged_line(std::string("📋 包含右侧内容: ") + (split.right_files ? "true" : "false"));
  return names;
}

Result<std::vector<std::string>> get_enhanced_file_list_for_ai(std::string share_link,
                                                                std::optional<std::string> cookie) {
  return enhanced_file_list_for_ai(drives::DriveHttp{}, share_link, cookie);
}

}  // namespace lumdra::promotion::content
