// The program's application context: identity, window "main", build and
// plugin settings, package information, the embedded assets and the grant.
#pragma once

#include "shell/app_context.hpp"

namespace lumdra::app {

// Built from constants only; reads nothing from disk or the environment. A
// built-in text that fails to parse is a panic.
shell::AppContext generate_app_context();

}  // namespace lumdra::app
