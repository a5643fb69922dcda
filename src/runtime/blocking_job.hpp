// Runs one file-system job on the blocking pool and waits for its result.
// The calling thread (a command worker) waits; the pool's threads do the
// reading. A job that panics or throws, or one the pool drops unrun, becomes
// the error `failure_prefix` + the description of what happened.
#pragma once

#include <exception>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/panic.hpp"
#include "base/result.hpp"
#include "runtime/task_pool.hpp"

namespace lumdra::runtime {

// `job` returns a Result<T>; so does this.
template <class F>
auto run_blocking(TaskPool& pool, std::string_view failure_prefix, F job) -> decltype(job()) {
  using R = decltype(job());
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  pool.post([promise, job = std::move(job), prefix = std::string(failure_prefix)]() mutable {
    try {
      promise->set_value(job());
    } catch (...) {
      promise->set_value(fail(prefix + catch_panic(std::current_exception())));
    }
  });
  try {
    return future.get();
  } catch (const std::future_error& e) {
    return fail(std::string(failure_prefix) + e.what());
  }
}

}  // namespace lumdra::runtime
