// Baidu web QR sign-in through the passport (JSONP replies): the start asks
// for a QR sign and keeps a BaiduQrSession; the check polls the channel and,
// once the passport hands over a BDUSS, completes it into a web cookie.
//
// Rejections: "请求失败: …", "读取响应内容失败: …", "无效的JSONP响应格式",
// "解析二维码响应失败: …" (start), "解析状态响应失败: …" and "无法访问会话存储"
// (check). Everything the passport reports resolves with a record.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"
#include "drives/common/drive_http.hpp"
#include "drives/common/signin_sessions.hpp"

namespace lumdra::drives {

struct BaiduQrSession {
  std::string sign;      // the passport's channel id
  std::string gid;       // 32 upper-case hex digits
  std::string callback;  // "tangram_guid_" + Unix ms
  std::string trace_id;  // "pc_loginv4_" + Unix ms
  std::uint64_t created_at = 0;
};
using BaiduQrSessionStore = SessionStore<BaiduQrSession>;
BaiduQrSessionStore& baidu_qr_session_store();

struct BaiduQrLoginResult {
  bool success = false;
  std::optional<std::string> message;
  std::optional<std::string> qr_sign;
  std::optional<std::string> session_id;
  std::optional<std::string> status;  // "waiting", "expired", "error", "success"
  std::optional<std::string> cookie_string;
  std::optional<std::string> qr_image_url;
};
// {"success", "message", "qr_sign", "session_id", "status", "cookie_string", "qr_image_url"}
void to_json(Json& j, const BaiduQrLoginResult& result);

// The JSON text between the first "(" and the last ")" of a JSONP body.
std::optional<std::string_view> unwrap_jsonp(std::string_view body);

Result<BaiduQrLoginResult> baidu_qr_start(const DriveHttp& env, BaiduQrSessionStore& store);
Result<BaiduQrLoginResult> baidu_qr_check(const std::string& session_id, const DriveHttp& env,
                                          BaiduQrSessionStore& store);

// The commands.
Result<BaiduQrLoginResult> baidu_qr_get_token();
Result<BaiduQrLoginResult> baidu_qr_check_status(std::string sessionId);

}  // namespace lumdra::drives
