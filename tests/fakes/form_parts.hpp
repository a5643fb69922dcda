// Reading what a client sent: multipart/form-data bodies and
// application/x-www-form-urlencoded text, for tests that check request bodies.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumdra::fakes {

struct FormField {
  std::string name;
  std::optional<std::string> file_name;
  std::optional<std::string> content_type;
  std::string content;
};

// The parts of a multipart/form-data body, by the boundary named in
// `content_type`; nothing when the body does not follow it exactly.
std::optional<std::vector<FormField>> parse_multipart(std::string_view content_type, std::string_view body);

// Percent-decoding with "+" as a blank.
std::string form_decode(std::string_view text);
// The decoded pairs of "a=1&b=2".
std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view text);

}  // namespace lumdra::fakes
