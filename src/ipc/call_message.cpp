#include "ipc/call_message.hpp"

#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "ipc/json_scan.hpp"

namespace lumdra::ipc {

Result<CallMessage> read_call_message(std::string_view text) {
  // The envelope adds one level around the arguments.
  auto message = scan_object(text, kMaxNesting + 1);
  if (!message) return fail("invalid request: expected a JSON object {\"cmd\", \"args\"}");
  CallMessage call;
  const JsonMember* cmd = message->find("cmd");
  if (!cmd || cmd->value.empty() || cmd->value.front() != '"') {
    return fail("invalid request: expected {\"cmd\", \"args\"} with a string \"cmd\"");
  }
  call.command = Json::parse(cmd->value).get<std::string>();
  if (const JsonMember* id = message->find("id")) {
    if (id->too_deep) return fail("invalid request: \"id\": " + too_deep_text());
    call.id_json = std::string(id->value);
  }
  if (const JsonMember* args = message->find("args")) call.args_json = std::string(args->value);
  return call;
}

Result<void> check_plugin_args(std::string_view command, std::string_view args_json) {
  const auto scanned = scan_object(args_json, kMaxNesting);
  if (!scanned) return ok();  // not an object: the plugin sees no members
  for (const auto& member : scanned->members) {
    if (member.too_deep) {
      return fail("invalid args `" + member.key + "` for command `" + std::string(command) + "`: " + too_deep_text());
    }
  }
  return ok();
}

}  // namespace lumdra::ipc
