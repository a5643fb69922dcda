// Anonymous reading of a public Quark share and the signed-in archive
// preview and folder page: hosts, paths, query keys, headers and the reply
// fields each request reads. Share reads never send a cookie; the archive
// and own-folder requests send the caller's cookie unchanged (an empty one
// as an empty header).
//
// Hosts: the share-page origin is the `quark_pan` role (links, Origin,
// Referer), the share token, archive and own-folder requests go to
// `quark_api`, the share listings to `quark_share_api`.
//
// Every function blocks the calling thread for its requests, keeps nothing
// between calls and answers an error text (the texts below) or its value.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "drives/common/drive_http.hpp"

namespace lumdra::drives {

// Receives the step's trace lines: a tag ("token", "detail", "folder") and
// the line. Lines give lengths of tokens, never their text.
using ShareTrace = std::function<void(std::string_view tag, std::string_view line)>;

// "scheme://host[:port]" of the share page.
std::string quark_share_origin();

// Whether "<share-page host>/s/" stands anywhere in `link`.
bool is_quark_share_link(std::string_view link);

// The share id after "<share-page host>/s/" anywhere in `link` (letters and
// digits only). "无法从URL中提取pwd_id" when there is none,
// "正则表达式错误: {}" when the pattern does not compile.
Result<std::string> extract_quark_pwd_id(std::string_view link);

// The value of the first "pwd=" piece of the link's first query (before any
// "#"), unchanged; "" when there is none.
std::string extract_passcode_from_link(std::string_view link);

// A reply's "code" as a signed 64-bit integer; -1 when it is missing, not an
// integer or beyond the range.
std::int64_t quark_reply_code(const Json& reply);

// The reply's string "message", else "未知错误".
std::string quark_reply_message(const Json& reply);

// POST /1/clouddrive/share/sharepage/token with {"passcode", "pwd_id"}.
// Fails with "请求失败: {}", "解析响应失败: {}", "获取token失败: {}" (the
// drive's message or "未知错误") or "响应中没有找到stoken". The HTTP status is
// not examined.
Result<std::string> get_share_token(const DriveHttp& env, const ShareTrace& trace, const std::string& pwd_id,
                                    const std::string& passcode);

// Which page of the share a listing reads: the root ("0", banner and share
// facts asked for) or one folder of the share.
enum class ShareListing { root, folder };

// GET /1/clouddrive/share/sharepage/detail, first page of at most 50
// entries in the drive's "file_type:asc,file_name:asc" order. Answers the
// whole reply, whatever its "code"; fails only with "请求失败: {}" and
// "解析响应失败: {}". Traces under "detail" (root) or "folder".
Result<Json> fetch_share_detail(const DriveHttp& env, const ShareTrace& trace, const std::string& pwd_id,
                                const std::string& stoken, const std::string& pdir_fid, ShareListing listing);

// One member of an archive as the preview lists it.
struct ArchiveFileItem {
  std::string file_name;
  std::uint64_t size = 0;
  bool is_folder = false;
  std::string path;  // inside the archive; not used further
  std::uint32_t path_no = 0;
  std::uint64_t updated_at = 0;
};

// The archive's top-level members, in the reply's order: GET
// /1/clouddrive/archive/right_times (the drive's per-file permission), POST
// /1/clouddrive/file/system_path (its reply is not read), POST
// /1/clouddrive/archive/preview_tree. Failures: "检查解压权限失败: {}",
// "解析权限检查响应失败: {}", "解压权限检查失败: {}", "获取系统路径失败: {}",
// "预览压缩文件失败: {}" (transport, or the drive's message), "解析预览响应失败: {}".
// Replies are read strictly: exact keys, no repeated key, every field present
// with its type ("data" null or missing = no members).
Result<std::vector<ArchiveFileItem>> quark_archive_preview(const DriveHttp& env, const std::string& fid,
                                                           const std::string& cookie);

// The first page (at most 100 entries) of one folder of the user's own drive
// (GET /1/clouddrive/file/sort): the reply's "data" → "list" array, empty
// when either is missing or not an array. Fails with "请求失败: {}",
// "解析响应失败: {}" or "获取用户网盘文件夹内容失败: {}" (the drive's message or
// "未知错误") when "code" is not the integer 0.
Result<Json> quark_own_folder_page(const DriveHttp& env, const std::string& folder_fid, const std::string& cookie);

}  // namespace lumdra::drives
