#include "ipc/command_args.hpp"

#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <nlohmann/json.hpp>

#include "base/ascii.hpp"
#include "base/huge_pages.hpp"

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

// Bit i is set where p[i] is a comma, for i in 0-63.
std::uint64_t comma_mask(const char* p) {
#if defined(__SSE2__)
  const __m128i comma = _mm_set1_epi8(',');
  std::uint64_t mask = 0;
  for (int k = 0; k < 4; ++k) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    const auto bits = static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, comma)));
    mask |= static_cast<std::uint64_t>(bits) << (16 * k);
  }
  return mask;
#else
  std::uint64_t mask = 0;
  for (int i = 0; i < 64; ++i) mask |= static_cast<std::uint64_t>(p[i] == ',') << i;
  return mask;
#endif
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

std::optional<std::vector<std::uint8_t>> read_plain_bytes(std::string_view text) {
  while (!text.empty() && ascii::is_json_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && ascii::is_json_space(text.back())) text.remove_suffix(1);
  if (text.size() < 2 || text.front() != '[' || text.back() != ']') return std::nullopt;
  const char* p = text.data() + 1;
  const char* const end = text.data() + text.size() - 1;
  while (p < end && ascii::is_json_space(*p)) ++p;
  if (p == end) return std::vector<std::uint8_t>{};

  // One element per comma and one more; a comma inside a string or a
  // nested list makes the text not plain anyway. Counted 64 bytes at a
  // time from the commas' mask, not a byte at a time with a branch.
  std::size_t count = 1;
  {
    const char* c = p;
    for (; end - c >= 64; c += 64) count += static_cast<std::size_t>(std::popcount(comma_mask(c)));
    for (; c < end; ++c) count += *c == ',';
  }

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
  // Whole 64-byte windows first: the commas' places come from one mask per
  // window, so each element is read on its own instead of after the one
  // before it was parsed. An element of any other form (spaces, an error)
  // hands the rest to the element-by-element steps below, which decide.
  if constexpr (std::endian::native == std::endian::little) {
    while (end - p >= 68) {
      const char* start = p;
      bool other_form = false;
      for (std::uint64_t left = comma_mask(p); left != 0; left &= left - 1) {
        const char* comma = p + std::countr_zero(left);
        const auto digits = static_cast<unsigned>(comma - start);
        std::uint32_t w;
        std::memcpy(&w, start, 4);
        const unsigned d0 = (w & 0xFFu) - '0', d1 = ((w >> 8) & 0xFFu) - '0', d2 = ((w >> 16) & 0xFFu) - '0';
        const unsigned values[4] = {0, d0, d0 * 10 + d1, d0 * 100 + d1 * 10 + d2};
        if (digits - 1 > 2 || leading_digits(w) != digits || (digits > 1 && d0 == 0) || values[digits] > 255) {
          other_form = true;
          break;
        }
        out[n++] = static_cast<std::uint8_t>(values[digits]);
        start = comma + 1;
      }
      const bool stuck = other_form || start == p;
      p = start;
      if (stuck) break;
    }
  }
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
