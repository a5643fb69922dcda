// The start-up run in a process of its own, for the tests of exit statuses
// and of panic.log beside the executable.
//
//   lumdra_panic_child MODE [--as-nobody]
//
// Every mode runs program_entry with run_app on the recording shell (with a
// command handler that handles nothing), then, when run_app has returned,
// does what MODE says. On leaving the closure normally it prints the
// shell's events to stdout, one a line. --as-nobody drops root to uid and
// gid 65534 first.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "app/program_context.hpp"
#include "app/panic_log.hpp"
#include "app/run_app.hpp"
#include "base/panic.hpp"
#include "runtime/task_pool.hpp"
#include "common/recording_builder.hpp"

namespace {

using namespace lumdra;

bool handles_nothing(ipc::Invocation&) { return false; }

// 2025-03-01 01:00:00 UTC.
std::chrono::system_clock::time_point march_first_one_am_utc() {
  return std::chrono::system_clock::from_time_t(1740790800);
}

void after_start(const std::string& mode) {
  if (mode == "quit") return;
  if (mode == "main-panic") panic("main thread gave up");
  if (mode == "main-exception") throw std::runtime_error("escaped exception");
  if (mode == "thread-exception") {
    std::thread worker([] { throw std::runtime_error("thread exception"); });
    worker.join();
    return;
  }
  if (mode == "worker-panic") {
    runtime::TaskPool pool({"helper-worker", 1});
    std::promise<void> second_ran;
    pool.post([] { panic("job failed on purpose"); });
    pool.post([&] { second_ran.set_value(); });
    second_ran.get_future().wait();
    std::puts("second job ran");
    return;
  }
  if (mode == "segv") {
    raise(SIGSEGV);
    return;
  }
  if (mode == "stamp") {
    set_panic_hook(app::make_panic_log_hook(default_panic_report, {.now = march_first_one_am_utc}));
    panic("stamped");
  }
  std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
  std::exit(2);
}

void drop_to_nobody() {
  if (geteuid() != 0) return;
  if (setgid(65534) != 0 || setuid(65534) != 0) {
    std::perror("setuid");
    std::exit(3);
  }
  // Changing credentials makes /proc/self unreadable; the executable's path
  // must stay findable for the test to mean anything.
  prctl(PR_SET_DUMPABLE, 1);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "quit";
  if (argc > 2 && std::string(argv[2]) == "--as-nobody") drop_to_nobody();

  shell::RecordingBuilder builder;
  app::ContextFactory factory = app::generate_app_context;
  if (mode == "context-panic") factory = []() -> shell::AppContext { panic("context creation failed on purpose"); };
  if (mode == "run-fails") builder.fail_run_with("no display");

  return app::program_entry(argc, argv, [&] {
    app::run_app(builder, factory, handles_nothing);
    after_start(mode);
    for (const auto& event : builder.events()) std::puts(event.c_str());
  });
}
