// PNG in and out through libpng (default compression and filtering).
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "promotion/canvas.hpp"

namespace lumdra::promotion {

// An 8-bit RGB or RGBA PNG of the picture (its channel count decides).
// Fails with the encoder's message.
Result<std::string> encode_png(const Image& image);

// Decodes PNG bytes into an RGBA picture. Fails with the decoder's message.
Result<Image> decode_png(std::string_view bytes);

// Encodes and writes the picture at `path` (created or replaced). Fails with
// the encoder's or the file system's message.
Result<void> write_png_file(const Image& image, const std::string& path);

}  // namespace lumdra::promotion
