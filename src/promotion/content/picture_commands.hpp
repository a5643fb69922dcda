// The picture commands of the promotion code: a share link painted as an
// explorer-style picture (the program's own picture folder), the enhanced
// variant (a temporary folder of the per-user data folder) and a picture of
// names the page already listed. Each reaches its drive only through the
// drive's share pages (drives/common/share_pages.hpp), picked by its row.
// Bodies run on the command pool and block it for their requests and the
// painting.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "browser/browser_config.hpp"
#include "drives/common/drive_http.hpp"
#include "drives/common/share_pages.hpp"
#include "ipc/command_env.hpp"
#include "platform/app_folder.hpp"
#include "promotion/capture/capture_env.hpp"
#include "promotion/records.hpp"

namespace lumdra::promotion::content {

// The folder below the application folder that holds the painted pictures.
inline constexpr std::string_view kPictureFolderName = "generated_images";
// The name stems of the listed picture's files there: captured, painted.
inline constexpr std::string_view kListedCaptureStem = "share_list_";
inline constexpr std::string_view kListedPaintingStem = "listed_promotion_";

struct PromotionImageArgs {
  std::string share_link;
  std::string extract_code;
  bool enable_watermark = false;
  std::string watermark_text;
  std::optional<std::string> theme;
  std::string cookie;
  std::optional<browser::EdgeConfig> edge_config;  // the capture's browser; none: the default one
};

// The title's Unicode letters and digits, blanks, "-" and "_", at most the
// first 20 of them (anything else dropped).
std::string picture_name_part(std::string_view title);

// "W×H 像素, " and the size text of the PNG file `bytes` were read from
// (the size text alone when they are no PNG).
std::string picture_info(std::string_view bytes, std::uintmax_t file_size);

// `folder`/`stem`.png, or `stem`_2.png, `stem`_3.png … : the first name no
// file holds yet, claimed by creating it empty (so two runs in one second
// never share a file). Fails with the file system's error text.
Result<std::filesystem::path> claim_picture_path(const std::filesystem::path& folder, const std::string& stem);

// The painted picture of the share into `app_folder`/generated_images (its
// failure is replied as "获取应用目录失败: {}"). An invoke error text for a bad
// share id, a failed share read or share token; a result with success false
// for a drive without a share reader (drives::kNoShareReading), a link the
// drive refuses (its own text), a bad folder or painting.
// `image_info` gives the picture's own size. The drive's capture theme
// photographs the share page instead (the reply and failures of
// SharePages::capture); only that branch touches the cancel flag.
Result<Json> promotion_image(const drives::SharePages& pages, const drives::DriveHttp& http,
                             const Result<std::filesystem::path>& app_folder, const PromotionImageArgs& args,
                             const capture::CaptureEnv& capture_env = {});
Result<Json> generate_promotion_image(const drives::SharePages& pages, ipc::CommandEnv& env, std::string share_link,
                                      std::optional<std::string> extract_code, bool enable_watermark,
                                      std::string watermark_text, std::optional<std::string> theme,
                                      std::string cookie, std::optional<browser::EdgeConfig> edge_config);

// The enhanced picture's data folder: APPDATA/Lumdra, else HOME/.lumdra,
// else ./data.
std::filesystem::path enhanced_data_folder(const platform::EnvLookup& env);

// The picture in theme "windows", "win10" or "mac" into
// `data_folder`/temp; every failure is an invoke error text
// (drives::kNoShareReading for a drive without a share reader).
Result<Json> enhanced_promotion_image(const drives::SharePages& pages, const drives::DriveHttp& http,
                                      const std::filesystem::path& data_folder, const std::string& share_link,
                                      bool enable_watermark, const std::string& watermark_text,
                                      const std::string& theme, const std::optional<std::string>& cookie);
Result<Json> generate_enhanced_promotion_image(const drives::SharePages& pages, std::string share_link,
                                               bool enable_watermark, std::string watermark_text, std::string theme,
                                               std::optional<std::string> cookie);

// A picture of names the page listed itself; the share is not read.
struct ListedPictureArgs {
  std::string share_link;
  std::string extract_code;
  std::string title;
  std::vector<std::string> files;
  std::optional<std::vector<std::string>> right_files;
  std::optional<std::size_t> selected_index;
  bool enable_watermark = false;
  std::string watermark_text;
  std::string theme;
  std::optional<browser::EdgeConfig> edge_config;  // the capture's browser; none: the default one
};

// A listed name as an entry: a folder when it holds no "." or ends with "/".
PromotionFileItem listed_entry(const std::string& name);

// The default explorer picture of the given names (split when right names
// are given) into `app_folder`/generated_images. Fails with "标题不能为空",
// "文件列表不能为空", "获取应用目录失败: {}", "创建输出目录失败: {}" or
// "图片生成失败: {}"; the success message and the "[Host]" lines name the
// drive by its display name. The drive's capture theme photographs the
// share page into
// `app_folder`/generated_images/{kListedCaptureStem}{name}_{seconds}.png
// instead (SharePages::capture, handed no listing); only that branch
// touches the cancel flag.
Result<Json> listed_promotion_image(const drives::SharePages& pages, const Result<std::filesystem::path>& app_folder,
                                    const ListedPictureArgs& args, const capture::CaptureEnv& capture_env = {});
Result<Json> generate_listed_promotion_image(const drives::SharePages& pages, ipc::CommandEnv& env,
                                             std::string share_link, std::string extract_code, std::string title,
                                             std::vector<std::string> files,
                                             std::optional<std::vector<std::string>> right_files,
                                             std::optional<std::size_t> selected_index, bool enable_watermark,
                                             std::string watermark_text, std::string theme,
                                             std::optional<browser::EdgeConfig> edge_config);

}  // namespace lumdra::promotion::content
