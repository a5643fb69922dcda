#include "drives/xunlei/xunlei_link_convert.hpp"

#include <set>

#include <nlohmann/json.hpp>

#include "drives/xunlei/xunlei_requests.hpp"
#include "drives/xunlei/xunlei_share_saving.hpp"
#include "drives/xunlei/xunlei_shares.hpp"

namespace lumdra::drives::xunlei {
namespace {

constexpr std::size_t kConvertExcerptChars = 160;

XunleiLinkConvertResult failure(std::string message) {
  XunleiLinkConvertResult result;
  result.message = std::move(message);
  return result;
}

}  // namespace

void to_json(Json& j, const XunleiLinkConvertResult& r) {
  j = Json{{"success", r.success},
           {"message", r.message ? Json(*r.message) : Json()},
           {"share_url", r.share_url},
           {"pass_code", r.pass_code},
           {"title", r.title}};
}

Result<XunleiLinkConvertResult> link_convert(const DriveHttp& env, std::string access_token,
                                             const std::string& device_id, const std::string& share_url,
                                             const std::string& pass_code, const std::string& parent_id,
                                             const std::string& title) {
  const std::string share_id = share_id_from_url(share_url);
  if (share_id.empty()) return failure(std::string(kInvalidShareLink));
  const DriveAuth auth = drive_auth(env, std::move(access_token), device_id);

  auto info = request_share_info(auth, share_id, effective_pass_code(pass_code, share_url));
  if (!info.ok()) return std::move(info).take_error();
  const std::vector<std::string> ids = entry_ids(info->files);
  std::set<std::string> names;
  std::string first_name;
  for (const auto& file : info->files) {
    std::string name = json_string_field(file, "name");
    if (name.empty()) continue;
    if (first_name.empty()) first_name = name;
    names.insert(std::move(name));
  }
  if (ids.empty()) return failure(info->error_text);
  const std::string chosen_title = !title.empty() ? title : !first_name.empty() ? first_name : "Lumdra 分享";

  // What the folder held before, so that only this save is shared.
  auto before = drive_folder_files(auth, parent_id);
  if (!before.ok()) return std::move(before).take_error();
  std::set<std::string> earlier;
  for (const auto& file : *before) earlier.insert(json_string_field(file, "id"));

  auto restored = restore_share_files(auth, parent_id, share_id, info->pass_code_token, ids);
  if (!restored.ok()) return std::move(restored).take_error();
  if (!restore_accepted(*restored)) return failure("转存失败: " + excerpt(*restored, kConvertExcerptChars));

  auto after = drive_folder_files(auth, parent_id);
  if (!after.ok()) return std::move(after).take_error();
  std::vector<std::string> saved;
  for (const auto& file : *after) {
    std::string id = json_string_field(file, "id");
    if (id.empty() || earlier.contains(id) || !names.contains(json_string_field(file, "name"))) continue;
    saved.push_back(std::move(id));
  }
  if (saved.empty()) {
    return failure("转存成功，但未能定位落地文件（可能仍在转存，请稍后在网盘内手动分享）");
  }

  auto share = post_share(auth, {saved, "-1", "-1", chosen_title}, ShareLog::quiet);
  if (!share.ok()) return std::move(share).take_error();
  if (share->share_url.empty()) return failure("生成分享失败: " + excerpt_text(share->reply, kConvertExcerptChars));
  XunleiLinkConvertResult result;
  result.share_url = std::move(share->share_url);
  result.pass_code = std::move(share->pass_code);
  result.success = true;
  result.title = chosen_title;
  return result;
}

}  // namespace lumdra::drives::xunlei

namespace lumdra::drives {

Result<xunlei::XunleiLinkConvertResult> xunlei_link_convert(std::string accessToken, std::string deviceId,
                                                            std::string shareUrl, std::string passCode,
                                                            std::string parentId, std::string title) {
  return xunlei::link_convert(xunlei::drive_env(), std::move(accessToken), deviceId, shareUrl, passCode, parentId,
                              title);
}

}  // namespace lumdra::drives
