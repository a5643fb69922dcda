// A row of the dispatcher's command table: name, kind, argument keys and
// the handler (made by command_table.hpp) that runs the call.
#pragma once

#include <cstddef>
#include <string_view>

#include "ipc/invocation.hpp"

namespace lumdra::ipc {

enum class CommandKind { sync, async };

using CommandHandler = void (*)(Invocation& call, std::string_view keys);

struct CommandRow {
  std::string_view name;
  CommandKind kind;
  // Argument keys in reading order, separated by commas; empty for none.
  std::string_view keys;
  CommandHandler handler;
  // Number of parameters the body reads from the payload.
  std::size_t arity;
};

}  // namespace lumdra::ipc
