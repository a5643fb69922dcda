// The call envelope every transport carries: {"cmd": name, "args": {...}}
// plus, for the line host, "id". Read without building a JSON tree, so the
// arguments reach the dispatcher as the page's own text.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace lumdra::ipc {

struct CallMessage {
  std::string command;
  // The "args" member's text; "{}" when absent.
  std::string args_json = "{}";
  // The "id" member's text; "null" when absent.
  std::string id_json = "null";
};

// Fails with "invalid request: <why>" when the text is not a JSON object,
// has no string "cmd", or nests "cmd" or "id" too deeply. The arguments are
// cut out by their structure only: their readers check them (see
// check_args_text), so a byte array's text is not scanned twice. Arguments
// nested too deeply pass through: the argument reader refuses the member.
Result<CallMessage> read_call_message(std::string_view text);

// The same, taking the text's storage for `args_json`: the arguments are
// cut out in place, not copied (a byte array's text may run to megabytes).
// On failure `text` is left as it was.
Result<CallMessage> take_call_message(std::string& text);

// The envelope's rejection when the arguments' text is not valid JSON.
// Checked where the arguments are read, and for commands that read none.
Result<void> check_args_text(std::string_view args_json);

// The rejection of a plugin call whose arguments are not valid JSON or nest
// deeper than the bound; nothing when they do not. Checked before any
// plugin parses them.
Result<void> check_plugin_args(std::string_view command, std::string_view args_json);

}  // namespace lumdra::ipc
