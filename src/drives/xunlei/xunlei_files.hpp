// Xunlei folder listing, search and file details, and the five file
// operations (mkdir, copy, move, rename, trash). Every value put into a
// query or a path is percent-encoded, file ids included.
//
// The listing follows the pages of a folder (100 items a page, one captcha
// token for all pages) up to 1000 pages, the search up to 50 pages of 20
// items. When the service still had more after the last page read, the
// result says so in `message` ("列表已截断: …", "搜索结果已截断: …") while
// `success` stays true; a page token handed out twice ends either the same
// way, with "列表已截断: 服务重复返回分页标记，…", and no item is listed twice.
//
// Rejections (the command fails): the captcha step's texts; "drive/files",
// "drive_file_search", "get file", "mkdir", "copy", "move", "rename", "trash"
// followed by " 请求失败: …" (transport); "… 解析失败: …" for a reply that is
// not JSON where one is read (list, search, get file, mkdir, rename). A
// failure on a later page returns no entries. Every other outcome resolves
// with a record whose `success` tells.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "drives/common/drive_http.hpp"
#include "drives/common/signin_sessions.hpp"

namespace lumdra::drives::xunlei {

struct XunleiFileEntry {
  std::string id;
  std::string name;
  bool is_dir = false;
  std::string size;  // always text
  std::string modified_time;
  // The service's phase of a file ("PHASE_TYPE_COMPLETE"; an announced
  // upload whose content has not arrived is "PHASE_TYPE_PENDING"); "" when unsaid.
  std::string phase;
};
void to_json(Json& j, const XunleiFileEntry& entry);

// One drive API file object as an entry; a non-object gives empty texts.
XunleiFileEntry xunlei_entry_from_json(const Json& file);

struct XunleiListResult {
  bool success = false;
  std::optional<std::string> message;
  std::vector<XunleiFileEntry> files;
};
void to_json(Json& j, const XunleiListResult& result);

struct XunleiFileLinkResult {
  bool success = false;
  std::optional<std::string> message;
  std::string url;
  std::string name;
  std::string size;
};
void to_json(Json& j, const XunleiFileLinkResult& result);

struct XunleiOpResult {
  bool success = false;
  std::optional<std::string> message;
  std::string id;
};
void to_json(Json& j, const XunleiOpResult& result);

// An empty `parent_id` is the drive root (the whole drive for the search).
Result<XunleiListResult> drive_list(const DriveHttp& env, std::string access_token, const std::string& device_id,
                                    const std::string& parent_id);
Result<XunleiListResult> drive_search(const DriveHttp& env, std::string access_token, const std::string& device_id,
                                      const std::string& keyword, const std::string& parent_id);
Result<XunleiFileLinkResult> get_file(const DriveHttp& env, std::string access_token, const std::string& device_id,
                                      const std::string& file_id);

Result<XunleiOpResult> mkdir(const DriveHttp& env, std::string access_token, const std::string& device_id,
                             const std::string& parent_id, const std::string& name);
Result<XunleiOpResult> copy(const DriveHttp& env, std::string access_token, const std::string& device_id,
                            const std::vector<std::string>& file_ids, const std::string& parent_id);
Result<XunleiOpResult> move(const DriveHttp& env, std::string access_token, const std::string& device_id,
                            const std::vector<std::string>& file_ids, const std::string& parent_id);
Result<XunleiOpResult> rename(const DriveHttp& env, std::string access_token, const std::string& device_id,
                              const std::string& file_id, const std::string& name);
Result<XunleiOpResult> trash(const DriveHttp& env, std::string access_token, const std::string& device_id,
                             const std::string& file_id);

}  // namespace lumdra::drives::xunlei

namespace lumdra::drives {

Result<xunlei::XunleiListResult> xunlei_drive_list(std::string accessToken, std::string deviceId,
                                                   std::string parentId);
Result<xunlei::XunleiListResult> xunlei_drive_search(std::string accessToken, std::string deviceId,
                                                     std::string keyword, std::string parentId);
Result<xunlei::XunleiFileLinkResult> xunlei_get_file(std::string accessToken, std::string deviceId,
                                                     std::string fileId);
Result<xunlei::XunleiOpResult> xunlei_mkdir(std::string accessToken, std::string deviceId, std::string parentId,
                                            std::string name);
Result<xunlei::XunleiOpResult> xunlei_copy(std::string accessToken, std::string deviceId,
                                           std::vector<std::string> fileIds, std::string parentId);
Result<xunlei::XunleiOpResult> xunlei_move(std::string accessToken, std::string deviceId,
                                           std::vector<std::string> fileIds, std::string parentId);
Result<xunlei::XunleiOpResult> xunlei_rename(std::string accessToken, std::string deviceId, std::string fileId,
                                             std::string name);
Result<xunlei::XunleiOpResult> xunlei_trash(std::string accessToken, std::string deviceId, std::string fileId);

}  // namespace lumdra::drives
