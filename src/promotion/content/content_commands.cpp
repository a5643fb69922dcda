/*
 * Collects a share's file names in up to three requests that build on each other: read_share gives
 * the files and share id, share_token turns the id into a token, and split_display uses both to
 * pick the panes. A long share stops after the first.
 */
#include "promotion/content/content_commands.hpp"

#include "base/log_line.hpp"
#include "promotion/records.hpp"
#include "promotion/split_display.hpp"

namespace lumdra::promotion::content {

Result<std::vector<std::string>> enhanced_file_list_for_ai(const drives::SharePages& pages,
                                                           const drives::DriveHttp& env, const std::string& share_link,
                                                           const std::optional<std::string>& cookie) {
  const drives::ShareReader* reader = pages.share_reader();
  if (!reader) return fail(std::string(drives::kNoShareReading));
  log_line("Host", "🤖 为AI获取增强文件列表: " + share_link);
  auto share = reader->read_share(env, share_link);
  if (!share.ok()) return fail("解析分享链接失败: " + share.error());
  log_line("Host", "📂 原始文件数: " + std::to_string(share->files.size()));
  std::vector<std::string> names;
  // A share of 15 entries goes out as it is and needs no token; one of 14 goes on to the split
  // decision.
  if (share->files.size() >= 15) {
    for (const auto& item : share->files) names.push_back(item.name);
    log_line("Host", "✅ 文件数充足(" + std::to_string(names.size()) + "个)，直接返回");
    return names;
  }
  auto stoken = reader->share_token(env, share->share_id, reader->link_passcode(share_link));
  if (!stoken.ok()) return fail("获取stoken失败: " + stoken.error());
  const SplitDisplayData split = reader->split_display(env, *share, *stoken, cookie);
  for (const auto& item : split.left_files) names.push_back(item.name);
  // The separator is an entry of its own: 3 left names and 2 right ones give 6 entries, and the
  // count logged below is 6 too. Without a right pane neither separator nor extra names are added.
  if (split.right_files) {
    names.emplace_back(kRightPaneSeparator);
    for (const auto& item : *split.right_files) names.push_back(item.name);
  }
  log_line("Host", "🎉 AI增强文件列表生成完成: " + std::to_string(names.size()) + "个文件");
  log_line("Host", std::string("📋 包含右侧内容: ") + (split.right_files ? "true" : "false"));
  return names;
}

Result<std::vector<std::string>> get_enhanced_file_list_for_ai(const drives::SharePages& pages, std::string share_link,
                                                               std::optional<std::string> cookie) {
  return enhanced_file_list_for_ai(pages, drives::DriveHttp{}, share_link, cookie);
}

}  // namespace lumdra::promotion::content
