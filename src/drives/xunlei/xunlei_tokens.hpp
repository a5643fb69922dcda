// Xunlei token renewal: a refresh token traded for a new access token at the
// account host's token endpoint, with the web client identity or with the
// mobile one. No captcha, no device id, no state; the caller stores the result.
//
// xunlei_refresh_token resolves with the compact JSON text of
// {access_token, refresh_token, expires_in} and rejects with
// "refresh_token 为空", "pan token 刷新请求失败: …", "pan token 刷新解析失败: …"
// or "pan token 刷新失败: {first 160 characters of the compact reply}".
// xunlei_mobile_token resolves with the bare access token and rejects with
// "移动 token 兑换请求失败: …", "移动 token 兑换解析失败: …" or
// "移动 token 兑换失败: {reply}". Nothing is logged.
#pragma once

#include <string>

#include "base/result.hpp"
#include "drives/common/drive_http.hpp"
#include "drives/common/signin_sessions.hpp"

namespace lumdra::drives::xunlei {

Result<std::string> refresh_token(const std::string& refresh_token, const DriveHttp& env);
Result<std::string> mobile_token(const std::string& refresh_token, const DriveHttp& env);

}  // namespace lumdra::drives::xunlei

namespace lumdra::drives {

Result<std::string> xunlei_refresh_token(std::string refreshToken);
Result<std::string> xunlei_mobile_token(std::string refreshToken);

}  // namespace lumdra::drives
