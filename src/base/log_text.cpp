/*
 * Prepares text for logs in two ways: ids are shortened and lose their control characters, while
 * quoted text keeps its full content as escapes.
 */
#include "base/log_text.hpp"

#include <cstdio>

#include "base/utf8.hpp"

namespace lumdra {

std::string id_for_log(std::string_view id) {
  std::size_t cut = id.size();
  if (cut > kLoggedIdBytes) {
    cut = kLoggedIdBytes;
    // A three-byte character at offsets 63 to 65 moves the cut back to 63.
    cut = utf8::boundary_before(id, cut);
  }
  std::string out = utf8::to_lossy(id.substr(0, cut));
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  // Compares offsets in the original id, so a repair that changes the length of `out` does not
  // matter.
  if (cut < id.size()) out += "…(" + std::to_string(id.size()) + " bytes)";
  return out;
}

std::string quoted_escaped(std::string_view text) {
  std::string out = "\"";
  for (const unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace lumdra
