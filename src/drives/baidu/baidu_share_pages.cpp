/*
 * Adapts the general share-page interface to Baidu's capture call, repacking the request and
 * passing the environment and pictures through unchanged. Callers get the adapter by reference
 * from baidu_share_pages.
 */
#include "drives/baidu/baidu_share_pages.hpp"

#include "drives/baidu/baidu_capture.hpp"

namespace lumdra::drives {
namespace {

class BaiduSharePages final : public SharePages {
 public:
  std::string_view display_name() const override { return "百度网盘"; }
  std::string_view capture_theme() const override { return "native_baidu"; }

  Result<PromotionImageResult> capture(const SharePageCapture& request, const browser::CaptureEnv& env,
                                       const CapturePictures& pictures) const override {
    // Filled by position, so the order must follow the fields of BaiduCaptureRequest.
    const BaiduCaptureRequest baidu{request.edge_config, request.share_link,      request.extract_code,
                                    request.title,       request.image_path,      request.enable_watermark,
                                    request.watermark_text};
    return capture_baidu_share_page(baidu, env, pictures);
  }

  // Null means there is no reader; test before use.
  const ShareReader* share_reader() const override { return nullptr; }
};

}  // namespace

const SharePages& baidu_share_pages() {
  // Built on first use, once even when threads race.
  static const BaiduSharePages pages;
  return pages;
}

}  // namespace lumdra::drives
