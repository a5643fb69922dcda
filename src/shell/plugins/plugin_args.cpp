/*
 * Turns a call's raw JSON text into arguments and a result into its reply. Unusable arguments
 * become an empty object instead of an error, which lets the later per-key read name the bad
 * member.
 */
#include "shell/plugins/plugin_args.hpp"

#include <nlohmann/json.hpp>

namespace lumdra::shell::plugins {

Json call_args(const ipc::Invocation& call) {
  if (call.bytes_payload || !ipc::scan_object(call.args_json)) return Json::object();
  Json payload = Json::parse(call.args_json, nullptr, /*allow_exceptions=*/false);
  if (payload.is_discarded()) return Json::object();
  return payload;
}

bool no_args(const Json& args) { return args.empty(); }

std::string not_available_text(std::string_view command_key) {
  return "Command " + std::string(command_key) + " not available";
}

void answer_json(ipc::Responder& responder, const Json& value) {
  // With the replace handler, invalid UTF-8 becomes U+FFFD; the default handler would throw here.
  responder.resolve(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void answer(ipc::Responder& responder, const Result<Json>& result) {
  if (result) {
    answer_json(responder, *result);
  } else {
    responder.reject_text(result.error());
  }
}

// Success without a value still needs a JSON text, hence the literal null.
void answer(ipc::Responder& responder, const Result<void>& result) {
  if (result) {
    responder.resolve("null");
  } else {
    responder.reject_text(result.error());
  }
}

}  // namespace lumdra::shell::plugins
