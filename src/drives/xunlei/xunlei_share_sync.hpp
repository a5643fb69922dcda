// xunlei_sync_share: keeps a folder of the user's drive in step with
// someone else's share. One call walks the share (every page of every
// folder), saves each item whose id the caller does not know yet into the
// matching place below the target folder, and returns every id it saw.
//
// Items are handled shallowest first. A new folder is saved whole, and what
// lies inside it comes along; a new item, file or folder, whose name the
// target folder already holds is not saved again (a folder of that name is
// entered instead, so its new content still lands). A run that fails after
// the walk resolves with an "error" record that still reports what it
// handled: `all_source_ids` holds the known ids and those of the items
// saved, skipped or brought along so far, `new_count` and `new_files` the
// saves, so a retry given those ids does not save them twice.
//
// A target listing that answers with an error ends the run with an "error"
// record ("列表失败: …"): it is never read as an empty folder, so nothing
// already there is saved again.
//
// Rejections (before anything is saved): the captcha step's texts, the
// "share-info"/"share-list" transport and parse texts, and a share folder
// page that answers without entries ("… 读取失败: …"): a share read in part
// is neither saved nor recorded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "drives/common/drive_http.hpp"

namespace lumdra::drives::xunlei {

struct SyncNewFile {
  std::string id;  // the saved copy's id in the user's drive
  std::string name;
};

struct SyncShareResult {
  bool success = false;
  std::optional<std::string> message;
  std::string sync_type;  // "incremental", "no_update" or "error"
  std::uint32_t new_count = 0;
  std::vector<std::string> all_source_ids;
  std::vector<SyncNewFile> new_files;
};
void to_json(Json& j, const SyncShareResult& result);

Result<SyncShareResult> sync_share(const DriveHttp& env, std::string access_token, const std::string& device_id,
                                   const std::string& share_url, const std::string& pass_code,
                                   const std::string& parent_id, const std::vector<std::string>& known_ids,
                                   const std::string& share_parent_id);

}  // namespace lumdra::drives::xunlei

namespace lumdra::drives {

Result<xunlei::SyncShareResult> xunlei_sync_share(std::string accessToken, std::string deviceId, std::string shareUrl,
                                                  std::string passCode, std::string parentId,
                                                  std::vector<std::string> knownIds,
                                                  std::optional<std::string> shareParentId);

}  // namespace lumdra::drives
