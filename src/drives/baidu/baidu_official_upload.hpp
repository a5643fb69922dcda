// The two steps of the Baidu open-platform slice upload that the page does
// not send through its HTTP proxy: asking which server takes an upload, and
// sending one byte range of a local file to it. The other steps (slice
// MD5s, precreate, create) are the page's.
//
// Every request has a 20 s total time-out and the Chrome 120 user agent;
// `path` and `uploadid` are percent-encoded in the queries.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.hpp"
#include "drives/common/drive_http.hpp"

namespace lumdra::drives {

DriveHttp baidu_official_env();

// The upload origin (scheme and host, no trailing "/"): the first server of
// the reply on https, else the first server whatever its scheme, else the
// PCS upload host itself. Rejections: "locateupload 请求失败: {}",
// "locateupload 响应解析失败: {}". The reply's error fields are not read.
Result<std::string> official_locate_upload(const DriveHttp& env, const std::string& access_token,
                                           const std::string& path, const std::string& uploadid);

// Sends `length` bytes of the file from `offset` as the form part "file" to
// `upload_host` (blanks and trailing "/" trimmed; the PCS upload host when
// nothing is left), streamed from the file after the range has been checked
// against it. Resolves with the slice MD5 the server returns. Rejections:
// "打开文件失败: {}", "文件定位失败: {}", "读取分片失败: {}" (nothing sent),
// "superfile2 上传请求失败: {}", "superfile2 响应解析失败: {}",
// "分片上传未返回 md5: {first 160 characters of the compact reply}".
Result<std::string> official_upload_slice(const DriveHttp& env, const std::string& access_token,
                                          const std::string& upload_host, const std::string& path,
                                          const std::string& uploadid, std::uint32_t partseq,
                                          const std::string& file_path, std::uint64_t offset, std::uint64_t length);

// The commands.
Result<std::string> baidu_official_locate_upload(std::string accessToken, std::string path, std::string uploadid);
Result<std::string> baidu_official_upload_slice(std::string accessToken, std::string uploadHost, std::string path,
                                                std::string uploadid, std::uint32_t partseq, std::string filePath,
                                                std::uint64_t offset, std::uint64_t length);

}  // namespace lumdra::drives
