// The Quark share page as the capture drives it: the overlay clearing that
// every wait on the page is built of, the list wait and probe, and the
// scrolling capture of the list. Used by the capture's flow, the entry into
// a single folder and the double-page picture.
#pragma once

#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/result.hpp"
#include "browser/page_driver.hpp"
#include "drives/common/share_capture.hpp"

namespace lumdra::drives {

// Removes the sign-in dialogs, then answers whether an overlay remains
// ({"hasOverlay", ...}).
std::string overlay_probe_js();
// Focuses the page and clicks its centre element.
extern const char* const kFocusPageJs;
extern const char* const kListProbeJs;

// The overlay reply itself when it has "hasOverlay", else a copy of its
// "result"."value" when there is one, else the reply itself.
Json parse_has_overlay(const Json& reply);

enum class OverlayPass { with_mouse, keys_only };

class QuarkPage {
 public:
  // `pictures` stacks the scrolled shots of the list.
  QuarkPage(browser::PageDriver& driver, const CapturePictures& pictures);
  browser::PageDriver& driver() { return driver_; }
  const CapturePictures& pictures() const { return pictures_; }

  // One check: true when an overlay is seen (a failed probe counts as one);
  // the reply is kept as the last overlay state.
  bool overlay_seen();
  // Bring to front, focus script, centre click (with_mouse), Escape, 220 ms.
  void overlay_pass(OverlayPass kind);
  // A check and a pass each round until three clear checks in a row; 30
  // passes with an overlay print "[native_quark] {name}ESC 关闭遮罩失败，
  // overlay状态: {}" and fail with `failure`.
  Result<void> clear_overlays_unconditionally(std::string_view name, OverlayPass kind, std::string_view failure);
  // Passes only after an overlay was seen; clear checks `gap` apart until
  // three in a row (or at once when `first_clear_ends` and the first check
  // is clear). 30 passes print the line and fail with `failure`, or go on
  // when `failure` is empty.
  Result<void> clear_overlays_when_seen(std::string_view name, browser::Millis gap, bool first_clear_ends,
                                        std::string_view failure);

  // Polls the list (at most 50 times, 400 ms apart) until the same positive
  // row count with ready images was seen three times in a row, then lets
  // two frames pass.
  void wait_for_list();
  // Waits (at most 25 polls) for the list's images and background images
  // to settle.
  void wait_images_loaded();
  // The whole visible list as one PNG (scrolled and stacked when its body
  // scrolls), or "无法定位文件列表区域", "截图失败: {}", "截图 base64 解码失败:
  // {}". Leaves the list body scrolled.
  Result<std::string> capture_table_by_scrolling();

  // The last overlay state as compact JSON, members by name.
  const std::string& last_overlay() const { return last_overlay_; }

 private:
  bool overlay_seen_from(const browser::CdpResult<Json>& reply);

  browser::PageDriver& driver_;
  const CapturePictures& pictures_;
  std::string last_overlay_;
  std::string overlay_probe_;
};

}  // namespace lumdra::drives
