// The "native_quark" picture: the Quark share page opened in the automated
// browser, cleared of its sign-in prompts and overlays and photographed as
// a visitor sees it. Short lists become a two-page picture (the list beside
// a folder opened from it); a single-folder share is opened by name first.
// Lines go to the environment's console, led by "[native_quark]" where the
// page steps print them.
#pragma once

#include <optional>
#include <string>

#include "base/result.hpp"
#include "browser/browser_config.hpp"
#include "browser/page_driver.hpp"
#include "drives/common/share_capture.hpp"

namespace lumdra::drives {

struct QuarkCaptureRequest {
  std::optional<browser::EdgeConfig> edge_config;  // none: the default browser
  std::string share_url;                           // the link with its extract code
  ShareContents share;
  std::string image_path;  // replaced by the picture once every page step succeeded
  bool enable_watermark = false;
  std::string watermark_text;  // empty: no watermark
};

// Resets `AutomationCancelFlag` (browser work begins here), then captures.
// A success, and a stop at any wait or loop (the tab closed; success false,
// "已取消"), come back as a record; every other failure as its text
// ("启动浏览器失败: {}", "打开分享页失败: {}", "弹窗/遮罩无法通过 ESC 关闭",
// "无法定位文件列表区域", "截图失败: {}", "写入截图文件失败: {}", …). Nothing is
// written unless the picture is complete.
//
// Rows 1 to 9 on the page: the two-page picture, trying only rows that
// name a folder of the share; when none opens, the single page instead.
// `pictures` stacks, joins (PaneJoin::cut) and marks the shots.
Result<PromotionImageResult> capture_quark_share_page(const QuarkCaptureRequest& request, const browser::CaptureEnv& env,
                                                      const CapturePictures& pictures);

}  // namespace lumdra::drives
