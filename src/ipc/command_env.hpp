// The services a command body may take as its first parameter.
#pragma once

#include "ipc/mediator.hpp"
#include "runtime/task_pool.hpp"

namespace lumdra::ipc {

struct CommandEnv {
  Mediator& mediator;
  // For hashing and folder walks, kept apart from the command workers.
  runtime::TaskPool& blocking;
};

}  // namespace lumdra::ipc
