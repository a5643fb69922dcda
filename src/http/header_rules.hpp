// Rules that turn the page's request headers into the headers http_request
// sends: Cookie values are cleaned into a sendable form (a light cleaning for
// the cookie-sensitive drive services, a thorough one otherwise), every other
// value is sent as given or refused. Pure functions; no I/O except through
// the caller's debug printer.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/utf8.hpp"
#include "http/curl_client.hpp"

namespace lumdra::http {

// True when every byte is TAB or in 0x20–0xFF other than 0x7F (so UTF-8 text
// is valid); the empty value is valid.
bool valid_header_value(std::string_view value);

// `text` without the Unicode White_Space characters at either end.
std::string trim_white_space(std::string_view text);

// The light cleaning: trim, drop every LF and CR, TAB becomes one space.
std::string clean_cookie_special(std::string_view value);
// The thorough cleaning: drop U+0000–U+001F and U+007F–U+009F, then trim.
std::string clean_cookie_regular(std::string_view value);
// Keeps only the characters U+0020–U+007E.
std::string cookie_fallback(std::string_view cleaned);

// A secret shown in a log line: its first four characters and "***"; only
// "***" when it has eight characters or fewer.
std::string mask_secret(std::string_view text);
// The first `count` characters of UTF-8 `text` (whole characters only).
using utf8::first_chars;

struct HeaderRuleFlags {
  bool preserve_raw_cookie = false;
  bool special_host = false;  // the URL names a Quark or Baidu service domain
};

// Receives one debug line (ending "\n") at a time; empty when not debugging.
using DebugPrint = std::function<void(const std::string& line)>;

// The headers to send, in the order given. A Cookie that stays invalid on a
// special host is sent in the fallback form or left out; any other invalid
// value fails with "{name} 的请求头值无效: failed to parse header value".
// Names are not checked here (the send refuses invalid ones).
Result<std::vector<Header>> apply_header_rules(const std::vector<Header>& headers,
                                               const HeaderRuleFlags& flags,
                                               const DebugPrint& print = {});

}  // namespace lumdra::http
