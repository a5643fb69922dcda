#include "ipc/command_args.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <nlohmann/json.hpp>

#include "base/ascii.hpp"
#include "base/hex.hpp"
#include "base/huge_pages.hpp"
#include "base/utf8.hpp"

namespace lumdra::ipc::args {

std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned: return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case Json::value_t::string: return "string " + value.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    case Json::value_t::binary: return "byte array";
    case Json::value_t::discarded: break;
  }
  return "value";
}

bool is_null(const Json& value) { return value.is_null(); }

Result<void> each_element(const Json& value, const std::function<Result<void>(const Json&)>& read) {
  if (!value.is_array()) return invalid_type(value, "a sequence");
  for (const auto& item : value) {
    if (auto one = read(item); !one) return one;
  }
  return ok();
}

Result<void> each_member(const Json& value, const std::function<Result<void>(const std::string&, const Json&)>& read) {
  if (!value.is_object()) return invalid_type(value, "a map");
  for (auto it = value.begin(); it != value.end(); ++it) {
    if (auto one = read(it.key(), it.value()); !one) return one;
  }
  return ok();
}

bool with_parsed(std::string_view text, const std::function<void(const Json&)>& read) {
  const Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return false;
  read(value);
  return true;
}

const Json* member_of(const Json& payload, std::string_view key) {
  if (!payload.is_object()) return nullptr;
  const auto it = payload.find(key);
  return it != payload.end() ? &*it : nullptr;
}

namespace {

Error out_of_range(const std::string& number, const char* name) {
  return fail("invalid value: integer `" + number + "`, expected " + name);
}

}  // namespace

Result<std::uint64_t> read_unsigned(const Json& value, std::uint64_t max, const char* name) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > max) return out_of_range(std::to_string(n), name);
    return n;
  }
  if (value.is_number_integer()) return out_of_range(std::to_string(value.get<std::int64_t>()), name);
  return invalid_type(value, name);
}

Result<std::int64_t> read_signed(const Json& value, std::int64_t min, std::int64_t max, const char* name) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(max)) return out_of_range(std::to_string(n), name);
    return static_cast<std::int64_t>(n);
  }
  if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    if (n < min || n > max) return out_of_range(std::to_string(n), name);
    return n;
  }
  return invalid_type(value, name);
}

Result<std::string> Codec<std::string>::read(const Json& v) {
  if (!v.is_string()) return invalid_type(v, "a string");
  return v.get<std::string>();
}

Result<bool> Codec<bool>::read(const Json& v) {
  if (!v.is_boolean()) return invalid_type(v, "a boolean");
  return v.get<bool>();
}

Result<double> Codec<double>::read(const Json& v) {
  if (!v.is_number()) return invalid_type(v, "f64");
  return v.get<double>();
}

Result<Json> Codec<Json>::read(const Json& v) { return v; }

}  // namespace lumdra::ipc::args

namespace lumdra::ipc::args {

namespace {

// How many of the four characters in `w` (the first in its low byte) are
// digits before the first one that is not; 4 when all are. A byte is a digit
// when its high half is 3 and adding 6 keeps it so.
unsigned leading_digits(std::uint32_t w) {
  const std::uint32_t other =
      ((w & 0xF0F0F0F0u) ^ 0x30303030u) | (((w + 0x06060606u) & 0xF0F0F0F0u) ^ 0x30303030u);
  return other == 0 ? 4u : static_cast<unsigned>(std::countr_zero(other)) >> 3;
}

#if defined(__SSE2__)
// What one 64-byte window at `p` holds, each a bit per byte (bit i for
// p[i]), taking the bytes before `p` for no digits.
struct Window {
  std::uint64_t commas = 0;
  std::uint64_t others = 0;  // neither a comma nor a digit
  // Where the digits ending at p[i] (up to three of them) are no plain
  // element: four digits or more, a leading zero, or a value over 255.
  std::uint64_t not_plain = 0;
  // The value of the digits ending at p[i]; meaningful where the digits
  // make a plain element.
  alignas(16) std::uint8_t values[64];
};

// `now` moved up by `n` bytes, with the last `n` of `before` in front.
template <int n>
__m128i shifted(__m128i now, __m128i before) {
  return _mm_or_si128(_mm_slli_si128(now, n), _mm_srli_si128(before, 16 - n));
}

void read_window(const char* p, Window& w) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i nine = _mm_set1_epi8(9);
  const __m128i one = _mm_set1_epi8(1), two = _mm_set1_epi8(2), fifty_six = _mm_set1_epi8(56);
  const __m128i hundred = _mm_set1_epi8(100), two_hundred = _mm_set1_epi8(static_cast<char>(200));
  __m128i digits_before = zero, is_digit_before = zero;
  for (int k = 0; k < 4; ++k) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    const __m128i commas = _mm_cmpeq_epi8(block, comma);
    const __m128i offset = _mm_sub_epi8(block, _mm_set1_epi8('0'));
    const __m128i is_digit = _mm_cmpeq_epi8(_mm_min_epu8(offset, nine), offset);
    const __m128i ones = _mm_and_si128(offset, is_digit);  // 0 where no digit
    // The digits one and two places back, and whether they are digits.
    const __m128i tens = shifted<1>(ones, digits_before);
    const __m128i back2 = shifted<2>(ones, digits_before);
    const __m128i digit1 = shifted<1>(is_digit, is_digit_before);
    const __m128i digit2 = _mm_and_si128(shifted<2>(is_digit, is_digit_before), digit1);
    const __m128i digit3 = _mm_and_si128(shifted<3>(is_digit, is_digit_before), digit2);
    const __m128i hundreds = _mm_and_si128(back2, digit1);
    // Tens and ones stay below 100, so bytes hold them.
    const __m128i tens2 = _mm_add_epi8(tens, tens);
    const __m128i tens8 = _mm_add_epi8(_mm_add_epi8(tens2, tens2), _mm_add_epi8(tens2, tens2));
    const __m128i low = _mm_add_epi8(ones, _mm_add_epi8(tens2, tens8));
    const __m128i one_hundred = _mm_cmpeq_epi8(hundreds, one);
    const __m128i two_hundreds = _mm_cmpeq_epi8(hundreds, two);
    const __m128i value = _mm_add_epi8(low, _mm_or_si128(_mm_and_si128(one_hundred, hundred),
                                                         _mm_and_si128(two_hundreds, two_hundred)));
    const __m128i over = _mm_or_si128(
        _mm_xor_si128(_mm_cmpeq_epi8(_mm_min_epu8(hundreds, two), hundreds), _mm_set1_epi8(-1)),
        _mm_and_si128(two_hundreds, _mm_cmpeq_epi8(_mm_max_epu8(low, fifty_six), low)));
    // A leading zero: the first of three digits, or of just two, is 0.
    const __m128i leading_zero =
        _mm_or_si128(_mm_and_si128(digit2, _mm_cmpeq_epi8(back2, zero)),
                     _mm_andnot_si128(digit2, _mm_and_si128(digit1, _mm_cmpeq_epi8(tens, zero))));
    const __m128i not_plain = _mm_or_si128(_mm_and_si128(is_digit, digit3), _mm_or_si128(over, leading_zero));
    _mm_store_si128(reinterpret_cast<__m128i*>(w.values + 16 * k), value);
    const auto c = static_cast<std::uint16_t>(_mm_movemask_epi8(commas));
    const auto d = static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_or_si128(commas, is_digit)));
    const auto n = static_cast<std::uint16_t>(_mm_movemask_epi8(not_plain));
    w.commas |= static_cast<std::uint64_t>(c) << (16 * k);
    w.others |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(~d)) << (16 * k);
    w.not_plain |= static_cast<std::uint64_t>(n) << (16 * k);
    digits_before = ones;
    is_digit_before = is_digit;
  }
}
#endif

// The commas in [p, end).
std::size_t count_commas(const char* p, const char* end) {
  std::size_t count = 0;
#if defined(__SSE2__)
  // Byte counters that each add one per comma, summed before any can wrap.
  const __m128i comma = _mm_set1_epi8(',');
  while (end - p >= 16) {
    const std::size_t blocks = std::min<std::size_t>(255, static_cast<std::size_t>(end - p) / 16);
    __m128i counters = _mm_setzero_si128();
    for (std::size_t k = 0; k < blocks; ++k, p += 16) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      counters = _mm_sub_epi8(counters, _mm_cmpeq_epi8(block, comma));
    }
    const __m128i sums = _mm_sad_epu8(counters, _mm_setzero_si128());
    count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
  }
#endif
  for (; p < end; ++p) count += *p == ',';
  return count;
}

Result<std::vector<std::uint8_t>> read_through_tree(std::string_view text) {
  Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return fail("invalid JSON");
  return Codec<std::vector<std::uint8_t>>::read(value);
}

}  // namespace

Result<std::vector<std::uint8_t>> TextCodec<std::vector<std::uint8_t>>::read(std::string_view text) {
  if (auto bytes = read_plain_bytes(text)) return std::move(*bytes);
  return read_through_tree(text);
}

std::optional<ScannedObject> scan_with_bytes(std::string_view args_json, std::string_view key,
                                             std::optional<std::vector<std::uint8_t>>& bytes) {
  if (auto skimmed = scan_object(args_json, kMaxNesting, key)) {
    const JsonMember* list = nullptr;
    std::size_t named = 0;
    for (const auto& member : skimmed->members) {
      if (member.key == key) {
        list = &member;
        ++named;
      }
    }
    if (named == 0) return skimmed;  // nothing was skimmed: a full scan
    if (named == 1 && (bytes = read_plain_bytes(list->value))) return skimmed;
  }
  bytes.reset();
  return scan_object(args_json);
}

namespace {

// The code unit of the four hex digits at `p`, or -1.
int hex4(const char* p) {
  int value = 0;
  for (int k = 0; k < 4; ++k) {
    const int digit = hex_digit_value(p[k]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

}  // namespace

std::optional<std::vector<std::string_view>> array_elements(std::string_view text) {
  if (text.size() < 2 || text.front() != '[' || text.back() != ']') return std::nullopt;
  std::vector<std::string_view> out;
  const auto trimmed = [](std::string_view part) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!part.empty() && space(part.front())) part.remove_prefix(1);
    while (!part.empty() && space(part.back())) part.remove_suffix(1);
    return part;
  };
  const std::string_view inside = text.substr(1, text.size() - 2);
  std::size_t depth = 0;
  std::size_t start = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < inside.size(); ++i) {
    const char c = inside[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      if (depth == 0) return std::nullopt;
      --depth;
    } else if (c == ',' && depth == 0) {
      out.push_back(trimmed(inside.substr(start, i - start)));
      start = i + 1;
    }
  }
  if (in_string || depth != 0) return std::nullopt;
  const std::string_view last = trimmed(inside.substr(start));
  if (!last.empty() || !out.empty()) out.push_back(last);
  return out;
}

std::optional<Result<std::string>> read_string_prefix(std::string_view text, std::size_t max_chars) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::nullopt;
  const auto invalid = [] { return std::optional<Result<std::string>>(fail("invalid JSON")); };
  std::string kept;
  std::size_t chars = 0;
  std::string_view rest = text.substr(1, text.size() - 2);
  while (!rest.empty()) {
    // A run of plain characters up to the next escape.
    const std::size_t run_end = std::min(rest.find('\\'), rest.size());
    const std::string_view run = rest.substr(0, run_end);
    if (std::any_of(run.begin(), run.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '"'; })) {
      return invalid();
    }
    if (!utf8::is_valid(run)) return invalid();
    if (chars < max_chars) {
      const std::string_view taken = utf8::first_chars(run, max_chars - chars);
      kept.append(taken);
      chars += static_cast<std::size_t>(
          std::count_if(taken.begin(), taken.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
    }
    rest.remove_prefix(run_end);
    if (rest.empty()) break;
    // One escape: one character.
    if (rest.size() < 2) return invalid();
    const char e = rest[1];
    std::uint32_t c = 0;
    std::size_t used = 2;
    switch (e) {
      case '"': c = '"'; break;
      case '\\': c = '\\'; break;
      case '/': c = '/'; break;
      case 'b': c = '\b'; break;
      case 'f': c = '\f'; break;
      case 'n': c = '\n'; break;
      case 'r': c = '\r'; break;
      case 't': c = '\t'; break;
      case 'u': {
        if (rest.size() < 6) return invalid();
        const int unit = hex4(rest.data() + 2);
        if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return invalid();
        used = 6;
        c = static_cast<std::uint32_t>(unit);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          // A high surrogate takes the low one that must follow.
          if (rest.size() < 12 || rest[6] != '\\' || rest[7] != 'u') return invalid();
          const int low = hex4(rest.data() + 8);
          if (low < 0xDC00 || low > 0xDFFF) return invalid();
          c = 0x10000 + ((static_cast<std::uint32_t>(unit) - 0xD800) << 10) + (static_cast<std::uint32_t>(low) - 0xDC00);
          used = 12;
        }
        break;
      }
      default: return invalid();
    }
    if (chars < max_chars) {
      utf8::append(kept, static_cast<char32_t>(c));
      ++chars;
    }
    rest.remove_prefix(used);
  }
  return std::optional<Result<std::string>>(std::move(kept));
}

std::optional<std::vector<std::uint8_t>> read_plain_bytes(std::string_view text) {
  while (!text.empty() && ascii::is_json_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && ascii::is_json_space(text.back())) text.remove_suffix(1);
  if (text.size() < 2 || text.front() != '[' || text.back() != ']') return std::nullopt;
  const char* p = text.data() + 1;
  const char* const end = text.data() + text.size() - 1;
  while (p < end && ascii::is_json_space(*p)) ++p;
  if (p == end) return std::vector<std::uint8_t>{};

  // One element per comma and one more; a comma inside a string or a
  // nested list makes the text not plain anyway.
  const std::size_t count = 1 + count_commas(p, end);

  // Plain integers 0-255 separated by commas, white space allowed around
  // them. Anything else (a sign, a fraction, a value over 255, a nested
  // value) is not plain: the tree reader has the page's messages for it.
  // The closing ']' at `end` is neither a digit, a space nor a comma, so it
  // stops every step below without a bounds check.
  std::vector<std::uint8_t> bytes;
  bytes.reserve(huge_page_request(count));
  advise_huge_pages(bytes.data(), count);
  bytes.resize(count);
  std::uint8_t* out = bytes.data();
  const auto digit = [](const char* at) { return static_cast<unsigned>(static_cast<unsigned char>(*at) - '0'); };
  std::size_t n = 0;
#if defined(__SSE2__)
  // Whole 64-byte windows first: every element's value and checks come
  // from the window's vectors at once, each element then only takes its
  // value from the place before its comma. A window with anything else
  // (spaces, an element of another form, an error) hands the rest, from
  // that window on, to the element-by-element steps below, which decide.
  while (end - p >= 64) {
    Window w;
    read_window(p, w);
    if (w.commas == 0) break;
    // Bits up to the window's last comma: the elements read from it.
    const std::uint64_t read = ~std::uint64_t{0} >> std::countl_zero(w.commas);
    const std::uint64_t ends = w.commas >> 1;  // the last digit of each element
    // Plain: nothing but digits and commas, every element plain, none
    // empty (a comma first or after a comma).
    if ((w.others & read) != 0 || (w.not_plain & ends) != 0 || (w.commas & ((w.commas << 1) | 1)) != 0) break;
    for (std::uint64_t left = w.commas; left != 0; left &= left - 1) {
      out[n++] = w.values[std::countr_zero(left) - 1];
    }
    p += 64 - std::countl_zero(w.commas);
  }
#endif
  for (; n < count; ++n) {
    // The usual form ("12,255,7" with no spaces), four characters at a
    // time: the digits' count picks the value from a small table instead
    // of a branch per digit, which a list of random bytes would mispredict.
    if constexpr (std::endian::native == std::endian::little) {
      if (end - p >= 3) {
        std::uint32_t w;
        std::memcpy(&w, p, 4);
        if (const unsigned digits = leading_digits(w); digits < 4) {
          const unsigned d0 = (w & 0xFFu) - '0', d1 = ((w >> 8) & 0xFFu) - '0', d2 = ((w >> 16) & 0xFFu) - '0';
          const unsigned values[4] = {0, d0, d0 * 10 + d1, d0 * 100 + d1 * 10 + d2};
          const unsigned value = values[digits];
          const char after = p[digits];
          if (digits != 0 && (digits == 1 || d0 != 0) && value <= 255 && (after == ',' || p + digits == end)) {
            out[n] = static_cast<std::uint8_t>(value);
            p += digits + (after == ',');
            continue;
          }
        }
      }
    }
    while (ascii::is_json_space(*p)) ++p;
    unsigned value = digit(p);
    if (value > 9) return std::nullopt;
    ++p;
    if (const unsigned d2 = digit(p); d2 <= 9) {
      if (value == 0) return std::nullopt;  // a leading zero
      value = value * 10 + d2;
      ++p;
      if (const unsigned d3 = digit(p); d3 <= 9) {
        value = value * 10 + d3;
        ++p;
        if (value > 255 || digit(p) <= 9) return std::nullopt;
      }
    }
    while (ascii::is_json_space(*p)) ++p;
    if (*p == ',') {
      ++p;
    } else if (p != end) {
      return std::nullopt;
    }
    out[n] = static_cast<std::uint8_t>(value);
  }
  if (p != end) return std::nullopt;  // "1," ends in an empty element
  return bytes;
}

}  // namespace lumdra::ipc::args
