// The painter's two synchronous commands: the theme preview from a title and
// plain names, and (in icons.hpp) the icon test sheet.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "ipc/text_prefix.hpp"
#include "promotion/icons.hpp"
#include "promotion/records.hpp"

namespace lumdra::promotion {

// The most characters of one text a picture can show: no line of any style
// is wide enough for more. The preview cuts its texts to this before use.
inline constexpr std::size_t kMaxPictureTextChars = 2048;
// The first kMaxPictureTextChars characters of `text`; reads no further.
std::string_view shown_text(std::string_view text);
// A text parameter cut to what a picture shows while it is read.
using PictureText = ipc::TextPrefix<kMaxPictureTextChars>;

// The sample entry of the name at `index`: a folder when the name holds no
// ".", else a file whose size follows the first extension text it holds.
PromotionFileItem preview_entry(const std::string& name, std::size_t index);

// Command `generate_theme_preview`: paints the "mac" picture (exactly that
// theme) or the default one of the sample entries into a temporary file,
// reads it back and deletes it; replies with a PromotionImageResult. The
// title, the watermark and each name of `files` are cut as the arguments are
// read (PictureText), so a long text costs what the picture shows; the
// reply carries the cut title and names, the log line a short prefix of the
// title.
// Fails with "生成预览图片失败: {}" or "读取预览图片失败: {}".
Result<Json> generate_theme_preview(const PictureText& title, const std::vector<PictureText>& files,
                                    bool enable_watermark, const PictureText& watermark_text, const std::string& theme);

}  // namespace lumdra::promotion
