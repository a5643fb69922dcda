// Object-storage uploads: a small file as one HTML-form upload
// (PostObject), one byte range of a file as one part of a multipart upload,
// and the closing request. The caller computes every signature, field,
// header and body; these add nothing of their own to the protocol and keep
// nothing between calls but open connections (the parts of one upload, sent
// one after another, reuse one). File contents are read here, never passed in.
//
// Each request has a 600 s total time-out (env.request_timeout). Status
// texts in the messages read "403 Forbidden".
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "base/result.hpp"
#include "drives/common/drive_http.hpp"
#include "http/connection_shelf.hpp"

namespace lumdra::drives {

using StringMap = std::map<std::string, std::string>;

// The object-storage commands' environment: the default transport, 600 s.
DriveHttp oss_env();

// The connections kept between object-store requests. An upload that holds
// a pool borrowed from it for all its requests pays one handshake.
http::ConnectionShelf& object_store_connections();

// POSTs a multipart form: one text part per field, then the file part "file"
// named by the path's last component ("file" when there is none or it is not
// valid UTF-8), typed `content_type` ("application/octet-stream" when empty).
// The whole file is read first (callers send files under 8 MiB this way);
// `before_send`, when given, runs once it is read and its failure is the
// result, nothing sent. Resolves with the reply body. Rejections:
// "读取文件失败: {}", "构造文件分片失败: {}" (not a MIME type),
// "PostObject 发送失败: {}", "PostObject 失败 HTTP {status}: {body}".
Result<std::string> oss_post_object(const DriveHttp& env, const std::string& url, const StringMap& fields,
                                    const std::string& file_path, const std::string& content_type,
                                    const std::function<Result<bool>()>& before_send = {});

// PUTs `length` bytes of the file from `offset` with the caller's headers,
// streamed from the file. The range is checked against the file first:
// "打开文件失败: {}", "文件定位失败: {}", "读取分片失败: {}" (nothing sent).
// Resolves with the reply's ETag exactly as received (quotes kept).
// Rejections: "分片 PUT 发送失败: {}", "分片 PUT 成功但缺少 ETag",
// "分片 PUT 失败 HTTP {status}: {body}".
Result<std::string> oss_put_part(const DriveHttp& env, const std::string& url, const StringMap& headers,
                                 const std::string& file_path, std::uint64_t offset, std::uint64_t length);

// POSTs `body` as given with the caller's headers; resolves with the reply
// body. Rejections: "complete 发送失败: {}",
// "CompleteMultipartUpload 失败 HTTP {status}: {body}".
Result<std::string> oss_complete(const DriveHttp& env, const std::string& url, const StringMap& headers,
                                 const std::string& body);

// True for a MIME type "type/subtype" (tokens) with optional
// "; name=value" parameters (token or quoted-string values).
bool is_mime_type(std::string_view text);

}  // namespace lumdra::drives
