// Reading someone else's Xunlei share and saving its entries into the
// user's drive: the link rules, the share information and restore requests
// the share features repeat, and the commands xunlei_share_list and
// xunlei_transfer.
//
// The share information follows every page of the share's top level, so a
// save never drops entries beyond the first page; a service that hands out
// a page token twice fails it ("share-info 读取失败: 服务重复返回分页标记，
// 列表已截断"), as do too many pages, so nothing is saved from a listing
// known to be incomplete. xunlei_share_list follows every page of one folder
// for pickers and says when it stopped short in `message` ("分享列表已截断:
// …"). No listing holds an entry twice.
//
// Rejections: the captcha step's texts; "share-list", "share-info",
// "restore" followed by " 请求失败: …" (transport) or " 解析失败: …" (not
// JSON). Every other outcome resolves with a record whose `success` tells.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "drives/common/drive_http.hpp"
#include "drives/xunlei/xunlei_files.hpp"
#include "drives/xunlei/xunlei_requests.hpp"

namespace lumdra::drives::xunlei {

inline constexpr std::string_view kInvalidShareLink = "无效的迅雷分享链接";

// The text after the first "/s/" up to "/", "?" or "#"; without "/s/", the
// whole text trimmed (a bare share id).
std::string share_id_from_url(std::string_view url);
// A non-empty pass code wins over the link's "pwd=" value.
std::string effective_pass_code(const std::string& pass_code, std::string_view url);

// The share's top level: what the first reply says of the share and the
// files of every page. A first reply with an error status or an `error`
// member and no entry list rejects with "share-info 读取失败: " and the
// reply: the service failed, the share did not answer.
struct ShareInfo {
  std::string share_status;
  std::string error_text;  // share_error_text of the first reply
  std::string pass_code_token;
  std::vector<Json> files;
};
Result<ShareInfo> request_share_info(const DriveAuth& auth, const std::string& share_id, const std::string& pass_code);

// Every entry of one share folder (empty `parent_id`: the top level), all
// pages; rejects with "share-list …" texts, also when a page answers
// without an entry list or the listing stopped short.
Result<std::vector<Json>> share_folder_files(const DriveAuth& auth, const std::string& share_id,
                                                   const std::string& pass_code, const std::string& pass_code_token,
                                                   const std::string& parent_id);

Result<Json> restore_share_files(const DriveAuth& auth, const std::string& parent_id,
                                       const std::string& share_id, const std::string& pass_code_token,
                                       const std::vector<std::string>& file_ids);

// "RESTORE_RUNNING" or "RESTORE_COMPLETE", else a share status "OK".
bool restore_accepted(const Json& reply);
// The reply's share_status_text, else "分享为空 / 提取码错误 / 已失效".
std::string share_error_text(const Json& reply);
// The non-empty string ids of `files`, each once, in order.
std::vector<std::string> entry_ids(const std::vector<Json>& files);

// Every entry of a folder of the user's drive, all pages (trashed ones left
// out); rejects with "list …" texts, and with "列表失败: …" when a page
// answers without an entry list (an error is never an empty folder) or the
// service hands out a page token twice.
Result<std::vector<Json>> drive_folder_files(const DriveAuth& auth, const std::string& parent_id);

struct XunleiShareListResult {
  bool success = false;
  std::optional<std::string> message;
  std::vector<XunleiFileEntry> files;
  std::string pass_code_token;
};
void to_json(Json& j, const XunleiShareListResult& result);

struct XunleiTransferResult {
  bool success = false;
  std::optional<std::string> message;
  std::uint32_t restored_count = 0;
  std::string restore_status;
};
void to_json(Json& j, const XunleiTransferResult& result);

Result<XunleiShareListResult> share_list(const DriveHttp& env, std::string access_token, const std::string& device_id,
                                         const std::string& share_url, const std::string& pass_code,
                                         const std::string& parent_id, const std::string& pass_code_token);
Result<XunleiTransferResult> transfer(const DriveHttp& env, std::string access_token, const std::string& device_id,
                                      const std::string& share_url, const std::string& pass_code,
                                      const std::string& parent_id);

}  // namespace lumdra::drives::xunlei

namespace lumdra::drives {

Result<xunlei::XunleiShareListResult> xunlei_share_list(std::string accessToken, std::string deviceId,
                                                        std::string shareUrl, std::string passCode,
                                                        std::string parentId, std::string passCodeToken);
Result<xunlei::XunleiTransferResult> xunlei_transfer(std::string accessToken, std::string deviceId,
                                                     std::string shareUrl, std::string passCode, std::string parentId);

}  // namespace lumdra::drives
