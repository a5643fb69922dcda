// The named-command dispatcher: the shell's command handler over the
// program's command table.
#pragma once

#include <span>
#include <string_view>

#include "ipc/command_registry.hpp"
#include "ipc/invocation.hpp"

namespace lumdra::app {

// The program's own commands (program_commands.cpp).
std::span<const ipc::CommandRow> program_commands();
const ipc::CommandRegistry& program_registry();

// Matches `call.command` exactly against the program's commands. On a match
// the call is consumed (moved from) and answered: a sync command before this
// returns, on the calling thread (its long part, ipc::LaterReply, later from
// the blocking pool); an async one later, from the worker pool.
// Without a match it returns false and leaves the call untouched, for the
// shell to reject.
bool dispatch_command(ipc::Invocation& call);

// The shell's command handler: matches like dispatch_command but runs
// nothing on the calling thread. A sync command is queued on the serial
// worker; an async one starts on the worker pool at once, so it never waits
// behind a slow sync command.
bool start_command(ipc::Invocation& call);

// Whether a command of that name exists.
bool is_command(std::string_view name);

}  // namespace lumdra::app
