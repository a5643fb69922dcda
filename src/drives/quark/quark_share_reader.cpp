/*
 * Reads a share's listings and picks what the split display shows. get_quark_file_list_data goes
 * from link to id to token to root listing and steps into a lone root folder. Its ShareContents
 * feeds prepare_split_display_data_async, which fills the right pane from a recursive folder
 * search, an archive preview or simulated entries. The reading functions reject on failure; the
 * split has no failure form and falls back to the plain list.
 */
#include "drives/quark/quark_share_reader.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "base/log_line.hpp"
#include "drives/common/trace_line.hpp"
#include "drives/quark/quark_share_requests.hpp"

namespace lumdra::drives {
namespace {

const ShareTrace kTrace = [](std::string_view tag, std::string_view line) { log_line(trace_line(tag, line)); };

constexpr std::string_view kUnknownTitle = "未知标题";

// Folders first, then by name byte by byte; stable.
void folder_first(std::vector<PromotionFileItem>& items) {
  // A file "b", a folder "z" and a file "A" come out as "z", "A", "b": the folder leads, and "A"
  // is a lower byte than "b".
  std::stable_sort(items.begin(), items.end(), [](const PromotionFileItem& a, const PromotionFileItem& b) {
    if (a.is_folder != b.is_folder) return a.is_folder;
    return a.name < b.name;
  });
}

std::string count(std::size_t n) { return std::to_string(n); }
const char* flag(bool b) { return b ? "true" : "false"; }

// The pointer refers into the list that was searched, so a candidate is usable only while that
// vector lives unchanged. The index is a position in that same list.
struct Candidate {
  std::size_t index;
  const PromotionFileItem* entry;
};

std::vector<Candidate> folders_of(const std::vector<PromotionFileItem>& list) {
  std::vector<Candidate> found;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].is_folder) found.push_back({i, &list[i]});
  }
  return found;
}

}  // namespace

Result<std::vector<PromotionFileItem>> get_share_subfolder_content(const DriveHttp& env,
                                                                   const std::string& pwd_id,
                                                                   const std::string& stoken,
                                                                   const std::string& fid) {
  log_line(trace_line("folder", "请求开始, pwd_id=" + pwd_id + ", folder_fid=" + fid));
  auto reply = fetch_share_detail(env, kTrace, pwd_id, stoken, fid, ShareListing::folder);
  if (!reply.ok()) return std::move(reply).take_error();
  // The drive can refuse inside a reply that arrived intact, so this is checked apart from
  // transport errors.
  if (quark_reply_code(*reply) != 0) {
    const std::string message = quark_reply_message(*reply);
    log_line(trace_line("folder", "API 错误: " + message));
    return fail("获取分享子文件夹内容失败: " + message);
  }
  const auto data = reply->find("data");
  // A reply without data or list counts as an empty folder here, while the root read below rejects
  // the same shapes.
  if (data == reply->end()) {
    log_line(trace_line("folder", "返回空列表（无 data）"));
    return std::vector<PromotionFileItem>{};
  }
  const auto list = data->is_object() ? data->find("list") : data->end();
  // The object test comes first so that list is dereferenced only when it points at a real member.
  if (!data->is_object() || list == data->end() || !list->is_array()) {
    log_line(trace_line("folder", "返回空列表（无 list）"));
    return std::vector<PromotionFileItem>{};
  }
  auto items = read_promotion_file_items(*list);
  log_line(trace_line("folder", "返回文件列表, count=" + count(items.size())));
  return items;
}

Result<ShareContents> get_quark_file_list_data(const DriveHttp& env, const std::string& link) {
  log_line("Host", "🌐 解析夸克分享链接: " + link);
  auto pwd_id = extract_quark_pwd_id(link);
  if (!pwd_id.ok()) return std::move(pwd_id).take_error();
  log_line(trace_line("parse", "提取到 pwd_id: " + *pwd_id));
  log_line("Host", "✅ 提取到 pwd_id: " + *pwd_id);
  const std::string passcode = extract_passcode_from_link(link);
  log_line(trace_line("parse", "即将调用 get_share_token"));
  auto stoken = get_share_token(env, kTrace, *pwd_id, passcode);
  if (!stoken.ok()) return std::move(stoken).take_error();
  log_line(trace_line("parse", "获取到 stoken, len=" + count(stoken->size())));
  log_line("Host", "✅ 获取到 stoken, 长度: " + count(stoken->size()));
  log_line(trace_line("parse", "即将调用 get_share_detail"));

  log_line(trace_line("detail", "请求开始, pwd_id=" + *pwd_id + ", stoken_len=" + count(stoken->size())));
  // The id "0" asks for the share's root.
  auto reply = fetch_share_detail(env, kTrace, *pwd_id, *stoken, "0", ShareListing::root);
  if (!reply.ok()) return std::move(reply).take_error();
  if (quark_reply_code(*reply) != 0) return fail("获取分享详情失败: " + quark_reply_message(*reply));
  const auto data = reply->find("data");
  if (data == reply->end()) return fail("响应中没有找到data");
  log_line(trace_line("parse", "获取分享详情成功"));
  log_line("Host", "✅ 获取分享详情成功");

  const auto share = data->is_object() ? data->find("share") : data->end();
  if (!data->is_object() || share == data->end() || !share->is_object()) return fail("无法获取分享信息");
  const auto list = data->find("list");
  if (list == data->end() || !list->is_array()) return fail("无法获取文件列表");

  // Names fall back in steps: the first entry's name, or kUnknownTitle when there is none. With a
  // share titled "Set" whose first file is "a.zip", share_title is "Set" and title is "a.zip";
  // without a share title both are "a.zip".
  std::string first_name(kUnknownTitle);
  if (!list->empty()) {
    if (auto name = string_member(list->front(), "file_name")) first_name = std::move(*name);
  }
  ShareContents record;
  record.share_title = string_member(*share, "title").value_or(first_name);
  auto root = read_promotion_file_items(*list);
  const auto size = share->find("size");
  // The JSON library stores signed and unsigned integers as separate kinds, hence two tests. A
  // negative, fractional or text size leaves total_size at its default.
  if (size != share->end() &&
      (size->is_number_unsigned() || (size->is_number_integer() && size->get<std::int64_t>() >= 0))) {
    record.total_size = size->get<std::uint64_t>();
  }
  // Copied, not moved, because the lone-folder step still reads root; it moves into root_files at
  // the end.
  record.files = root;
  record.title = first_name;

  // A root holding just the folder "S1" with 12 entries gives files of 12, title "S1" and
  // entered_folder true, while root_files keeps the single folder. If the folder can't be read or
  // is empty, the root listing stays in place.
  if (root.size() == 1 && root.front().is_folder) {
    log_line("Host", "🔍 检测到单文件夹分享，自动进入文件夹获取内容...");
    const std::string folder = root.front().id.value_or("0");
    log_line(trace_line("parse", "单文件夹分享，即将获取文件夹内容, fid=" + folder));
    auto inside = get_share_subfolder_content(env, *pwd_id, *stoken, folder);
    if (!inside.ok()) {
      log_line("Host", "⚠️ 获取文件夹内容失败: " + inside.error() + "，保留原始信息");
    } else if (inside->empty()) {
      log_line("Host", "⚠️ 文件夹为空，保留原始信息");
    } else {
      log_line("Host", "✅ 成功获取文件夹内容，共 " + count(inside->size()) + " 个项目");
      record.files = std::move(inside).value();
      record.title = root.front().name;
      record.entered_folder = true;
    }
  }
  // Moved only here, since the folder request above still needs the id.
  record.share_id = std::move(*pwd_id);
  record.share_url = link;
  record.root_files = std::move(root);
  return record;
}

// Searches depth first until about target entries are found. Each call lists one folder, returns
// at once if that is enough, and otherwise gathers from its subfolders one after another. Each
// level costs a request per folder, so max_depth and target together bound the traffic.
Result<std::vector<PromotionFileItem>> collect_subfolder_files_recursive(const DriveHttp& env,
                                                                         const std::string& fid,
                                                                         const std::string& pwd_id,
                                                                         const std::string& stoken,
                                                                         std::size_t target, std::uint32_t depth,
                                                                         std::uint32_t max_depth) {
  // The limit is exclusive: with max_depth 3, depths 0, 1 and 2 are listed, and depth 3 is
  // rejected before a request is made.
  if (depth >= max_depth) {
    log_line(trace_line("recursive", "达到最大搜索深度, depth=" + std::to_string(depth)));
    return fail("达到最大搜索深度");
  }
  const std::string level = std::to_string(depth + 1);
  log_line(trace_line("recursive", "开始递归搜索第" + level + "层, fid=" + fid));
  log_line("Host", "🔍 递归搜索第" + level + "层文件夹: " + fid);
  auto listed = get_share_subfolder_content(env, pwd_id, stoken, fid);
  if (!listed.ok()) return std::move(listed).take_error();
  std::vector<PromotionFileItem> here = std::move(listed).value();
  log_line(trace_line("recursive", "第" + level + "层返回内容数: " + count(here.size())));

  // Folders count towards the target as well. This exit keeps the drive's order, unlike the merged
  // results below.
  if (here.size() >= target) {
    log_line("Host", "✅ 找到足够内容: " + count(here.size()) + " 个文件");
    return here;
  }
  std::vector<PromotionFileItem> subfolders;
  for (const auto& item : here) {
    if (item.is_folder) subfolders.push_back(item);
  }
  if (subfolders.empty()) {
    log_line("Host", "📁 没有找到子文件夹，直接使用当前内容: " + count(here.size()) + " 个项目");
    folder_first(here);
    return here;
  }

  std::vector<PromotionFileItem> gathered;
  std::size_t number = 0;
  for (const auto& sub : subfolders) {
    ++number;
    // Without an id the folder can't be requested; it still uses up its number in the log.
    if (!sub.id) continue;
    log_line("Host", "📂 进入第" + count(number) + "个子文件夹: " + sub.name);
    auto below = collect_subfolder_files_recursive(env, *sub.id, pwd_id, stoken, target, depth + 1, max_depth);
    // A failed subfolder, one beyond the depth limit included, is skipped so that what the others
    // gave is kept.
    if (!below.ok()) {
      log_line("Host", "⚠️ 子文件夹 " + sub.name + " 搜索失败: " + below.error());
      continue;
    }
    log_line("Host", "✅ 子文件夹 " + sub.name + " 搜索成功: " + count(below->size()) + " 个文件");
    std::move(below->begin(), below->end(), std::back_inserter(gathered));
    // The target stops the loop but doesn't cap the result: 9 entries followed by a subfolder with
    // 30 return 39.
    if (gathered.size() >= target) {
      log_line("Host", "🎯 已收集到足够内容: " + count(gathered.size()) + " 个文件");
      break;
    }
  }

  // Nothing came from below, so this level's own entries, folders included, are the answer.
  if (gathered.empty()) {
    log_line(trace_line("recursive", "递归搜索结束，返回当前层内容, count=" + count(here.size())));
    return here;
  }
  // The starting folder's own entries are left out once deeper ones exist. With 4 entries here and
  // 7 plus 5 from two subfolders, depth 0 returns the 12, while depth 1 would return all 16.
  if (depth == 0) {
    log_line("Host", "📋 第一层搜索，直接使用深层内容: " + count(gathered.size()) + " 个文件");
    folder_first(gathered);
    return gathered;
  }
  log_line("Host", "🔗 拼接内容: 当前层(" + count(here.size()) + ")个 + 多个子文件夹深层(" + count(gathered.size()) + ")个");
  std::move(gathered.begin(), gathered.end(), std::back_inserter(here));
  folder_first(here);
  log_line("Host", "✅ 多子文件夹拼接完成，总计 " + count(here.size()) + " 个项目");
  log_line(trace_line("recursive", "多子文件夹拼接完成, count=" + count(here.size())));
  return here;
}

// Tries its sources in a fixed order: the first folder of the reference list, then the first
// folder inside an entered one, then the first archive. A source that yields entries ends the
// search.
SplitDisplayData prepare_split_display_data_async(const DriveHttp& env, const ShareContents& share,
                                                  const std::string& pwd_id, const std::string& stoken,
                                                  const std::optional<std::string>& cookie) {
  const auto& files = share.files;
  log_line(trace_line("split", "开始准备分割数据, current_files=" + count(files.size()) +
                         ", cookie_present=" + flag(cookie.has_value())));
  const auto plain = [&files] { return SplitDisplayData{std::nullopt, files, std::nullopt}; };
  const auto pane = [&files](std::size_t index, std::vector<PromotionFileItem> right) {
    return SplitDisplayData{index, files, std::move(right)};
  };
  // The same 10 is the search target below, so a list this long needs no second pane.
  if (files.size() >= 10) {
    log_line(trace_line("split", "文件数 >= 10，无需分割"));
    return plain();
  }
  // After a lone folder was entered, the root listing is the reference, so the first search starts
  // again at that folder and not at its children.
  const auto& reference = share.entered_folder && share.root_files ? *share.root_files : files;
  log_line("Host", "🔍 分割显示判断: 当前文件" + count(files.size()) + "个, 参考文件" + count(reference.size()) +
             "个, 已进入文件夹:" + flag(share.entered_folder));
  const auto search = [&](const std::string& fid) {
    return collect_subfolder_files_recursive(env, fid, pwd_id, stoken, 10, 0, 3);
  };

  bool try_second_level = true;
  if (const auto candidates = folders_of(reference); !candidates.empty()) {
    // Only the first folder is tried; the other candidates are merely counted in the log.
    const Candidate first = candidates.front();
    log_line(trace_line("split", "发现 " + count(candidates.size()) + " 个候选文件夹，首选: " + first.entry->name));
    if (!first.entry->id) {
      log_line("Host", "⚠️ 文件夹没有FID");
    } else {
      log_line("Host", "📂 开始递归搜索文件夹: " + first.entry->name);
      log_line(trace_line("split", "即将递归搜索, fid=" + *first.entry->id));
      auto found = search(*first.entry->id);
      if (!found.ok()) {
        log_line("Host", "⚠️ 递归搜索失败");
      } else {
        log_line(trace_line("split", "递归搜索返回, count=" + count(found->size())));
        if (found->empty()) {
          log_line("Host", "⚠️ 递归搜索结果为空");
        } else {
          log_line("Host", "✅ 递归搜索成功: " + count(found->size()) + " 个文件");
          return pane(first.index, std::move(found).value());
        }
      }
    }
    // At the root, a folder whose search gave nothing ends here with simulated entries, so
    // archives beside it aren't considered.
    if (!share.entered_folder) {
      log_line("Host", "⚠️ 获取子文件夹内容失败，使用模拟数据");
      return pane(first.index, simulated_right_files_long());
    }
    log_line("Host", "📁 已在一级文件夹内，查找二级文件夹进行递归分割显示");
  } else {
    // Without a folder among the reference entries the archives come next.
    try_second_level = false;
  }

  // Reached with an entered folder whose own search failed or came back empty. This time the
  // candidates come from the current files, and a second failure moves on to the archives without
  // simulated entries.
  if (try_second_level) {
    const auto inner = folders_of(files);
    if (!inner.empty() && inner.front().entry->id) {
      const Candidate second = inner.front();
      log_line("Host", "📂 开始递归搜索二级文件夹: " + second.entry->name);
      auto found = search(*second.entry->id);
      if (found.ok() && !found->empty()) {
        log_line("Host", "✅ 递归搜索二级文件夹成功: " + count(found->size()) + " 个文件");
        return pane(second.index, std::move(found).value());
      }
    }
  }

  std::optional<Candidate> archive;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (is_archive_file_name(files[i].name)) {
      archive = Candidate{i, &files[i]};
      break;
    }
  }
  // The preview needs the user's cookie, so without one an archive leads to the plain display.
  // With a cookie, a missing id, a failed preview and an empty archive each give the short
  // simulated list.
  if (archive && cookie) {
    if (!archive->entry->id) return pane(archive->index, simulated_right_files_short());
    auto members = get_archive_preview(env, *archive->entry->id, *cookie);
    if (members.ok() && !members->empty()) return pane(archive->index, std::move(members).value());
    return pane(archive->index, simulated_right_files_short());
  }
  log_line("Host", "📋 没有找到适合分割显示的内容，使用普通显示");
  log_line(trace_line("split", "无适合分割内容，返回普通显示"));
  return plain();
}

Result<std::vector<PromotionFileItem>> get_archive_preview(const DriveHttp& env, const std::string& fid,
                                                           const std::string& cookie) {
  auto members = quark_archive_preview(env, fid, cookie);
  if (!members.ok()) return std::move(members).take_error();
  std::vector<PromotionFileItem> items;
  items.reserve(members->size());
  // Taken by mutable reference so that the names can be moved out; the preview result isn't used
  // afterwards.
  for (auto& member : *members) {
    // The id is built here from the member's path number, so number 3 becomes "archive_3"; it
    // isn't a file id of the drive.
    items.push_back({std::move(member.file_name), member.size, member.is_folder,
                     "archive_" + std::to_string(member.path_no)});
  }
  return items;
}

}  // namespace lumdra::drives
