/*
 * Turns one JSON value into an `EdgeConfig`, from either an object or an array. Both shapes are
 * reduced to a lookup from field index to value pointer, so one routine applies the same order,
 * defaults and messages to both. Fields are read in turn and the first failure ends the read, so a
 * record with several bad fields reports the earliest one.
 */
#include "browser/edge_config_reader.hpp"

#include <array>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "ipc/command_args.hpp"

namespace lumdra::browser {

namespace {

// The order is a contract: an index here is the key of the object form, the position in the array
// form and the number passed to `read_field`.
constexpr std::array<const char*, 6> kFields = {"executable_path", "user_data_dir", "profile",
                                                "debug_port", "window_visible", "browser_type"};

Error field_error(const char* key, const std::string& cause) {
  return fail("field `" + std::string(key) + "`: " + cause);
}

Result<BrowserType> read_browser_type(const Json& value) {
  if (!value.is_string()) return ipc::args::invalid_type(value, "`edge` or `chrome`");
  const auto& text = value.get_ref<const std::string&>();
  if (text == "edge") return BrowserType::edge;
  if (text == "chrome") return BrowserType::chrome;
  return fail("unknown variant `" + text + "`, expected `edge` or `chrome`");
}

template <class T>
Result<T> read_value(const Json& value) {
  // The browser type is matched here by its exact names; other types go through the argument
  // reader's codecs, whose errors get the key put in front.
  if constexpr (std::is_same_v<T, BrowserType>) {
    return read_browser_type(value);
  } else {
    return ipc::args::Codec<T>::read(value);
  }
}

// Reads field `index` into `out`; `value` is null when the key is absent.
template <class T>
Result<void> read_field(std::size_t index, const Json* value, T& out) {
  const char* key = kFields[index];
  if (!value) return fail("missing field `" + std::string(key) + "`");
  auto read = read_value<T>(*value);
  if (!read) return field_error(key, read.error());
  out = std::move(read).value();
  return ok();
}

// Reads the six fields from `at(i)`, the value of field i or null when absent.
template <class At>
Result<EdgeConfig> read_fields(At&& at) {
  EdgeConfig config;
  Result<void> step;
  if (!(step = read_field(0, at(0), config.executable_path))) return std::move(step).take_error();
  if (!(step = read_field(1, at(1), config.user_data_dir))) return std::move(step).take_error();
  // An absent key keeps the struct's default, while a present null still goes to the field's
  // codec.
  if (const Json* profile = at(2)) {
    if (!(step = read_field(2, profile, config.profile))) return std::move(step).take_error();
  }
  if (!(step = read_field(3, at(3), config.debug_port))) return std::move(step).take_error();
  if (!(step = read_field(4, at(4), config.window_visible))) return std::move(step).take_error();
  if (const Json* type = at(5)) {
    if (!(step = read_field(5, type, config.browser_type))) return std::move(step).take_error();
  }
  return config;
}

}  // namespace

Result<EdgeConfig> read_edge_config(const Json& value) {
  if (value.is_object()) {
    return read_fields([&](std::size_t i) -> const Json* {
      const auto it = value.find(kFields[i]);
      return it == value.end() ? nullptr : &*it;
    });
  }
  if (value.is_array()) {
    // The length is checked first because indexing a const array past its end is undefined.
    if (value.size() != kFields.size()) {
      return fail("invalid length " + std::to_string(value.size()) + ", expected struct EdgeConfig with 6 elements");
    }
    return read_fields([&](std::size_t i) -> const Json* { return &value[i]; });
  }
  return ipc::args::invalid_type(value, "struct EdgeConfig");
}

}  // namespace lumdra::browser
