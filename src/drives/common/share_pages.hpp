// What the promotion commands ask of one drive's public share pages: its
// links, the share's listing and the split of a short one, the archive
// preview and own-folder page, and the browser capture of the page under
// the capture's theme name. Each drive folder gives one implementation
// (a factory in its own file); the composition root picks it per command.
//
// Reads block the calling thread for their requests and keep nothing
// between calls. A drive without a native reader keeps the defaults below:
// it refuses every link, fails every read with kNoShareReading, finds no
// extract code in a link and no right pane in a listing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "browser/browser_config.hpp"
#include "drives/common/drive_http.hpp"
#include "drives/common/share_capture.hpp"
#include "drives/common/share_listing.hpp"

namespace lumdra::browser {
struct CaptureEnv;
}

namespace lumdra::drives {

inline constexpr std::string_view kNoShareReading = "该网盘不支持读取分享页";

// One capture of a share page, the same for every drive.
struct SharePageCapture {
  std::optional<browser::EdgeConfig> edge_config;  // none: the default browser
  std::string share_link;                          // as the user gave it
  std::string extract_code;                        // empty: none
  std::string title;
  std::optional<ShareContents> share;  // the listing read before, for a drive whose capture opens its folders
  std::string image_path;              // replaced by the picture once it is complete
  bool enable_watermark = false;
  std::string watermark_text;  // empty: no watermark
};

class SharePages {
 public:
  virtual ~SharePages() = default;

  // The drive's name as a user knows it ("夸克网盘"); pictures of its shares show it.
  virtual std::string_view display_name() const = 0;
  // The picture theme that photographs this drive's share page.
  virtual std::string_view capture_theme() const = 0;
  // The page of `request` opened in the automated browser and photographed:
  // the picture record, or the drive's failure text. Resets the automation
  // cancel flag first (browser work begins there).
  virtual Result<PromotionImageResult> capture(const SharePageCapture& request, const browser::CaptureEnv& env,
                                               const CapturePictures& pictures) const = 0;

  // Nothing for a share link of this drive, else the drive's refusal text.
  virtual std::optional<std::string> refuse_link(std::string_view link) const;
  // The share's id in one of its links, or the drive's text.
  virtual Result<std::string> share_id(std::string_view link) const;
  // The extract code the link carries; empty when none.
  virtual std::string link_passcode(std::string_view link) const;

  // The share behind `link` (its extract code in the link).
  virtual Result<ShareContents> read_share(const DriveHttp& http, const std::string& link) const;
  // The token later reads of share `share_id` need.
  virtual Result<std::string> share_token(const DriveHttp& http, const std::string& share_id,
                                          const std::string& passcode) const;
  // A short listing's list and right pane; never fails.
  virtual SplitDisplayData split_display(const DriveHttp& http, const ShareContents& share, const std::string& token,
                                         const std::optional<std::string>& cookie) const;
  // The top-level members of archive `fid` in the signed-in user's drive.
  virtual Result<std::vector<PromotionFileItem>> archive_preview(const DriveHttp& http, const std::string& fid,
                                                                 const std::string& cookie) const;
  // The first page of one folder of the signed-in user's drive.
  virtual Result<std::vector<PromotionFileItem>> own_folder_page(const DriveHttp& http, const std::string& folder_fid,
                                                                 const std::string& cookie) const;
};

}  // namespace lumdra::drives
