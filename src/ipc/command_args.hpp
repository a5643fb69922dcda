// The argument reader: converts one member of a call's JSON arguments to a
// command parameter's type, with the error texts the page sees. The readers
// of Json values that the templates need live in command_args.cpp, so the
// header declares Json only.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "ipc/json_scan.hpp"
#include "ipc/text_prefix.hpp"

namespace lumdra::ipc::args {

// How a JSON value reads in a type-mismatch message: "integer `5`", "map", ...
std::string describe(const Json& value);

inline Error invalid_type(const Json& value, std::string_view expected) {
  return fail("invalid type: " + describe(value) + ", expected " + std::string(expected));
}

// What the templates below ask of a value, so that this header needs only
// the declaration of Json.
bool is_null(const Json& value);
// Each element of an array in order, stopping at the first error; a value
// that is not an array is refused as "a sequence".
Result<void> each_element(const Json& value, const std::function<Result<void>(const Json&)>& read);
// Each member of an object in order, likewise; else refused as "a map".
Result<void> each_member(const Json& value, const std::function<Result<void>(const std::string&, const Json&)>& read);
// Parses `text` and hands the value to `read`; false when it is not JSON.
bool with_parsed(std::string_view text, const std::function<void(const Json&)>& read);
// The member `key` of an object; nullptr when absent or not an object.
const Json* member_of(const Json& payload, std::string_view key);
// An integer within [min, max] (`name` for the messages), as the integer
// codecs read them.
Result<std::uint64_t> read_unsigned(const Json& value, std::uint64_t max, const char* name);
Result<std::int64_t> read_signed(const Json& value, std::int64_t min, std::int64_t max, const char* name);

template <class T, class = void>
struct Codec;

template <>
struct Codec<std::string> {
  static Result<std::string> read(const Json& v);
};

template <>
struct Codec<bool> {
  static Result<bool> read(const Json& v);
};

template <class T>
constexpr const char* integer_name() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
  else if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  else return "i64";
}

template <class T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static Result<T> read(const Json& v) {
    constexpr const char* name = integer_name<T>();
    if constexpr (std::is_unsigned_v<T>) {
      auto n = read_unsigned(v, std::numeric_limits<T>::max(), name);
      if (!n) return std::move(n).take_error();
      return static_cast<T>(n.value());
    } else {
      auto n = read_signed(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), name);
      if (!n) return std::move(n).take_error();
      return static_cast<T>(n.value());
    }
  }
};

template <>
struct Codec<double> {
  static Result<double> read(const Json& v);
};

template <>
struct Codec<Json> {
  static Result<Json> read(const Json& v);
};

template <class T>
struct Codec<std::optional<T>> {
  static Result<std::optional<T>> read(const Json& v) {
    if (is_null(v)) return std::optional<T>{};
    auto inner = Codec<T>::read(v);
    if (!inner) return std::move(inner).take_error();
    return std::optional<T>(std::move(inner).value());
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static Result<std::vector<T>> read(const Json& v) {
    std::vector<T> out;
    auto each = each_element(v, [&out](const Json& item) -> Result<void> {
      auto one = Codec<T>::read(item);
      if (!one) return std::move(one).take_error();
      out.push_back(std::move(one).value());
      return {};
    });
    if (!each) return std::move(each).take_error();
    return out;
  }
};

template <class V>
struct Codec<std::map<std::string, V>> {
  static Result<std::map<std::string, V>> read(const Json& v) {
    std::map<std::string, V> out;
    auto each = each_member(v, [&out](const std::string& key, const Json& item) -> Result<void> {
      auto one = Codec<V>::read(item);
      if (!one) return std::move(one).take_error();
      out.emplace(key, std::move(one).value());
      return {};
    });
    if (!each) return std::move(each).take_error();
    return out;
  }
};

// A member's JSON text as T: through the JSON tree, except for types with a
// reader of their own (byte arrays).
template <class T>
struct TextCodec {
  static Result<T> read(std::string_view text) {
    std::optional<Result<T>> out;
    if (!with_parsed(text, [&out](const Json& value) { out.emplace(Codec<T>::read(value)); })) {
      return fail("invalid JSON");
    }
    return std::move(*out);
  }
};

// A byte array ("fileData", "chunkData") straight from its text: a first
// pass counts the elements, the bytes go into one allocation of that size,
// no JSON tree is built.
template <>
struct TextCodec<std::vector<std::uint8_t>> {
  static Result<std::vector<std::uint8_t>> read(std::string_view text);
};

// The first `max_chars` characters of the JSON string token `text` (quotes
// included); the rest is checked as the JSON reader checks a string (UTF-8,
// escapes, surrogate pairs) but not kept. Fails with "invalid JSON" for a
// string that reader refuses; nothing when `text` is no string token.
std::optional<Result<std::string>> read_string_prefix(std::string_view text, std::size_t max_chars);

template <std::size_t N>
struct TextCodec<TextPrefix<N>> {
  static Result<TextPrefix<N>> read(std::string_view text) {
    TextPrefix<N> out;
    if (auto kept = read_string_prefix(text, N)) {
      if (!*kept) return std::move(*kept).take_error();
      out.text = std::move(*kept).value();
      return out;
    }
    // Any other value: refused with the string reader's own texts.
    auto whole = TextCodec<std::string>::read(text);
    if (!whole) return std::move(whole).take_error();
    return TextPrefix<N>(*whole);
  }
};

// The raw text of each element of the JSON array token `text` (no white
// space around them), split at its top-level commas; nothing when `text` is
// no array token. The elements are not checked here: each reader does that.
std::optional<std::vector<std::string_view>> array_elements(std::string_view text);

// A list of texts of which only the first N characters of each count: each
// string element is read as TextPrefix<N> reads one, so a list of long
// names costs what is kept. Any other value is refused with the list
// reader's own texts.
template <std::size_t N>
struct TextCodec<std::vector<TextPrefix<N>>> {
  static Result<std::vector<TextPrefix<N>>> read(std::string_view text) {
    std::vector<TextPrefix<N>> out;
    if (auto elements = array_elements(text)) {
      bool strings = true;
      out.reserve(elements->size());
      for (const std::string_view element : *elements) {
        auto kept = read_string_prefix(element, N);
        if (!kept) {
          strings = false;
          break;
        }
        if (!*kept) return std::move(*kept).take_error();
        out.emplace_back();
        out.back().text = std::move(*kept).value();
      }
      if (strings) return out;
      out.clear();
    }
    auto whole = TextCodec<std::vector<std::string>>::read(text);
    if (!whole) return std::move(whole).take_error();
    for (const std::string& one : *whole) out.emplace_back(one);
    return out;
  }
};

// The bytes of a list of plain integers 0-255 (white space allowed around
// them); nothing for any other text, valid JSON or not.
std::optional<std::vector<std::uint8_t>> read_plain_bytes(std::string_view text);

// The members of `args_json` as scan_object gives them. When the byte list
// `key` appears once and is plain, its structure alone is scanned and its
// bytes land in `bytes`, so its text is read once instead of twice; any
// other text takes the full scan, with every answer it gives.
std::optional<ScannedObject> scan_with_bytes(std::string_view args_json, std::string_view key,
                                             std::optional<std::vector<std::uint8_t>>& bytes);

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

inline Error wrap_error(std::string_view command, std::string_view key, const std::string& cause) {
  return fail("invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + cause);
}

inline Error bytes_payload_error(std::string_view command, std::string_view key) {
  return wrap_error(command, key,
                    "command " + std::string(command) + " expected a value for key " + std::string(key) +
                        " but the IPC call used a bytes payload");
}

inline Error missing_key_error(std::string_view command, std::string_view key) {
  return wrap_error(command, key, "command " + std::string(command) + " missing required key " + std::string(key));
}

// Reads `key` of `payload` (an object, or anything else, which has no
// members) as T. An optional parameter takes an absent member as empty.
template <class T>
Result<T> read(const Json& payload, bool bytes_payload, std::string_view command, std::string_view key) {
  if (bytes_payload) return bytes_payload_error(command, key);
  const Json* member = member_of(payload, key);
  if (!member) {
    if constexpr (is_optional<T>::value) return T{};
    return missing_key_error(command, key);
  }
  auto value = Codec<T>::read(*member);
  if (!value) return wrap_error(command, key, value.error());
  return value;
}

// The same from a scanned payload (nullptr: the arguments are not a JSON
// object, so no member exists). A member nested deeper than the scan's
// bound is refused before anything parses it.
template <class T>
Result<T> read(const ScannedObject* payload, bool bytes_payload, std::string_view command, std::string_view key) {
  if (bytes_payload) return bytes_payload_error(command, key);
  const JsonMember* member = payload ? payload->find(key) : nullptr;
  if (!member) {
    if constexpr (is_optional<T>::value) return T{};
    return missing_key_error(command, key);
  }
  if (member->too_deep) return wrap_error(command, key, too_deep_text());
  auto value = TextCodec<T>::read(member->value);
  if (!value) return wrap_error(command, key, value.error());
  return value;
}

}  // namespace lumdra::ipc::args
