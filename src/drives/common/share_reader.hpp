// What a drive that reads its public shares natively gives the promotion
// commands: its link rules, the share's listing, the token later reads need
// and the split of a short listing. A drive offers it through
// SharePages::share_reader() (share_pages.hpp); a drive that has none
// answers nullptr there, and a command that reads answers kNoShareReading.
//
// Reads block the calling thread for their requests and keep nothing
// between calls.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "drives/common/drive_http.hpp"
#include "drives/common/share_listing.hpp"

namespace lumdra::drives {

inline constexpr std::string_view kNoShareReading = "该网盘不支持读取分享页";

class ShareReader {
 public:
  virtual ~ShareReader() = default;

  // Nothing for a share link of this drive, else the drive's refusal text.
  virtual std::optional<std::string> refuse_link(std::string_view link) const = 0;
  // The share's id in one of its links, or the drive's text.
  virtual Result<std::string> share_id(std::string_view link) const = 0;
  // The extract code the link carries; empty when none.
  virtual std::string link_passcode(std::string_view link) const = 0;

  // The share behind `link` (its extract code in the link).
  virtual Result<ShareContents> read_share(const DriveHttp& http, const std::string& link) const = 0;
  // The token later reads of share `share_id` need.
  virtual Result<std::string> share_token(const DriveHttp& http, const std::string& share_id,
                                          const std::string& passcode) const = 0;
  // A short listing's list and right pane; never fails.
  virtual SplitDisplayData split_display(const DriveHttp& http, const ShareContents& share, const std::string& token,
                                         const std::optional<std::string>& cookie) const = 0;
};

}  // namespace lumdra::drives
