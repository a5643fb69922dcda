// The process-wide runtime of the command workers, created on first use.
#pragma once

#include <chrono>

#include "runtime/task_pool.hpp"

namespace lumdra::runtime {

struct Runtime {
  SerialWorker sync{"lumdra-sync"};          // sync commands, one at a time
  TaskPool async{{"lumdra-worker", 2}};       // async commands
  TaskPool blocking{{"lumdra-blocking", 1}};  // hashing, folder walks
};

Runtime& shared();

// Ends the shared workers before the process's static objects go away
// (they are never destroyed, so a worker would otherwise run on while the
// objects it reads are): quitting() turns true, which ends every HTTP
// transfer (http::perform), then each pool and the serial worker stop
// (drop their queued jobs, take no more) and are joined. True when every
// running job ended within `limit`; false when one still runs, and the
// caller must end the process without destroying static objects.
bool stop_shared_workers(std::chrono::milliseconds limit);

// True once stop_shared_workers has begun: long work ends at its next check.
bool quitting();

}  // namespace lumdra::runtime
