/*
 * Builds one registry from the program's command table on first use; name lookup, direct dispatch
 * and queued start share that same instance.
 */
#include "app/dispatcher.hpp"

namespace lumdra::app {

const ipc::CommandRegistry& program_registry() {
  static const ipc::CommandRegistry registry(program_commands());
  return registry;
}

bool dispatch_command(ipc::Invocation& call) { return program_registry().dispatch(call); }

bool start_command(ipc::Invocation& call) { return program_registry().start(call); }

bool is_command(std::string_view name) { return program_registry().find(name) != nullptr; }

}  // namespace lumdra::app
