// The "native_baidu" picture: the Baidu share page opened in the automated
// browser with its extract code, waited on until its list has loaded
// completely (never photographing the code page or a half-loaded list),
// the list captured through its own scroller, a short list's first openable
// folder opened and captured too, both joined at 1200 × 900.
#pragma once

#include <optional>
#include <string>

#include "base/result.hpp"
#include "browser/browser_config.hpp"
#include "browser/page_driver.hpp"
#include "drives/common/share_capture.hpp"

namespace lumdra::drives {

struct BaiduCaptureRequest {
  std::optional<browser::EdgeConfig> edge_config;  // none: the default browser
  std::string share_link;
  std::string extract_code;
  std::string title;
  std::string image_path;  // replaced by the picture at the end
  bool enable_watermark = false;
  std::string watermark_text;  // empty: no watermark
};

// Resets `AutomationCancelFlag` (browser work begins here), then captures.
// The success record (files empty), or a failure text: "已取消" for a stop
// at any wait or loop (the tab closed), "启动浏览器失败: {}", "连接 CDP 失败:
// {}", "打开分享页失败: {}", "生成失败：{}，已避免截到错误页面。" (the tab
// closed), "定位列表区域失败: {}", "截图失败: {}", "写入截图文件失败: {}", ….
// When the list area is not found, the viewport (1920 × 1080) is the picture.
// `pictures` stacks, crops, joins (PaneJoin::cover) and marks the shots.
Result<PromotionImageResult> capture_baidu_share_page(const BaiduCaptureRequest& request, const browser::CaptureEnv& env,
                                                      const CapturePictures& pictures);

}  // namespace lumdra::drives
