/*
 * Fits Quark's free functions to the SharePages and ShareReader interfaces through which the
 * promotion commands reach a drive. The pages object owns its reader and lends out a pointer to
 * it. Captures are repacked into Quark's own request type, and share reads go to the reader
 * functions. Since nothing is remembered between calls, the caller has to carry the ShareContents
 * and the token from one step to the next.
 */
#include "drives/quark/quark_share_pages.hpp"

#include "base/log_line.hpp"
#include "drives/common/trace_line.hpp"
#include "drives/quark/quark_capture.hpp"
#include "drives/quark/quark_share_reader.hpp"
#include "drives/quark/quark_share_requests.hpp"

namespace lumdra::drives {
namespace {

class QuarkShareReader final : public ShareReader {
 public:
  // The value is the refusal text, so an empty optional means the link is accepted.
  std::optional<std::string> refuse_link(std::string_view link) const override {
    if (is_quark_share_link(link)) return std::nullopt;
    return "无效的夸克网盘分享链接格式";
  }

  Result<std::string> share_id(std::string_view link) const override { return extract_quark_pwd_id(link); }

  std::string link_passcode(std::string_view link) const override { return extract_passcode_from_link(link); }

  Result<ShareContents> read_share(const DriveHttp& http, const std::string& link) const override {
    return get_quark_file_list_data(http, link);
  }

  Result<std::string> share_token(const DriveHttp& http, const std::string& share_id,
                                  const std::string& passcode) const override {
    return get_share_token(http, [](std::string_view tag, std::string_view line) { log_line(trace_line(tag, line)); }, share_id, passcode);
  }

  SplitDisplayData split_display(const DriveHttp& http, const ShareContents& share, const std::string& token,
                                 const std::optional<std::string>& cookie) const override {
    // The share's own id travels with the token, so the token should have been obtained for that
    // id.
    return prepare_split_display_data_async(http, share, share.share_id, token, cookie);
  }
};

class QuarkSharePages final : public SharePages {
 public:
  std::string_view display_name() const override { return "夸克网盘"; }
  std::string_view capture_theme() const override { return "native_quark"; }

  Result<PromotionImageResult> capture(const SharePageCapture& request, const browser::CaptureEnv& env,
                                       const CapturePictures& pictures) const override {
    // Filled by position, so the values must follow the field order of QuarkCaptureRequest. The
    // extract code goes into the link, and a request without a share gets an empty ShareContents.
    const QuarkCaptureRequest quark{request.edge_config,
                                    link_with_extract_code(request.share_link, request.extract_code),
                                    request.share.value_or(ShareContents{}),
                                    request.image_path,
                                    request.enable_watermark,
                                    request.watermark_text};
    return capture_quark_share_page(quark, env, pictures);
  }

  // The pointer lives as long as this object, which for the static instance below is until the
  // program ends.
  const ShareReader* share_reader() const override { return &reader_; }

 private:
  QuarkShareReader reader_;
};

}  // namespace

const SharePages& quark_share_pages() {
  static const QuarkSharePages pages;
  return pages;
}

}  // namespace lumdra::drives
