/*
 * Converts between Image pixels and PNG bytes with libpng's simplified API, where one zeroed
 * png_image with its version set carries size, format and error text through the calls. encode_png
 * also supplies the bytes that write_png_file puts on disk, and decode_png is the way back.
 */
#include "promotion/png_io.hpp"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/os_error.hpp"

namespace lumdra::promotion {

Result<std::string> encode_png(const Image& image) {
  // Has to precede the casts below, which would turn a negative int into a huge unsigned size.
  if (image.width <= 0 || image.height <= 0) return fail("图片尺寸为 0");
  png_image info;
  std::memset(&info, 0, sizeof info);
  info.version = PNG_IMAGE_VERSION;
  info.width = static_cast<png_uint_32>(image.width);
  info.height = static_cast<png_uint_32>(image.height);
  info.format = image.channels == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  // Encoded once into room for the largest stream such a picture can give
  // (asking for the size first would encode it twice); pages never written
  // are never touched.
  png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(info);
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::unique_ptr<char[]> room(new char[size]);
    // The call overwrites `size` with the bytes used on success or the bytes needed when the room
    // was too small, so only a grown value earns the second try.
    const png_alloc_size_t offered = size;
    if (png_image_write_to_memory(&info, room.get(), &size, 0, image.data.data(), 0, nullptr)) {
      return std::string(room.get(), size);
    }
    if (size <= offered) break;  // a failure, not a lack of room
  }
  std::string message = info.message;
  png_image_free(&info);
  return fail(message);
}

Result<Image> decode_png(std::string_view bytes) {
  png_image info;
  std::memset(&info, 0, sizeof info);
  info.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&info, bytes.data(), bytes.size())) {
    std::string message = info.message;
    png_image_free(&info);
    return fail(message);
  }
  // Set before the buffer is sized, since PNG_IMAGE_SIZE depends on it: 2 x 3 pixels as RGBA take
  // 24 bytes.
  info.format = PNG_FORMAT_RGBA;
  Image image{static_cast<int>(info.width), static_cast<int>(info.height), 4, {}};
  image.data.resize(PNG_IMAGE_SIZE(info));
  if (!png_image_finish_read(&info, nullptr, image.data.data(), 0, nullptr)) {
    std::string message = info.message;
    png_image_free(&info);
    return fail(message);
  }
  return image;
}

Result<void> write_png_file(const Image& image, const std::string& path) {
  auto bytes = encode_png(image);
  if (!bytes) return std::move(bytes).take_error();
  // Opening truncates the file, so it waits until encoding has succeeded.
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return fail(last_os_error_text());
  const bool written = std::fwrite(bytes->data(), 1, bytes->size(), file) == bytes->size();
  const int write_errno = errno;
  // Closing flushes buffered bytes and can fail by itself: the saved errno explains a short write,
  // the current one a failed close.
  if (std::fclose(file) != 0 || !written) return fail(os_error_text(written ? errno : write_errno));
  return {};
}

}  // namespace lumdra::promotion
