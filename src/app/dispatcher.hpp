// The named-command dispatcher: the shell's command handler.
#pragma once

#include <string_view>

#include "app/invocation.hpp"

namespace lumdra::app {

// Matches `call.command` exactly against the program's commands. On a match
// the call is consumed (moved from) and answered: a sync command before this
// returns, on the calling thread; an async one later, from the worker pool.
// Without a match it returns false and leaves the call untouched, for the
// shell to reject.
bool dispatch_command(Invocation& call);

// Whether a command of that name exists.
bool is_command(std::string_view name);

}  // namespace lumdra::app
