// The promotion page's reads of the signed-in user's own Quark drive: the
// first page of one folder and the top-level members of an archive in it,
// answered as listed entries in their wire form (share_listing.hpp). Each
// blocks the command pool for its requests and keeps nothing between calls.
#pragma once

#include <string>

#include "base/json.hpp"
#include "base/result.hpp"
#include "drives/common/drive_http.hpp"

namespace lumdra::drives {

// The first page of folder `folder_fid`, or the failure texts of
// quark_own_folder_page (quark_share_requests.hpp).
Result<Json> quark_folder_content(const DriveHttp& env, const std::string& folder_fid, const std::string& cookie);
Result<Json> get_folder_content(std::string folder_fid, std::string cookie);

// The archive's members (get_archive_preview, quark_share_reader.hpp), or
// the preview's error text unchanged.
Result<Json> quark_archive_content(const DriveHttp& env, const std::string& archive_fid, const std::string& cookie);
Result<Json> extract_archive_content(std::string archive_fid, std::string cookie);

}  // namespace lumdra::drives
