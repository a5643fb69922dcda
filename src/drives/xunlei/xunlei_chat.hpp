// One signed request to the Xunlei chat API below "/chitchat/": the caller
// names method, path, an already encoded query and a JSON body text; the
// reply body comes back as text whatever its status. Rejections: the
// captcha step's texts and "chitchat 请求失败: …".
#pragma once

#include <string>

#include "base/result.hpp"
#include "drives/common/drive_http.hpp"
#include "drives/common/signin_sessions.hpp"

namespace lumdra::drives::xunlei {

// "POST" in any letter case posts the parsed `body` (an empty object when
// it is not JSON); any other method sends a GET without a body. Leading "/"
// of `path` and leading "?" of `query` are dropped.
Result<std::string> chitchat_request(const DriveHttp& env, std::string access_token, const std::string& device_id,
                                     const std::string& method, const std::string& path, const std::string& query,
                                     const std::string& body);

}  // namespace lumdra::drives::xunlei

namespace lumdra::drives {

Result<std::string> xunlei_chitchat_request(std::string accessToken, std::string deviceId, std::string method,
                                            std::string path, std::string query, std::string body);

}  // namespace lumdra::drives
