// The Baidu drive's cookie-authenticated web upload: the page variables
// that carry `bdstoken`, precreate, one slice or a whole file posted from
// bytes handed over in the call, and the drive's file list. No page calls
// them (uploads go through the open platform); the command table holds them.
//
// Time-outs: 30 s for the page-variable, precreate and list calls, 300 s for
// the content uploads (env.request_timeout overrides all). Progress lines go
// to log_line without the cookie, the query part of a URL or a reply
// body (bodies show their first 4 characters and "***").
// Status texts in the messages read "403 Forbidden".
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "drives/common/drive_http.hpp"

namespace lumdra::drives {

using FormMap = std::map<std::string, std::string>;

// Overrides for tests; empty members keep each call's own time-out.
struct BaiduWebEnv {
  DriveHttp http;
  std::optional<std::chrono::milliseconds> timeout;
};

// Resolves with the reply unchanged. Rejections: "发送请求失败: {}",
// "bdstoken请求失败: HTTP {status}, 响应: {body}", "bdstoken响应解析失败: {}".
Result<Json> web_get_bdstoken(const BaiduWebEnv& env, const std::string& cookie);

// POSTs `data` (values percent-encoded, keys as given) to `url` with
// `params` appended as a form-encoded query. Rejections: "解析URL失败: {}",
// "发送请求失败: {}", "预创建请求失败: HTTP {status}, 响应: {body}",
// "预创建响应解析失败: {}".
Result<Json> web_precreate(const BaiduWebEnv& env, const std::string& url, const FormMap& params,
                           const FormMap& data, const std::string& cookie);

// Posts one slice to the PCS upload host. Resolves with true only when the
// reply is JSON carrying the slice's `md5` (a non-empty string). Rejections:
// "发送上传请求失败: {}", "上传分片失败: HTTP {status}, 响应: {body}",
// "上传分片失败: 响应缺少 md5 - {body}".
Result<bool> web_upload_chunk(const BaiduWebEnv& env, const std::vector<std::uint8_t>& chunk, std::uint32_t partseq,
                              const std::string& uploadid, const std::string& cookie);

// Posts a whole file to the PCS upload node with the fixed boundary
// "----WebKitFormBoundaryRGge7B0LHvi1n8iB". Resolves with the reply.
// Rejections: "解析URL失败: {}", "发送上传请求失败: {}",
// "文件内容上传失败: HTTP {status}, 响应: {body}",
// "文件内容上传失败: 响应格式错误 - {body}" (not JSON, or no `md5`).
Result<Json> web_upload_file_content(const BaiduWebEnv& env, const std::vector<std::uint8_t>& data,
                                     const FormMap& params, const std::string& cookie);

// {"success": true, "files": every entry of the drive folder `path` in the
// drive's order}, read page by page (1000 a page).
// Rejections: "发送请求失败: {}", "文件列表请求失败: HTTP {status}, 响应: {body}",
// "文件列表响应解析失败: {}", "文件列表请求失败: errno={n}, 响应: {body}".
Result<Json> web_file_list(const BaiduWebEnv& env, const std::string& path, const std::string& cookie);

// The commands.
Result<Json> get_baidu_bdstoken(std::string cookie);
Result<Json> baidu_precreate_upload(std::string url, FormMap params, FormMap data, std::string cookie);
Result<bool> upload_baidu_chunk(std::vector<std::uint8_t> chunkData, std::uint32_t partseq, std::string uploadid,
                                std::string cookie);
Result<Json> upload_baidu_file_content(std::vector<std::uint8_t> fileData, FormMap params, std::string cookie);
Result<Json> get_baidu_file_list(std::string path, std::string cookie);

}  // namespace lumdra::drives
