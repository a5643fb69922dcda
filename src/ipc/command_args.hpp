// The argument reader: converts one member of a call's JSON arguments to a
// command parameter's type, with the error texts the page sees. Include only
// from the dispatcher's translation units (it pulls in nlohmann/json).
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "base/result.hpp"
#include "ipc/json_scan.hpp"

namespace lumdra::ipc::args {

// How a JSON value reads in a type-mismatch message: "integer `5`", "map", ...
std::string describe(const Json& value);

inline Error invalid_type(const Json& value, std::string_view expected) {
  return fail("invalid type: " + describe(value) + ", expected " + std::string(expected));
}

template <class T, class = void>
struct Codec;

template <>
struct Codec<std::string> {
  static Result<std::string> read(const Json& v) {
    if (!v.is_string()) return invalid_type(v, "a string");
    return v.get<std::string>();
  }
};

template <>
struct Codec<bool> {
  static Result<bool> read(const Json& v) {
    if (!v.is_boolean()) return invalid_type(v, "a boolean");
    return v.get<bool>();
  }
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
    if (v.is_number_unsigned()) {
      const auto n = v.get<std::uint64_t>();
      if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        return fail("invalid value: integer `" + std::to_string(n) + "`, expected " + name);
      }
      return static_cast<T>(n);
    }
    if (v.is_number_integer()) {
      const auto n = v.get<std::int64_t>();
      if constexpr (std::is_unsigned_v<T>) {
        return fail("invalid value: integer `" + std::to_string(n) + "`, expected " + name);
      } else {
        if (n < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
            n > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
          return fail("invalid value: integer `" + std::to_string(n) + "`, expected " + name);
        }
        return static_cast<T>(n);
      }
    }
    return invalid_type(v, name);
  }
};

template <>
struct Codec<double> {
  static Result<double> read(const Json& v) {
    if (!v.is_number()) return invalid_type(v, "f64");
    return v.get<double>();
  }
};

template <>
struct Codec<Json> {
  static Result<Json> read(const Json& v) { return v; }
};

template <class T>
struct Codec<std::optional<T>> {
  static Result<std::optional<T>> read(const Json& v) {
    if (v.is_null()) return std::optional<T>{};
    auto inner = Codec<T>::read(v);
    if (!inner) return std::move(inner).take_error();
    return std::optional<T>(std::move(inner).value());
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static Result<std::vector<T>> read(const Json& v) {
    if (!v.is_array()) return invalid_type(v, "a sequence");
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& item : v) {
      auto one = Codec<T>::read(item);
      if (!one) return std::move(one).take_error();
      out.push_back(std::move(one).value());
    }
    return out;
  }
};

template <class V>
struct Codec<std::map<std::string, V>> {
  static Result<std::map<std::string, V>> read(const Json& v) {
    if (!v.is_object()) return invalid_type(v, "a map");
    std::map<std::string, V> out;
    for (const auto& [key, item] : v.items()) {
      auto one = Codec<V>::read(item);
      if (!one) return std::move(one).take_error();
      out.emplace(key, std::move(one).value());
    }
    return out;
  }
};

// A member's JSON text as T: through the JSON tree, except for types with a
// reader of their own (byte arrays).
template <class T>
struct TextCodec {
  static Result<T> read(std::string_view text) {
    Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return fail("invalid JSON");
    return Codec<T>::read(value);
  }
};

// A byte array ("fileData", "chunkData") straight from its text: a first
// pass counts the elements, the bytes go into one allocation of that size,
// no JSON tree is built.
template <>
struct TextCodec<std::vector<std::uint8_t>> {
  static Result<std::vector<std::uint8_t>> read(std::string_view text);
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
  const Json* member = nullptr;
  if (payload.is_object()) {
    auto it = payload.find(key);
    if (it != payload.end()) member = &*it;
  }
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
