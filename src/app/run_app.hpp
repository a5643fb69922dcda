// The process start-up: the entry and run_app, which installs the panic
// log, assembles the shell (plugins, setup hook, command handler), builds
// the application context on a thread with a large stack and runs the
// shell on the main thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

#include "app/program_context.hpp"
#include "app/dispatcher.hpp"
#include "shell/shell.hpp"

namespace lumdra::app {

using ContextFactory = std::function<shell::AppContext()>;

// The stack of the thread that builds the context: 8 MiB.
inline constexpr std::size_t kContextStackBytes = 8'388'608;

// The name of that thread.
inline constexpr const char* kContextThreadName = "app-context-creator";

// How long a quit waits for the workers' running jobs (their HTTP transfers
// end at once; a hash or a walk may take a moment).
inline constexpr std::chrono::milliseconds kQuitWorkerLimit{5000};

// The name of the thread that sweeps the application folder at start-up.
inline constexpr const char* kSweepThreadName = "startup-sweep";

// Runs `make_context` on a new thread with a stack of `stack_bytes`, named
// kContextThreadName, waits for it and returns the context.
// - The thread cannot be created: panic "unable to create thread with 8MiB
//   stack: <system error>".
// - `make_context` panics (reported on that thread): writes one line to
//   standard error that the generated application context panicked during
//   creation and ends the process at once with status 101.
shell::AppContext create_context_on_thread(const ContextFactory& make_context,
                                    std::size_t stack_bytes = kContextStackBytes);

// In this order: takes the installed panic hook and installs
// panic_log_hook over it; makes the application folder private
// (platform::make_app_folder_private); starts platform::sweep_interrupted_writes on the
// application folder ($XDG_DATA_HOME or $HOME, see app_data_dir) on a thread
// of its own, joined before run_app returns; registers with `builder` program_plugins() (opener, fs,
// dialog, clipboard-manager, updater, process), then setup_main_window as
// the setup hook, then `handler` as the command handler; builds the context
// with create_context_on_thread; runs the shell with it. Returns when the
// shell's run returns; a failed run is a panic "error while running the
// application: <error>". The panic log stays installed afterwards.
void run_app(shell::AppBuilder& builder, const ContextFactory& make_context = generate_app_context,
             shell::CommandHandler handler = start_command);

// The process entry. Started as an update's start check
// (shell::update::start_probe_requested), it returns 0 at once. Otherwise it
// names the main thread "main", installs the fatal
// handlers (see install_fatal_handlers), runs `run` and returns the exit
// status: 0 when it returns, 101 when a panic or exception reaches it (an
// exception that is not a Panic is reported through the panic hook first).
// Before returning it stops and joins the shared workers
// (runtime::stop_shared_workers), so none runs on while the caller's shell
// and the static objects go away; when a job still runs after
// kQuitWorkerLimit, it writes one line to standard error and ends the
// process at once with that status, destroying nothing.
int program_entry(int argc, char** argv, const std::function<void()>& run);

}  // namespace lumdra::app
