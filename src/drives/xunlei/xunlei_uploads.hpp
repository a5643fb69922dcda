// Xunlei uploads: the upload creation on the drive, the form upload to the
// object store and the part-wise (multipart) upload with progress events.
//
// xunlei_create_upload resolves with an UploadCredential (the common record
// of drives/common/signin_records.hpp; a refusal by the drive too, with
// `success` false) and rejects with the captcha step's texts or
// "create upload 请求失败: …" / "create upload 解析失败: …".
//
// xunlei_oss_post_object posts a file only to a form address that
// xunlei_create_upload returned in this process for the GCID and size last
// hashed for that file's path (xunlei_announced_uploads.hpp; the local
// copy's name may differ from the drive's); any other address is refused
// with "PostObject 拒绝: 上传地址不是为该文件建文件时返回的地址", and a file
// whose size or modification time changed since its GCID was taken with
// "PostObject 拒绝: 文件在建文件后已改变…" / "…已被修改…", checked before the
// file is read and once it is, before it is sent. An address serves one
// successful post. The form upload itself is common/object_store.hpp's.
//
// xunlei_oss_multipart_upload stores a file as one object by 2 MiB parts,
// each request signed with the access key (OSS header signature, version 1),
// and emits "xunlei-upload-progress" after every stored part. All its
// requests travel over one kept connection (one TLS handshake), each part
// streamed from the file. A target the upload creation handed out goes up
// only as the file announced for it: another file is refused with "OSS 拒绝:
// 上传目标不是为该文件建文件时返回的目标", one changed since its GCID was taken
// with "文件在建文件后已改变…" / "…已被修改…", nothing sent. A file that then
// ends before its size, grows or is written to (size or modification time
// changed) fails the upload with a text that says so, and Complete is not
// sent. A target this process did not announce (a call by hand) is checked
// against the file as it stood when the upload began. A target whose upload
// completed in this process is refused with "OSS 拒绝: 上传目标已完成上传，
// 不再重复上传", nothing sent.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "drives/common/drive_http.hpp"
#include "drives/common/signin_records.hpp"
#include "ipc/command_env.hpp"
#include "runtime/event_sink.hpp"

namespace lumdra::drives::xunlei {

inline constexpr std::string_view kUploadProgressEvent = "xunlei-upload-progress";
inline constexpr std::uint64_t kOssPartSize = 2 * 1024 * 1024;

struct OssTarget {
  std::string access_key_id;
  std::string access_key_secret;
  std::string security_token;
  std::string bucket;
  std::string endpoint;
  std::string key;
};

// "OSS " + access key id + ":" + Base64(HMAC-SHA1(secret, string to sign)).
std::string sign_oss_request(const std::string& access_key_id, const std::string& access_key_secret,
                             const std::string& verb, const std::string& content_md5, const std::string& content_type,
                             const std::string& date, const std::vector<std::pair<std::string, std::string>>& headers,
                             const std::string& resource);

// "%a, %d %b %Y %H:%M:%S GMT" of Unix milliseconds.
std::string http_date(std::int64_t unix_ms);

Result<UploadCredential> create_upload(const DriveHttp& env, std::string access_token, const std::string& device_id,
                                       const std::string& parent_id, const std::string& name, const std::string& gcid,
                                       const std::string& size, const std::string& upload_type);
// `fields` in the order the form was issued with.
Result<std::string> post_issued_object(const DriveHttp& env, const std::string& url,
                                    const std::vector<std::pair<std::string, std::string>>& fields,
                                    const std::string& file_path, const std::string& content_type);
Result<std::string> oss_multipart_upload(const DriveHttp& env, runtime::EventSink& events, const OssTarget& target,
                                         const std::string& file_path);

}  // namespace lumdra::drives::xunlei

namespace lumdra::drives {

Result<UploadCredential> xunlei_create_upload(std::string accessToken, std::string deviceId,
                                              std::string parentId, std::string name, std::string gcid,
                                              std::string size, std::string uploadType);
Result<std::string> xunlei_oss_post_object(std::string url, std::map<std::string, std::string> fields,
                                           std::string filePath, std::string contentType);
Result<std::string> xunlei_oss_multipart_upload(ipc::CommandEnv& env, std::string accessKeyId,
                                                std::string accessKeySecret, std::string securityToken,
                                                std::string bucket, std::string endpoint, std::string key,
                                                std::string filePath);

}  // namespace lumdra::drives
