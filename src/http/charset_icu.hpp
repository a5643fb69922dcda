// What the decoders of charset.cpp and charset_big5.cpp share: the mark of
// a byte sequence without a character, the private-use test, a reader of
// one character through an ICU converter, and the Big5 decoder. Internal to
// the charset module; callers use http/charset.hpp. ICU's own headers stay
// in the .cpp files.
#pragma once

#include <memory>
#include <string>
#include <string_view>

struct UConverter;

namespace lumdra::http {

inline constexpr char32_t kUnmapped = 0xFFFFFFFF;

inline bool is_private_use(char32_t c) { return (c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000; }

// One character of `bytes` through the ICU converter `name`; kUnmapped when
// the bytes are not exactly one mapped character, or the converter is
// missing.
class IcuCharReader {
 public:
  explicit IcuCharReader(const char* name);
  char32_t read(std::string_view bytes);

 private:
  struct Closer {
    void operator()(UConverter* c) const;
  };
  std::unique_ptr<UConverter, Closer> converter_;
};

// Big5 as the WHATWG decoder reads it; malformed input becomes U+FFFD.
std::string decode_big5(std::string_view bytes);

}  // namespace lumdra::http
