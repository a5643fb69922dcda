// The signed-in user's own Xunlei shares: create a share link, read one page
// of the share list, cancel shares by id.
//
// xunlei_create_share resolves with a CreateShareResult and rejects with the
// captcha step's texts, "share 请求失败: …", "share 解析失败: …" or
// "创建分享失败: {first 200 characters of the compact reply}". It logs the
// request body and the outcome on standard error with the pass code and the
// share link's query masked. xunlei_my_shares and xunlei_cancel_shares
// resolve with the reply body as text whatever the status, and reject with
// the captcha step's texts or "share/list 请求失败: …",
// "share:batchDelete 请求失败: …".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "drives/common/drive_http.hpp"
#include "drives/common/signin_sessions.hpp"

namespace lumdra::drives::xunlei {

struct CreateShareResult {
  bool success = true;
  std::optional<std::string> message;
  std::string share_id;
  std::string share_url;
  std::string pass_code;
};
void to_json(Json& j, const CreateShareResult& result);

// The text after the first "pwd=" up to the next "&" or the end; "" without one.
std::string pass_code_from_url(std::string_view url);

// Empty `expiration_days` and `restore_limit` are "-1" (permanent, no
// limit); an empty title is "Lumdra 分享".
Result<CreateShareResult> create_share(const DriveHttp& env, std::string access_token, const std::string& device_id,
                                       const std::vector<std::string>& file_ids, const std::string& expiration_days,
                                       const std::string& restore_limit, const std::string& title);
Result<std::string> my_shares(const DriveHttp& env, std::string access_token, const std::string& device_id,
                              const std::string& page_token);
Result<std::string> cancel_shares(const DriveHttp& env, std::string access_token, const std::string& device_id,
                                  const std::vector<std::string>& share_ids);

}  // namespace lumdra::drives::xunlei

namespace lumdra::drives {

Result<xunlei::CreateShareResult> xunlei_create_share(std::string accessToken, std::string deviceId,
                                                      std::vector<std::string> fileIds, std::string expirationDays,
                                                      std::string restoreLimit, std::string title);
Result<std::string> xunlei_my_shares(std::string accessToken, std::string deviceId, std::string pageToken);
Result<std::string> xunlei_cancel_shares(std::string accessToken, std::string deviceId,
                                         std::vector<std::string> shareIds);

}  // namespace lumdra::drives
