#include "ipc/command_args.hpp"

#include <algorithm>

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

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

Result<std::vector<std::uint8_t>> read_through_tree(std::string_view text) {
  Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return fail("invalid JSON");
  return Codec<std::vector<std::uint8_t>>::read(value);
}

}  // namespace

Result<std::vector<std::uint8_t>> TextCodec<std::vector<std::uint8_t>>::read(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  if (text.size() < 2 || text.front() != '[' || text.back() != ']') return read_through_tree(text);
  const std::string_view inner = text.substr(1, text.size() - 2);

  std::size_t count = 0;
  bool any = false;
  for (char c : inner) {
    if (c == ',') {
      ++count;
    } else if (c == '[' || c == '{' || c == '"') {
      return read_through_tree(text);  // not a flat list: the tree reader has the message
    } else if (!is_space(c)) {
      any = true;
    }
  }
  if (!any) return std::vector<std::uint8_t>{};

  std::vector<std::uint8_t> bytes(count + 1);
  std::size_t n = 0, i = 0;
  while (i <= inner.size()) {
    const std::size_t end = std::min(inner.find(',', i), inner.size());
    std::string_view item = inner.substr(i, end - i);
    while (!item.empty() && is_space(item.front())) item.remove_prefix(1);
    while (!item.empty() && is_space(item.back())) item.remove_suffix(1);
    unsigned value = 0;
    bool plain = !item.empty() && item.size() <= 3 && (item.size() == 1 || item[0] != '0');
    for (char c : item) {
      if (c < '0' || c > '9') {
        plain = false;
        break;
      }
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (!plain || value > 255) {
      // The element's own message: "invalid value: integer `256`, expected u8", ...
      auto one = TextCodec<std::uint8_t>::read(item);
      if (!one) return std::move(one).take_error();
      value = *one;
    }
    if (n == bytes.size()) return read_through_tree(text);
    bytes[n++] = static_cast<std::uint8_t>(value);
    i = end + 1;
  }
  if (n != bytes.size()) return read_through_tree(text);
  return bytes;
}

}  // namespace lumdra::ipc::args
