#include "app/run_app.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <optional>
#include <thread>

#include "app/panic_log.hpp"
#include "app/program_plugins.hpp"
#include "app/setup_hook.hpp"
#include "base/log_line.hpp"
#include "base/os_error.hpp"
#include "base/panic.hpp"
#include "platform/app_folder.hpp"
#include "platform/private_files.hpp"
#include "platform/startup_sweep.hpp"
#include "runtime/memory_return.hpp"
#include "runtime/runtime.hpp"
#include "shell/plugins/update_install.hpp"

namespace lumdra::app {

namespace {

constexpr int kFatalExitStatus = 101;

struct CreationJob {
  const ContextFactory* make_context;
  std::optional<shell::AppContext> context;
  bool panicked = false;
};

void* creation_thread_main(void* arg) {
  auto* job = static_cast<CreationJob*>(arg);
  set_current_thread_name(kContextThreadName);
  try {
    job->context = (*job->make_context)();
  } catch (...) {
    catch_panic(std::current_exception());
    job->panicked = true;
  }
  return nullptr;
}

// Clears what an interrupted earlier run left in the application folder, on
// a thread of its own: the window never waits for it, and what this run
// writes meanwhile is too young to be touched.
std::jthread start_startup_sweep() {
  return std::jthread([] {
    set_current_thread_name(kSweepThreadName);
    if (auto dir = platform::app_data_dir(platform::process_env())) {
      platform::sweep_interrupted_writes(*dir, platform::kSweepMinAge, platform::executable_path());
    }
  });
}

}  // namespace

shell::AppContext create_context_on_thread(const ContextFactory& make_context, std::size_t stack_bytes) {
  CreationJob job{&make_context, std::nullopt, false};

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, creation_thread_main, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) panic("unable to create thread with 8MiB stack: " + os_error_text(rc));

  pthread_join(thread, nullptr);
  if (job.panicked || !job.context) {
    log_line("lumdra", "the generated application context panicked during creation", LogStream::error);
    std::fflush(nullptr);
    _exit(kFatalExitStatus);
  }
  return *std::move(job.context);
}

void run_app(shell::AppBuilder& builder, const ContextFactory& make_context, shell::CommandHandler handler) {
  PanicHook previous = take_panic_hook();
  set_panic_hook(make_panic_log_hook(std::move(previous)));
  // Rules, tasks and share links live there: readable by this user only.
  if (auto dir = platform::app_data_dir(platform::process_env())) {
    if (auto made = platform::make_app_folder_private(*dir); !made) {
      log_line("[App Folder] 无法设置应用目录权限: " + made.error());
    }
  }
  // Joined when run_app returns; long done by then.
  const std::jthread sweep = start_startup_sweep();
  // Keeps the core near its idle size after a burst of calls.
  const runtime::MemoryReturner returner;

  for (auto& plugin : program_plugins()) builder.plugin(std::move(plugin));
  builder.setup(setup_main_window);
  builder.invoke_handler(std::move(handler));

  shell::AppContext context = create_context_on_thread(make_context);

  if (auto ran = builder.run(std::move(context)); !ran.ok()) {
    panic("error while running the application: " + ran.error());
  }
}

int program_entry(int, char**, const std::function<void()>& run) {
  // Started by an update as the check that this program starts at all.
  if (shell::update::start_probe_requested()) return 0;
  runtime::bound_allocator_arenas();
  set_current_thread_name("main");
  install_fatal_handlers();
  int status = 0;
  try {
    run();
  } catch (...) {
    catch_panic(std::current_exception());
    status = kFatalExitStatus;
  }
  // The shell has quit: no worker may run on while the shell's plugins
  // (owned by the caller's builder) and the static objects go away.
  if (!runtime::stop_shared_workers(kQuitWorkerLimit)) {
    log_line("lumdra", "a worker was still busy at quit; ending without clean-up", LogStream::error);
    std::fflush(nullptr);
    _exit(status);
  }
  return status;
}

}  // namespace lumdra::app
