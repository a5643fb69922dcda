// The panic log: every panic, on any thread, leaves one line on standard
// error ("[lumdra-panic] " + record) and one record appended to panic.log in
// the folder of the running executable, before the previously installed
// hook reports it. The record is
//   "[%Y-%m-%d %H:%M:%S] panic at <file>:<line>:<col>: <message>\n"
// in local time, with "<unknown location>" and "<non-string panic payload>"
// standing in for a missing location or message.
//
// Failures to find the folder or to write the file are ignored silently;
// the standard-error line and the previous hook's report still follow. The
// hook takes no lock: each call appends its record with a single write, so
// panics on several threads at once leave whole records.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/panic.hpp"

namespace lumdra::app {

struct PanicLogOptions {
  // The folder of panic.log, or nothing when it cannot be found. Unset: the
  // running executable's folder, looked up at each panic.
  std::function<std::optional<std::filesystem::path>()> log_folder;
  // The current time. Unset: the system clock.
  std::function<std::chrono::system_clock::time_point()> now;
};

// The record for `info` stamped with `when` in local time, ending in "\n".
std::string panic_record(const PanicInfo& info, std::chrono::system_clock::time_point when);

// Writes the standard-error line and appends the record to panic.log, then
// calls `previous` (when set) with the same information.
void panic_log_hook(const PanicInfo& info, const PanicHook& previous, const PanicLogOptions& options = {});

// panic_log_hook as an installable hook that owns `previous` for its life.
PanicHook make_panic_log_hook(PanicHook previous, PanicLogOptions options = {});

// The folder of the running executable; nothing when it cannot be found.
std::optional<std::filesystem::path> executable_folder();

// Makes the failures that never reach a panic boundary end the process
// with status 101 after a record:
// - std::terminate (an uncaught exception on any thread, a throwing
//   noexcept function): an exception other than an already reported Panic
//   is reported through the installed panic hook;
// - the fatal signals SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT: a
//   record with the signal's name as message goes to standard error and
//   panic.log. The handler uses only async-signal-safe calls, so the log's
//   path and the local time's offset from UTC are taken here, at install.
// Call once, early, on the main thread (the alternate signal stack that
// lets a stack overflow still be recorded belongs to the calling thread).
void install_fatal_handlers(const PanicLogOptions& options = {});

}  // namespace lumdra::app
