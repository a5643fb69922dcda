// Reading a plugin call's JSON arguments and answering it, for the plugins'
// own translation units. Argument errors read as the dispatcher's do:
// "invalid args `KEY` for command `plugin:P|C`: CAUSE".
#pragma once

#include <string>
#include <string_view>

#include "ipc/command_args.hpp"
#include "ipc/invocation.hpp"
#include "ipc/json_scan.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace lumdra::shell::plugins {

// The call's arguments; an empty object when they are not a JSON object.
// The plugin router has refused members nested too deeply.
Json call_args(const ipc::Invocation& call);

// Whether `args` holds nothing: null, or an empty object or array.
bool no_args(const Json& args);

// Member `key` of the arguments as T (std::optional<T> for optional keys).
// When the arguments did not parse as a whole (a member holding a lone
// surrogate escape or a byte that is not UTF-8), the member is read from the
// call's text, so a bad member is named as invalid rather than missing.
template <class T>
Result<T> arg(const ipc::Invocation& call, const Json& args, std::string_view key) {
  if (no_args(args) && !call.bytes_payload) {
    if (const auto scanned = ipc::scan_object(call.args_json)) {
      return ipc::args::read<T>(&*scanned, call.bytes_payload, call.command, key);
    }
  }
  return ipc::args::read<T>(args, call.bytes_payload, call.command, key);
}

// "Command <key> not available": a granted command this shell does not offer.
std::string not_available_text(std::string_view command_key);

void answer_json(ipc::Responder& responder, const Json& value);
void answer(ipc::Responder& responder, const Result<Json>& result);
void answer(ipc::Responder& responder, const Result<void>& result);

}  // namespace lumdra::shell::plugins
