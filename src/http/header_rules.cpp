/*
 * Turns a request's headers into sendable ones. apply_header_rules walks the list once: a Cookie
 * gets the light or the thorough cleaning, as the flags choose, other values pass unchanged, and
 * valid_header_value then judges the result. An invalid cookie on a special host is cut down to
 * printable ASCII, while any other invalid value ends the call with an error, so the caller never
 * gets a partial list.
 */
#include "http/header_rules.hpp"

#include <unicode/uchar.h>

#include "base/utf8.hpp"

namespace lumdra::http {
namespace {

constexpr std::string_view kParseFailure = "failed to parse header value";

bool is_white_space(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

bool lower_equals(std::string_view name, std::string_view lower) {
  if (name.size() != lower.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] - 'A' + 'a') : name[i];
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace

bool valid_header_value(std::string_view value) {
  for (const char ch : value) {
    const auto b = static_cast<unsigned char>(ch);
    if (b != '\t' && (b < 0x20 || b == 0x7F)) return false;
  }
  return true;
}

std::string trim_white_space(std::string_view text) {
  // These start values make text without a kept character end with begin >= end, which gives the
  // empty string. For " a b " begin becomes 1 and end 4, so the inner space stays.
  std::size_t begin = text.size();
  std::size_t end = 0;
  std::size_t offset = 0;
  utf8::for_each_char(text, [&](UChar32 c, std::string_view bytes) {
    if (!is_white_space(c)) {
      begin = std::min(begin, offset);
      end = offset + bytes.size();
    }
    offset += bytes.size();
  });
  return begin >= end ? std::string() : std::string(text.substr(begin, end - begin));
}

std::string clean_cookie_special(std::string_view value) {
  // Trimming first removes a TAB at either end, so only inner ones become spaces: "\ta\tb\r\nc"
  // gives "a bc". Other control bytes stay, so the result can still be an invalid header value.
  const std::string trimmed = trim_white_space(value);
  std::string out;
  out.reserve(trimmed.size());
  for (const char c : trimmed) {
    if (c == '\n' || c == '\r') continue;
    out += c == '\t' ? ' ' : c;
  }
  return out;
}

std::string clean_cookie_regular(std::string_view value) {
  std::string kept;
  kept.reserve(value.size());
  utf8::for_each_char(value, [&](UChar32 c, std::string_view bytes) {
    if ((c >= 0 && c <= 0x1F) || (c >= 0x7F && c <= 0x9F)) return;
    kept.append(bytes);
  });
  // Trimming comes last because dropping a control character can bring a space to the edge: U+0001
  // followed by " a" would keep its space if trimmed first. An inner TAB vanishes here, so "a\tb"
  // gives "ab".
  return trim_white_space(kept);
}

std::string cookie_fallback(std::string_view cleaned) {
  std::string out;
  out.reserve(cleaned.size());
  for (const char ch : cleaned) {
    const auto b = static_cast<unsigned char>(ch);
    if (b >= 0x20 && b <= 0x7E) out += ch;
  }
  return out;
}

std::string mask_secret(std::string_view text) {
  // Counts characters, not bytes, so three-byte characters do not make a short secret look long.
  // Eight characters show none of the text; nine show four.
  std::size_t chars = 0;
  utf8::for_each_char(text, [&](UChar32, std::string_view) { ++chars; });
  if (chars <= 8) return "***";
  return std::string(first_chars(text, 4)) + "***";
}

Result<std::vector<Header>> apply_header_rules(const std::vector<Header>& headers,
                                               const HeaderRuleFlags& flags, const DebugPrint& print) {
  const auto debug = [&](const std::string& line) {
    if (print) print(line);
  };
  std::vector<Header> out;
  out.reserve(headers.size());
  for (const auto& [name, value] : headers) {
    const bool is_cookie = lower_equals(name, "cookie");
    std::string cleaned = value;
    if (is_cookie) {
      const bool special = flags.preserve_raw_cookie || flags.special_host;
      cleaned = special ? clean_cookie_special(value) : clean_cookie_regular(value);
      // Lengths only: cookie values never reach a log line.
      const std::string label = special ? "特殊 API Cookie " : "常规 Cookie ";
      debug(label + "原始长度: " + std::to_string(value.size()) + "\n");
      debug(label + "清理后长度: " + std::to_string(cleaned.size()) + "\n");
      debug(label + "预览: " + mask_secret(first_chars(cleaned, special ? 150 : 100)) + "...\n");
    }
    if (valid_header_value(cleaned)) {
      out.push_back(Header{name, std::move(cleaned)});
      debug("已成功添加请求头: " + name + "\n");
      continue;
    }
    debug("为 " + name + " 创建请求头值失败: " + std::string(kParseFailure) + "\n");
    // preserve_raw_cookie alone selects the light cleaning but not this fallback, so on another
    // host the bad cookie reaches the error below. On a special host, "a=1", a 0x01 byte and
    // ";b=2" fail the check and go out as "a=1;b=2".
    if (is_cookie && flags.special_host) {
      std::string fallback = cookie_fallback(cleaned);
      if (valid_header_value(fallback)) {
        out.push_back(Header{name, std::move(fallback)});
        debug("已成功添加回退 Cookie 请求头\n");
      } else {
        debug("回退 Cookie 仍然失败，跳过该请求头\n");
      }
      continue;
    }
    return fail(name + " 的请求头值无效: " + std::string(kParseFailure));
  }
  return out;
}

}  // namespace lumdra::http
