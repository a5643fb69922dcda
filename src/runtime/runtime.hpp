// The process-wide runtime of the command workers, created on first use.
#pragma once

#include "runtime/task_pool.hpp"

namespace lumdra::runtime {

struct Runtime {
  SerialWorker sync{"lumdra-sync"};          // sync commands, one at a time
  TaskPool async{{"lumdra-worker", 2}};       // async commands
  TaskPool blocking{{"lumdra-blocking", 1}};  // hashing, folder walks
};

Runtime& shared();

}  // namespace lumdra::runtime
