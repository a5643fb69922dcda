/*
 * Turns a JSON argument into a content block, accepting either an array of type and content in
 * that order or an object with both keys, and hands back the first error met.
 */
#include "publish/content_block_args.hpp"

#include <nlohmann/json.hpp>

namespace lumdra::ipc::args {

Result<publish::ContentBlockData> Codec<publish::ContentBlockData>::read(const Json& v) {
  publish::ContentBlockData out;
  if (v.is_array()) {
    if (v.size() != 2) {
      return fail("invalid length " + std::to_string(v.size()) + ", expected struct ContentBlockData with 2 elements");
    }
    auto type = Codec<std::string>::read(v[0]);
    if (!type) return std::move(type).take_error();
    auto content = Codec<std::string>::read(v[1]);
    if (!content) return std::move(content).take_error();
    return publish::ContentBlockData{std::move(type).value(), std::move(content).value()};
  }
  if (!v.is_object()) return invalid_type(v, "struct ContentBlockData");
  // Presence is tracked apart from the values, because an empty string is a valid field and must
  // not read as missing.
  bool has_type = false, has_content = false;
  for (const auto& [key, value] : v.items()) {
    // Unknown keys are skipped before their value is read, so they may hold any JSON type.
    if (key != "type" && key != "content") continue;
    auto text = Codec<std::string>::read(value);
    if (!text) return std::move(text).take_error();
    (key == "type" ? out.type : out.content) = std::move(text).value();
    (key == "type" ? has_type : has_content) = true;
  }
  if (!has_type) return fail("missing field `type`");
  if (!has_content) return fail("missing field `content`");
  return out;
}

}  // namespace lumdra::ipc::args
