// The services a command body may take as its first parameter.
#pragma once

#include "app/mediator.hpp"
#include "runtime/task_pool.hpp"

namespace lumdra::app {

struct CommandEnv {
  Mediator& mediator;
  // For hashing and folder walks, kept apart from the command workers.
  runtime::TaskPool& blocking;
};

}  // namespace lumdra::app
