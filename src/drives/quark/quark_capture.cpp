/*
 * Drives one browser session from opening the share page to a finished picture and its result
 * record. The page is cleared of overlays and given time to fill, then the probed row count picks
 * the two-page or the scrolled single-page route. Both routes end in finish, which writes the
 * file. Errors travel up as Result texts, while a stop becomes the cancelled record.
 */
#include "drives/quark/quark_capture.hpp"

#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "base/utf8.hpp"
#include "browser/automation_control.hpp"
#include "browser/devtools_http.hpp"
#include "drives/quark/quark_capture_steps.hpp"

namespace lumdra::drives {

using browser::integer_of;
using browser::Millis;
using browser::open_capture_page;
using browser::PageDriver;
using browser::unwrap;
using browser::write_picture;
using browser::written_size_text;

namespace {


PromotionImageResult cancelled_result() {
  PromotionImageResult result;
  result.message = "已取消";
  return result;
}

// An entered folder is enough by itself. Without one, the root listing must be present and hold
// exactly one entry, a folder; two folders do not count.
bool single_folder_share(const ShareContents& share) {
  return share.entered_folder ||
         (share.root_files && share.root_files->size() == 1 && share.root_files->front().is_folder);
}

// Writes the picture and makes the success record.
Result<PromotionImageResult> finish(const QuarkCaptureRequest& request, std::string png, std::string info_prefix,
                                    std::string message) {
  PromotionImageResult result;
  result.image_base64 = base64::encode(png);
  if (auto written = write_picture(request.image_path, png); !written) {
    return fail("写入截图文件失败: " + written.error());
  }
  result.success = true;
  result.image_path = utf8::to_lossy(request.image_path);
  // written_size_text is given only the path, so it has to run after the picture is written.
  result.image_info = info_prefix + written_size_text(request.image_path);
  result.message = std::move(message);
  result.title = request.share.title;
  result.files = request.share.files;
  return result;
}

Result<PromotionImageResult> capture(const QuarkCaptureRequest& request, const browser::CaptureEnv& env,
                                     const CapturePictures& pictures) {
  auto opened = open_capture_page(request.edge_config, env);
  if (!opened) return fail(opened.error());
  PageDriver driver(*opened.value().client, env);
  // A refused viewport is not returned as an error; the capture goes on unless check() ends it.
  if (!browser::cdp_set_viewport(driver.client(), 1920, 1080, 1.0)) driver.check();
  if (auto navigated = browser::cdp_navigate(driver.client(), request.share_url); !navigated) {
    driver.check();
    return fail("打开分享页失败: " + navigated.error().display());
  }
  driver.pause(Millis(1500));

  QuarkPage page(driver, pictures);
  if (auto cleared = page.clear_overlays_unconditionally("", OverlayPass::with_mouse, "弹窗/遮罩无法通过 ESC 关闭");
      !cleared) {
    return fail(cleared.error());
  }
  page.wait_for_list();

  const Json probe = unwrap(driver.probe(kListProbeJs), "ok");
  const std::int64_t rows = integer_of(probe, "rowCount");
  const auto& share = request.share;
  // 0 rows, or 10 and more, skip the two-page attempt. When the attempt yields no picture, control
  // drops to the scrolled capture below without trying enter_folder_by_name.
  if (rows >= 1 && rows <= 9) {
    auto two = capture_quark_double_page(page, share);
    if (!two) return fail(two.error());
    if (*two) {
      std::string png = std::move((*two)->png);
      if (request.enable_watermark && !request.watermark_text.empty()) {
        // A watermark that cannot be made leaves the unmarked picture in place instead of failing
        // the capture.
        if (auto marked = pictures.watermark(png, request.watermark_text, true)) png = std::move(*marked);
      }
      return finish(request, std::move(png), "双页截图, ",
                    "推广图片生成成功（原生夸克双页拼接截图），左侧列表 " + std::to_string(share.files.size()) +
                        " 项，右侧来自点击进入：" + (*two)->entered_text);
    }
  } else if (single_folder_share(share)) {
    // Failing to enter ends the capture, since the shots below would otherwise show the outer list
    // instead of the folder's content.
    if (auto entered = enter_folder_by_name(page, share); !entered) return fail(entered.error());
  }

  auto png = page.capture_table_by_scrolling();
  if (!png) return fail(png.error());
  if (request.enable_watermark && !request.watermark_text.empty()) {
    if (auto marked = pictures.watermark(*png, request.watermark_text, false)) *png = std::move(*marked);
  }
  return finish(request, std::move(*png), "截图, ",
                "推广图片生成成功（原生夸克截图），共 " + std::to_string(share.files.size()) +
                    " 个项目。文件列表: " + entry_summary(share.files));
}

}  // namespace

Result<PromotionImageResult> capture_quark_share_page(const QuarkCaptureRequest& request, const browser::CaptureEnv& env,
                                                      const CapturePictures& pictures) {
  // A stop is an unsuccessful record, not a failure.
  return browser::run_capture([&] { return capture(request, env, pictures); },
                              []() -> Result<PromotionImageResult> { return cancelled_result(); });
}

}  // namespace lumdra::drives
