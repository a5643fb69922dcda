// The program's command table: name, kind and argument keys in reading
// order. Bodies live in the modules of their areas.
#include "app/command_registry.hpp"

namespace lumdra::app {

std::span<const CommandRow> program_commands() { return {}; }

}  // namespace lumdra::app
