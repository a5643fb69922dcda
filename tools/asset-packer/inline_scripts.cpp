/*
 * Finds script elements in one forward pass over the page, without building a tree. The scan jumps
 * over comments, recognises a script start tag, walks its attributes to the start of the body,
 * then searches for the end tag. The results are views into the caller's text, which must outlive
 * them. An unterminated comment, tag or script ends the scan, and the scripts found before it are
 * still returned.
 */
#include "inline_scripts.hpp"

#include "base/ascii.hpp"

namespace lumdra::asset_packer {

namespace {

// The bound on `at` is tested first because substr throws past the end; near the end it just
// returns a shorter piece.
bool starts_with_ci(std::string_view text, std::size_t at, std::string_view prefix) {
  return at <= text.size() && ascii::iequals(text.substr(at, prefix.size()), prefix);
}

std::size_t find_ci(std::string_view text, std::string_view needle, std::size_t from) {
  for (std::size_t at = from; at + needle.size() <= text.size(); ++at) {
    if (starts_with_ci(text, at, needle)) return at;
  }
  return std::string_view::npos;
}

// Scans the attributes of a start tag from `at` (just after the tag name) to
// its closing ">". Returns the position after it, or npos when the tag does
// not close; sets `has_src` when one attribute is named src.
std::size_t scan_start_tag(std::string_view html, std::size_t at, bool& has_src) {
  has_src = false;
  while (at < html.size()) {
    const char c = html[at];
    if (c == '>') return at + 1;
    // A slash separates like a space, so `<script/src=a>` yields the name "src".
    if (ascii::is_html_space(c) || c == '/') {
      ++at;
      continue;
    }
    const std::size_t name_start = at;
    while (at < html.size() && !ascii::is_html_space(html[at]) && html[at] != '=' && html[at] != '>' &&
           html[at] != '/') {
      ++at;
    }
    if (ascii::iequals(html.substr(name_start, at - name_start), "src")) has_src = true;
    while (at < html.size() && ascii::is_html_space(html[at])) ++at;
    // A stray "=" leaves the name empty; consuming it here keeps the outer loop advancing.
    if (at < html.size() && html[at] == '=') {
      ++at;
      while (at < html.size() && ascii::is_html_space(html[at])) ++at;
      if (at < html.size() && (html[at] == '"' || html[at] == '\'')) {
        // A quoted value is skipped whole, so the ">" in data-x="a>b" does not end the tag.
        const std::size_t close = html.find(html[at], at + 1);
        if (close == std::string_view::npos) return std::string_view::npos;
        at = close + 1;
      } else {
        while (at < html.size() && !ascii::is_html_space(html[at]) && html[at] != '>') ++at;
      }
    }
  }
  return std::string_view::npos;
}

}  // namespace

std::vector<std::string_view> inline_scripts(std::string_view html) {
  std::vector<std::string_view> scripts;
  std::size_t at = 0;
  while ((at = html.find('<', at)) != std::string_view::npos) {
    if (html.substr(at, 4) == "<!--") {
      const std::size_t end = html.find("-->", at + 4);
      if (end == std::string_view::npos) break;
      at = end + 3;
      continue;
    }
    constexpr std::string_view kOpen = "<script";
    const std::size_t after_name = at + kOpen.size();
    // The character after the name must end it, or "<scripts>" would match too.
    if (!starts_with_ci(html, at, kOpen) || after_name >= html.size() ||
        !(ascii::is_html_space(html[after_name]) || html[after_name] == '>' || html[after_name] == '/')) {
      ++at;
      continue;
    }
    bool has_src = false;
    const std::size_t body_start = scan_start_tag(html, after_name, has_src);
    if (body_start == std::string_view::npos) break;
    const std::size_t body_end = find_ci(html, "</script", body_start);
    if (body_end == std::string_view::npos) break;
    if (!has_src) scripts.push_back(html.substr(body_start, body_end - body_start));
    // Resumes inside the end tag, past its "<", also for a script with src, so no body is scanned
    // for tags.
    at = body_end + 1;
  }
  return scripts;
}

}  // namespace lumdra::asset_packer
