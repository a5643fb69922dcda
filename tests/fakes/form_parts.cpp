/*
 * Takes request bodies apart into plain values for tests to compare. form_pairs() splits at "&"
 * before decoding each side with form_decode(), so an encoded "&" or "=" stays part of its value.
 * parse_multipart() walks the body from delimiter to delimiter, uses header_param() for the
 * disposition line, and gives up on the whole body where it finds the layout broken.
 */
#include "fakes/form_parts.hpp"

#include <cctype>

#include "base/ascii.hpp"

namespace lumdra::fakes {
namespace {

// The value of `name` in a header like `form-data; name="file"; filename="a"`.
std::optional<std::string> header_param(std::string_view header, std::string_view name) {
  // The leading "; " keeps `name` from matching inside `filename`. In the example above the match
  // is at 9, the needle is 8 long, and the value runs from 17 to the quote at 21.
  const std::string needle = "; " + std::string(name) + "=\"";
  const auto at = header.find(needle);
  if (at == std::string_view::npos) return std::nullopt;
  const auto start = at + needle.size();
  const auto end = header.find('"', start);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(header.substr(start, end - start));
}

}  // namespace

std::string form_decode(std::string_view text) {
  std::string out;
  // A "%" without two hex digits after it is kept as it stands: "%41%4" gives "A%4".
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  // "a=1&b" gives (a, 1) and (b, empty); an empty item, as in "a&&b", yields a pair of empty
  // strings.
  while (!text.empty()) {
    const auto amp = text.find('&');
    const std::string_view item = text.substr(0, amp);
    const auto eq = item.find('=');
    pairs.emplace_back(form_decode(item.substr(0, eq)),
                       eq == std::string_view::npos ? "" : form_decode(item.substr(eq + 1)));
    if (amp == std::string_view::npos) break;
    text.remove_prefix(amp + 1);
  }
  return pairs;
}

std::optional<std::vector<FormField>> parse_multipart(std::string_view content_type, std::string_view body) {
  const auto b = content_type.find("boundary=");
  if (!ascii::to_lower(content_type).starts_with("multipart/form-data") || b == std::string_view::npos) {
    return std::nullopt;
  }
  std::string boundary(content_type.substr(b + 9));
  if (boundary.size() >= 2 && boundary.front() == '"') boundary = boundary.substr(1, boundary.size() - 2);
  const std::string delimiter = "--" + boundary;
  if (!body.starts_with(delimiter + "\r\n")) return std::nullopt;
  std::vector<FormField> fields;
  // Past the opening delimiter and its line break; with boundary X that is 3 + 2 = 5.
  std::size_t at = delimiter.size() + 2;
  for (;;) {
    const auto head_end = body.find("\r\n\r\n", at);
    if (head_end == std::string_view::npos) return std::nullopt;
    FormField field;
    std::string_view head = body.substr(at, head_end - at);
    while (!head.empty()) {
      const auto eol = head.find("\r\n");
      const std::string_view line = head.substr(0, eol);
      const auto colon = line.find(':');
      if (colon == std::string_view::npos) return std::nullopt;
      const std::string name = ascii::to_lower(line.substr(0, colon));
      std::string_view value = line.substr(colon + 1);
      while (value.starts_with(' ')) value.remove_prefix(1);
      if (name == "content-disposition") {
        auto n = header_param(value, "name");
        if (!n) return std::nullopt;
        field.name = *n;
        field.file_name = header_param(value, "filename");
      } else if (name == "content-type") {
        field.content_type = std::string(value);
      }
      if (eol == std::string_view::npos) break;
      head.remove_prefix(eol + 2);
    }
    // The search starts after the blank line; the line break before a delimiter belongs to the
    // delimiter, not to the content.
    const auto next = body.find("\r\n" + delimiter, head_end + 4);
    if (next == std::string_view::npos) return std::nullopt;
    field.content = std::string(body.substr(head_end + 4, next - head_end - 4));
    fields.push_back(std::move(field));
    at = next + 2 + delimiter.size();
    // "--" after a delimiter ends the body, with or without a final line break; otherwise a line
    // break must lead to the next part.
    if (body.substr(at) == "--\r\n" || body.substr(at) == "--") return fields;
    if (!body.substr(at).starts_with("\r\n")) return std::nullopt;
    at += 2;
  }
}

}  // namespace lumdra::fakes
