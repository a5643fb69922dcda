/*
 * Splits a call's envelope into command, id and argument text, and checks argument text before it
 * is used. Both public readers go through read_envelope, which hands the arguments back as a view
 * into the input, so the input must stay unchanged until that view is copied or cut out.
 */
#include "ipc/call_message.hpp"

#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "ipc/json_scan.hpp"

namespace lumdra::ipc {

namespace {

// The envelope's members but "args", which stays with the caller.
constexpr std::string_view kNotAnEnvelope = "invalid request: expected a JSON object {\"cmd\", \"args\"}";

Result<CallMessage> read_envelope(std::string_view text, std::optional<std::string_view>& args) {
  // The envelope adds one level around the arguments.
  auto message = scan_object(text, kMaxNesting + 1, "args");
  if (!message) return fail(std::string(kNotAnEnvelope));
  CallMessage call;
  const JsonMember* cmd = message->find("cmd");
  // Looking at the first character turns away an object or array before the parser sees it,
  // however deeply it nests.
  if (!cmd || cmd->value.empty() || cmd->value.front() != '"') {
    return fail("invalid request: expected {\"cmd\", \"args\"} with a string \"cmd\"");
  }
  // The scan checks structure only: a lone surrogate escape or a byte that
  // is not UTF-8 shows first here.
  const Json name = Json::parse(cmd->value, nullptr, false);
  if (!name.is_string()) return fail("invalid request: expected {\"cmd\", \"args\"} with a string \"cmd\"");
  call.command = name.get<std::string>();
  if (const JsonMember* id = message->find("id")) {
    // Depth is tested before the parse below, which would otherwise build the whole nested value.
    if (id->too_deep) return fail("invalid request: \"id\": " + too_deep_text());
    if (Json::parse(id->value, nullptr, false).is_discarded()) return fail(std::string(kNotAnEnvelope));
    call.id_json = std::string(id->value);
  }
  // Without the member, `args` stays empty and args_json keeps its default.
  if (const JsonMember* member = message->find("args")) args = member->value;
  return call;
}

}  // namespace

Result<CallMessage> read_call_message(std::string_view text) {
  std::optional<std::string_view> args;
  Result<CallMessage> call = read_envelope(text, args);
  if (call && args) call->args_json = std::string(*args);
  return call;
}

Result<CallMessage> take_call_message(std::string& text) {
  std::optional<std::string_view> args;
  Result<CallMessage> call = read_envelope(text, args);
  if (call && args) {
    // The offset is taken while the view still matches the buffer. For {"cmd":"a","args":{}} it is
    // 18 with length 2: cutting to 20 characters, then dropping the first 18, leaves {}.
    const auto from = static_cast<std::size_t>(args->data() - text.data());
    const std::size_t length = args->size();
    text.resize(from + length);
    text.erase(0, from);
    call->args_json = std::move(text);
  }
  return call;
}

Result<void> check_args_text(std::string_view args_json) {
  if (valid_json_within(args_json, SIZE_MAX)) return ok();
  return fail(std::string(kNotAnEnvelope));
}

Result<void> check_plugin_args(std::string_view command, std::string_view args_json) {
  const auto scanned = scan_object(args_json, kMaxNesting);
  if (!scanned) return check_args_text(args_json);  // not an object: the plugin sees no members
  for (const auto& member : scanned->members) {
    // The first member found too deep names the error.
    if (member.too_deep) {
      return fail("invalid args `" + member.key + "` for command `" + std::string(command) + "`: " + too_deep_text());
    }
  }
  return ok();
}

}  // namespace lumdra::ipc
