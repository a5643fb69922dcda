// Xunlei sign-in by device code. The start registers a fresh device (risk
// report) for its device sign, asks for a device code and keeps a session;
// each check polls the token endpoint and, once the user confirmed in the
// app, registers the web session, trades an authorization code (PKCE S256)
// for the drive token and reads the display name.
//
// Rejections: "risk report 请求失败/解析失败: …", "deviceid 生成失败: {reply}",
// "device/code 请求失败/解析失败: …", "无法访问会话存储", "token 轮询请求失败/
// 解析失败: …", "authorize 请求失败/解析失败: …", "pan token 请求失败/解析失败: …".
// Every other outcome is a DeviceLoginResult; an unknown session is
// "expired" with "二维码已过期". Only a successful check removes its session.
// Nothing is logged.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.hpp"
#include "drives/common/signin_records.hpp"
#include "drives/common/drive_http.hpp"
#include "drives/common/signin_sessions.hpp"

namespace lumdra::drives::xunlei {

struct XunleiQrSession {
  std::string device_code;
  std::string user_code;
  std::string device_sign;
  std::uint64_t created_at = 0;  // Unix seconds
};
using XunleiSessionStore = SessionStore<XunleiQrSession>;
XunleiSessionStore& xunlei_session_store();

// The PKCE values of one authorization.
struct Pkce {
  std::string verifier;   // 43 random letters and digits
  std::string challenge;  // URL-safe Base64 of SHA-256(verifier), no padding
  std::string state;      // "state-" and 12 random letters and digits
};
Pkce make_pkce();
// The challenge of a verifier.
std::string pkce_challenge(std::string_view verifier);

Result<DeviceLoginResult> qr_get_token(const DriveHttp& env, XunleiSessionStore& store);
Result<DeviceLoginResult> qr_check_status(const std::string& session_id, const DriveHttp& env,
                                          XunleiSessionStore& store);

}  // namespace lumdra::drives::xunlei

namespace lumdra::drives {

// The commands.
Result<DeviceLoginResult> xunlei_qr_get_token();
Result<DeviceLoginResult> xunlei_qr_check_status(std::string sessionId);

}  // namespace lumdra::drives
