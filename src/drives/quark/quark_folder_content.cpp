/*
 * Turns two reads of the user's drive into JSON answers. Each command builds a default DriveHttp
 * and hands over to the overload that takes one; that overload passes a failure on as its own
 * error.
 */
#include "drives/quark/quark_folder_content.hpp"

#include <nlohmann/json.hpp>

#include "drives/common/share_listing.hpp"
#include "drives/quark/quark_share_reader.hpp"
#include "drives/quark/quark_share_requests.hpp"

namespace lumdra::drives {

Result<Json> quark_folder_content(const DriveHttp& env, const std::string& folder_fid, const std::string& cookie) {
  auto page = quark_own_folder_page(env, folder_fid, cookie);
  if (!page) return std::move(page).take_error();
  // Entries go through PromotionFileItem before becoming JSON again, so the caller gets the shared
  // wire form and not the drive's reply.
  return Json(read_promotion_file_items(*page));
}

Result<Json> get_folder_content(std::string folder_fid, std::string cookie) {
  return quark_folder_content(DriveHttp{}, folder_fid, cookie);
}

Result<Json> quark_archive_content(const DriveHttp& env, const std::string& archive_fid, const std::string& cookie) {
  auto members = get_archive_preview(env, archive_fid, cookie);
  if (!members) return std::move(members).take_error();
  // The members are PromotionFileItem values already, the same shape as a folder's entries.
  return Json(*members);
}

Result<Json> extract_archive_content(std::string archive_fid, std::string cookie) {
  return quark_archive_content(DriveHttp{}, archive_fid, cookie);
}

}  // namespace lumdra::drives
