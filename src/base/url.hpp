// Absolute http(s) URLs of the form scheme://host[:port][/path].
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumdra {

struct Url {
  std::string scheme;  // lower case
  std::string host;
  std::optional<std::uint16_t> port;
  std::string path;  // "/" when the text has none
};

// scheme://host[:port][/path] with an http or https scheme and a non-empty
// host; nothing for any other text.
std::optional<Url> parse_url(std::string_view text);

// Letters, digits and "-._~" stay; every other byte becomes "%XX" (upper-case hex).
std::string percent_encode(std::string_view text);

// application/x-www-form-urlencoded: letters, digits and "*-._" stay, a
// space becomes "+", every other byte "%XX".
std::string form_encode(std::string_view text);

}  // namespace lumdra
