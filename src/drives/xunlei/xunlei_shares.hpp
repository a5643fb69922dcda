// The signed-in user's own Xunlei shares: create a share link, read one page
// of the share list, cancel shares by id.
//
// xunlei_create_share resolves with a CreateShareResult and rejects with the
// captcha step's texts, "share 请求失败: …", "share 解析失败: …" or
// "创建分享失败: {first 200 characters of the compact reply}". It logs the
// request body and the outcome on standard output with the pass code and the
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
#include "drives/xunlei/xunlei_requests.hpp"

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

// What a share of the user's own files is made with. Empty
// `expiration_days` and `restore_limit` are "-1" (permanent, no limit); an
// empty title is "Lumdra 分享".
struct ShareRequest {
  std::vector<std::string> file_ids;
  std::string expiration_days;
  std::string restore_limit;
  std::string title;
};

// The creation reply (compact, members by name) and the link fields read
// from its top level; an empty pass code is cut from a non-empty share_url.
struct CreatedShare {
  std::string reply;
  std::string share_id;
  std::string share_url;
  std::string pass_code;
};

// `logged` writes the request body and the reply to standard output, the
// pass code and the link's query masked.
enum class ShareLog { quiet, logged };

// POST /drive/v1/share with its own captcha token. Rejects with the captcha
// step's texts, "share 请求失败: …" or "share 解析失败: …"; a reply without
// share_url resolves, and the caller words that failure.
Result<CreatedShare> post_share(const DriveAuth& auth, const ShareRequest& request, ShareLog log);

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
