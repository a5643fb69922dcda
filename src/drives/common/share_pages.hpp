// What the promotion commands ask of one drive's public share pages: the
// drive's name, the browser capture of the page under the capture's theme
// name and, where the drive reads its shares natively, its share reader
// (share_reader.hpp). Each drive folder gives one implementation (a factory
// in its own file); the composition root picks it per command.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "browser/browser_config.hpp"
#include "drives/common/share_capture.hpp"
#include "drives/common/share_listing.hpp"
#include "drives/common/share_reader.hpp"

namespace lumdra::browser {
struct CaptureEnv;
}

namespace lumdra::drives {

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

  // The drive's name as a user knows it ("夸克网盘"); pictures of its shares
  // and the promotion commands' lines show it.
  virtual std::string_view display_name() const = 0;
  // The picture theme that photographs this drive's share page.
  virtual std::string_view capture_theme() const = 0;
  // The page of `request` opened in the automated browser and photographed:
  // the picture record, or the drive's failure text. Resets the automation
  // cancel flag first (browser work begins there).
  virtual Result<PromotionImageResult> capture(const SharePageCapture& request, const browser::CaptureEnv& env,
                                               const CapturePictures& pictures) const = 0;
  // The drive's share reader, living as long as these pages; nullptr for a
  // drive that reads no share natively.
  virtual const ShareReader* share_reader() const = 0;
};

}  // namespace lumdra::drives
