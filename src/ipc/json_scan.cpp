#include "ipc/json_scan.hpp"

#include <array>
#include <bit>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <nlohmann/json.hpp>

#include "base/ascii.hpp"
#include "base/json.hpp"

namespace lumdra::ipc {

namespace {

bool is_hex(char c) { return ascii::is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

constexpr auto kStructural = [] {
  std::array<bool, 256> table{};
  for (const unsigned char c : {'"', '{', '}', '[', ']'}) table[c] = true;
  return table;
}();

// The first quote or bracket in [p, end); `end` when none. Sixteen bytes at
// a time: OR-ing 0x20 turns '[' into '{' and ']' into '}' and no other byte
// into either.
const char* next_structural(const char* p, const char* const end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"'), open = _mm_set1_epi8('{'), close = _mm_set1_epi8('}');
  const __m128i fold = _mm_set1_epi8(0x20);
  for (; end - p >= 16; p += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i folded = _mm_or_si128(block, fold);
    const __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(block, quote),
                                     _mm_or_si128(_mm_cmpeq_epi8(folded, open), _mm_cmpeq_epi8(folded, close)));
    if (const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit))) return p + std::countr_zero(mask);
  }
#endif
  while (p < end && !kStructural[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

class Scanner {
 public:
  explicit Scanner(std::string_view text) : s_(text) {}

  void skip_space() {
    while (i_ < s_.size() && ascii::is_json_space(s_[i_])) ++i_;
  }
  bool at_end() const { return i_ >= s_.size(); }
  char peek() const { return i_ < s_.size() ? s_[i_] : '\0'; }
  bool take(char c) {
    if (peek() != c) return false;
    ++i_;
    return true;
  }
  std::size_t pos() const { return i_; }
  std::string_view slice(std::size_t from, std::size_t to) const { return s_.substr(from, to - from); }

  // A string token starting at '"'; sets `escaped` when it holds a backslash.
  bool string(bool& escaped) {
    if (!take('"')) return false;
    escaped = false;
    while (i_ < s_.size()) {
      const auto c = static_cast<unsigned char>(s_[i_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') continue;
      escaped = true;
      if (i_ >= s_.size()) return false;
      const char e = s_[i_++];
      if (e == 'u') {
        for (int k = 0; k < 4; ++k) {
          if (i_ >= s_.size() || !is_hex(s_[i_++])) return false;
        }
      } else if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't') {
        return false;
      }
    }
    return false;
  }

  bool literal(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  bool number() {
    take('-');
    if (take('0')) {
    } else if (ascii::is_digit(peek())) {
      while (ascii::is_digit(peek())) ++i_;
    } else {
      return false;
    }
    if (take('.')) {
      if (!ascii::is_digit(peek())) return false;
      while (ascii::is_digit(peek())) ++i_;
    }
    if (peek() == 'e' || peek() == 'E') {
      ++i_;
      if (!take('+')) take('-');
      if (!ascii::is_digit(peek())) return false;
      while (ascii::is_digit(peek())) ++i_;
    }
    return true;
  }

  // Inside an array after an element: each further "," and plain integer
  // (the bulk of a byte array) in a tight loop. Stops before anything else,
  // a fraction or exponent included, for the general steps to take over.
  void skip_integer_run() {
    const char* p = s_.data() + i_;
    const char* const end = s_.data() + s_.size();
    while (end - p >= 2 && p[0] == ',' && ascii::is_digit(p[1])) {
      const char* q = p + 1;
      if (*q == '0') {
        ++q;
      } else {
        while (q < end && ascii::is_digit(*q)) ++q;
      }
      if (q < end && (*q == '.' || *q == 'e' || *q == 'E')) break;
      p = q;
    }
    i_ = static_cast<std::size_t>(p - s_.data());
  }

  // One value; `nesting` receives its deepest nesting. Containers are
  // tracked on an explicit stack of kinds, one bit each.
  bool value(std::size_t& nesting) {
    nesting = 0;
    std::vector<bool> in_object;  // true: object, false: array
    bool escaped = false;
    for (;;) {
      skip_space();
      // A value.
      const char c = peek();
      if (c == '{' || c == '[') {
        ++i_;
        in_object.push_back(c == '{');
        if (in_object.size() > nesting) nesting = in_object.size();
        skip_space();
        if (take(c == '{' ? '}' : ']')) {
          in_object.pop_back();
        } else {
          if (c == '{' && !member_key(escaped)) return false;
          continue;
        }
      } else if (c == '"') {
        if (!string(escaped)) return false;
      } else if (c == 't') {
        if (!literal("true")) return false;
      } else if (c == 'f') {
        if (!literal("false")) return false;
      } else if (c == 'n') {
        if (!literal("null")) return false;
      } else if (!number()) {
        return false;
      } else if (!in_object.empty() && !in_object.back()) {
        skip_integer_run();
      }
      // After a value: close containers or move to the next element.
      for (;;) {
        if (in_object.empty()) return true;
        skip_space();
        if (take(',')) {
          if (in_object.back()) {
            skip_space();
            if (!member_key(escaped)) return false;
          }
          break;
        }
        if (!take(in_object.back() ? '}' : ']')) return false;
        in_object.pop_back();
      }
    }
  }

  // One value by its structure only: strings and brackets are matched, the
  // tokens between them are not checked. For text a later reader validates.
  bool skim() {
    const char c = peek();
    if (c != '{' && c != '[') {
      std::size_t nesting = 0;
      return value(nesting);
    }
    std::size_t depth = 0;
    const char* p = s_.data() + i_;
    const char* const end = s_.data() + s_.size();
    while (p < end) {
      // Everything but quotes and brackets, a byte array's digits and commas
      // above all, passes in this loop.
      p = next_structural(p, end);
      if (p == end) break;
      const char k = *p++;
      if (k == '"') {
        while (p < end && *p != '"') p += *p == '\\' ? 2 : 1;
        if (p >= end) return false;
        ++p;
      } else if (k == '{' || k == '[') {
        ++depth;
      } else if (--depth == 0) {
        i_ = static_cast<std::size_t>(p - s_.data());
        return true;
      }
    }
    return false;
  }

  // `"key" :` inside an object, leaving the scanner at the value.
  bool member_key(bool& escaped) {
    if (!string(escaped)) return false;
    skip_space();
    return take(':');
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

std::string unescape_key(std::string_view token, bool escaped) {
  if (!escaped) return std::string(token.substr(1, token.size() - 2));
  return Json::parse(token).get<std::string>();
}

}  // namespace

std::string too_deep_text(std::size_t max_nesting) {
  return "JSON nested deeper than " + std::to_string(max_nesting) + " levels";
}

const JsonMember* ScannedObject::find(std::string_view key) const {
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (it->key == key) return &*it;
  }
  return nullptr;
}

std::optional<ScannedObject> scan_object(std::string_view text, std::size_t max_nesting, std::string_view skimmed_key) {
  Scanner in(text);
  in.skip_space();
  if (!in.take('{')) return std::nullopt;
  ScannedObject object;
  in.skip_space();
  if (!in.take('}')) {
    for (;;) {
      in.skip_space();
      const std::size_t key_start = in.pos();
      bool escaped = false;
      if (!in.string(escaped)) return std::nullopt;
      const std::string_view key_token = in.slice(key_start, in.pos());
      in.skip_space();
      if (!in.take(':')) return std::nullopt;
      in.skip_space();
      const std::size_t value_start = in.pos();
      std::string key = unescape_key(key_token, escaped);
      std::size_t nesting = 0;
      if (!skimmed_key.empty() && key == skimmed_key) {
        if (!in.skim()) return std::nullopt;
      } else if (!in.value(nesting)) {
        return std::nullopt;
      }
      object.members.push_back({std::move(key), in.slice(value_start, in.pos()), nesting > max_nesting});
      in.skip_space();
      if (in.take(',')) continue;
      if (in.take('}')) break;
      return std::nullopt;
    }
  }
  in.skip_space();
  if (!in.at_end()) return std::nullopt;
  return object;
}

bool valid_json_within(std::string_view text, std::size_t max_nesting) {
  Scanner in(text);
  std::size_t nesting = 0;
  if (!in.value(nesting)) return false;
  in.skip_space();
  return in.at_end() && nesting <= max_nesting;
}

}  // namespace lumdra::ipc
