#include "ipc/command_args.hpp"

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

}  // namespace lumdra::ipc::args

namespace lumdra::ipc::args {

namespace {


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
  // nested list makes the text not plain anyway.
  std::size_t count = 1;
  for (const char* c = p; c < end; ++c) count += *c == ',';

  // Plain integers 0-255 separated by commas, white space allowed around
  // them. Anything else (a sign, a fraction, a value over 255, a nested
  // value) is not plain: the tree reader has the page's messages for it.
  std::vector<std::uint8_t> bytes;
  bytes.reserve(huge_page_request(count));
  advise_huge_pages(bytes.data(), count);
  bytes.resize(count);
  const auto digit = [&](const char* at) -> unsigned {
    return at < end ? static_cast<unsigned>(static_cast<unsigned char>(*at) - '0') : 10u;
  };
  for (std::size_t n = 0; n < count; ++n) {
    while (p < end && ascii::is_json_space(*p)) ++p;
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
    while (p < end && ascii::is_json_space(*p)) ++p;
    if (p < end && *p++ != ',') return std::nullopt;
    bytes[n] = static_cast<std::uint8_t>(value);
  }
  if (p != end) return std::nullopt;  // "1," ends in an empty element
  return bytes;
}

}  // namespace lumdra::ipc::args
