// Baidu cookie completion: turns a bare BDUSS value into a full web cookie
// (STOKEN and the rest) by walking the passport's BDUSS sign-in, the drive's
// main page and the PCS cookie plants with one cookie jar, then reading what
// the jar holds for the drive web host and the PCS host.
#pragma once

#include <string>

#include "base/result.hpp"
#include "drives/common/drive_http.hpp"

namespace lumdra::drives {

// "name=value; …" (order not defined), at the least "BDUSS=" + bduss. Fails
// only with "调用登录API失败: …" (the passport request got no response) or
// "解析 pcs url 失败: …". `bduss` is used exactly as given.
Result<std::string> complete_baidu_cookie(const DriveHttp& env, const std::string& bduss);

// The command: trims `bduss`; an empty value rejects with "BDUSS 为空"
// before any request.
Result<std::string> baidu_complete_cookie_from_bduss(std::string bduss);

}  // namespace lumdra::drives
