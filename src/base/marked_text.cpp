#include "base/marked_text.hpp"

#include "base/hex.hpp"
#include "base/utf8.hpp"

namespace lumdra::utf8 {

std::string to_marked(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const auto error = validate(bytes);
    if (!error) {
      out.append(bytes);
      break;
    }
    out.append(bytes.substr(0, error->valid_up_to));
    bytes.remove_prefix(error->valid_up_to);
    const std::size_t bad = error->error_len.value_or(bytes.size());
    out.append("\xEF\xBF\xBD[");
    out += hex_lower(bytes.substr(0, bad));
    out += ']';
    bytes.remove_prefix(bad);
  }
  return out;
}

}  // namespace lumdra::utf8
