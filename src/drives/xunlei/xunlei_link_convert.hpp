// xunlei_link_convert: saves someone else's share into a folder of the
// user's drive and shares what was saved under the user's own link.
//
// Only entries this conversion placed are shared: the target folder is
// listed before the restore, and entries that were already there under the
// same names are left out. Both listings follow every page; a listing that
// answers with an error rejects with "列表失败: …" (before the restore:
// nothing is saved or shared), as does a share page that answers without
// entries ("share-info 第 N 页读取失败: …").
//
// Rejections: the captcha step's texts; "share-info", "restore", "list",
// "share" followed by " 请求失败: …" or " 解析失败: …". Every other outcome
// resolves with a record; a failure has empty share_url, pass_code, title.
#pragma once

#include <optional>
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"
#include "drives/common/drive_http.hpp"

namespace lumdra::drives::xunlei {

struct XunleiLinkConvertResult {
  bool success = false;
  std::optional<std::string> message;
  std::string share_url;
  std::string pass_code;
  std::string title;
};
void to_json(Json& j, const XunleiLinkConvertResult& result);

Result<XunleiLinkConvertResult> link_convert(const DriveHttp& env, std::string access_token,
                                             const std::string& device_id, const std::string& share_url,
                                             const std::string& pass_code, const std::string& parent_id,
                                             const std::string& title);

}  // namespace lumdra::drives::xunlei

namespace lumdra::drives {

Result<xunlei::XunleiLinkConvertResult> xunlei_link_convert(std::string accessToken, std::string deviceId,
                                                            std::string shareUrl, std::string passCode,
                                                            std::string parentId, std::string title);

}  // namespace lumdra::drives
