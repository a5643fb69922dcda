/*
 * Answers for a drive that reads no shares. Calls that return a Result fail with kNoShareReading,
 * and the others return a plain value, without sending a request or looking at their arguments.
 */
#include "drives/common/share_pages.hpp"

namespace lumdra::drives {

// A returned text means refusal, so no link is accepted here.
std::optional<std::string> SharePages::refuse_link(std::string_view) const { return std::string(kNoShareReading); }

Result<std::string> SharePages::share_id(std::string_view) const { return fail(std::string(kNoShareReading)); }

std::string SharePages::link_passcode(std::string_view) const { return {}; }

Result<ShareContents> SharePages::read_share(const DriveHttp&, const std::string&) const {
  return fail(std::string(kNoShareReading));
}

Result<std::string> SharePages::share_token(const DriveHttp&, const std::string&, const std::string&) const {
  return fail(std::string(kNoShareReading));
}

// This call has no way to report an error. The empty value has no left files, no selected row and
// an absent right pane, which means that no pane is to be drawn.
SplitDisplayData SharePages::split_display(const DriveHttp&, const ShareContents&, const std::string&,
                                           const std::optional<std::string>&) const {
  return {};
}

Result<std::vector<PromotionFileItem>> SharePages::archive_preview(const DriveHttp&, const std::string&,
                                                                   const std::string&) const {
  return fail(std::string(kNoShareReading));
}

Result<std::vector<PromotionFileItem>> SharePages::own_folder_page(const DriveHttp&, const std::string&,
                                                                   const std::string&) const {
  return fail(std::string(kNoShareReading));
}

}  // namespace lumdra::drives
