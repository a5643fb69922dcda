// The shell's core module "event": acknowledgements of the page's listeners.
// Delivery stays in the page; native events reach it through the bridge.
//   listen {event} -> a fresh id (1, 2, ...; never reused in a run)
//   unlisten {event, eventId} -> null
// emit and emit_to answer "Command <key> not available".
#pragma once

#include "shell/shell.hpp"

namespace lumdra::shell::plugins {

PluginPtr event_plugin();

}  // namespace lumdra::shell::plugins
