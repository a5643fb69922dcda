// Baidu open-platform sign-in by the OAuth device flow: a device code with
// its QR code, polls for the token, token renewal, and the account's user id
// and name from the user-info call.
//
// Every request has a 20 s total time-out. Rejections: "device/code 请求失败: …",
// "device/code 解析失败: …", "token 轮询请求失败: …", "token 轮询解析失败: …",
// "refresh 请求失败: …", "refresh 解析失败: …". A poll without a token logs one
// line (log_line) with the device code masked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "base/result.hpp"
#include "drives/common/drive_http.hpp"

namespace lumdra::drives {

// The application's open-platform identity (the OAuth client_id and secret).
struct BaiduOAuthApp {
  std::string app_key;
  std::string secret;
};
// The values the program was built with (LUMDRA_BAIDU_APP_KEY, LUMDRA_BAIDU_SECRET_KEY).
BaiduOAuthApp built_in_baidu_oauth_app();

struct BaiduOAuthResult {
  bool success = false;
  std::string status;  // "waiting", "success", "expired", "error"
  std::optional<std::string> message;
  std::optional<std::string> device_code;
  std::optional<std::string> user_code;
  std::optional<std::string> qrcode_url;
  std::optional<std::string> verification_url;
  std::optional<std::string> access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::int64_t> expires_in;
  std::optional<std::string> uk;
  std::optional<std::string> name;
};
// The twelve keys in order, nulls written.
void to_json(Json& j, const BaiduOAuthResult& result);

// A record with `status` and `message`: success false for "error" and
// "expired", true otherwise; every other field null.
BaiduOAuthResult oauth_result_from_status(std::string status, std::string message);

Result<BaiduOAuthResult> oauth_device_code(const DriveHttp& env, const BaiduOAuthApp& app);
Result<BaiduOAuthResult> oauth_poll_token(const std::string& device_code, const DriveHttp& env,
                                          const BaiduOAuthApp& app);
Result<BaiduOAuthResult> oauth_refresh_token(const std::string& refresh_token, const DriveHttp& env,
                                             const BaiduOAuthApp& app);

// The commands.
Result<BaiduOAuthResult> baidu_oauth_get_device_code();
Result<BaiduOAuthResult> baidu_oauth_poll_token(std::string deviceCode);
Result<BaiduOAuthResult> baidu_oauth_refresh_token(std::string refreshToken);

}  // namespace lumdra::drives
