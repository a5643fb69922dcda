/*
 * Carries a failure from where it is raised to the boundary that absorbs it. A panic is reported
 * through one process-wide, mutex-guarded hook and only then thrown, so whoever catches a Panic
 * need not report it again. Exceptions of other types meet the hook later, in catch_panic.
 */
#include "base/panic.hpp"

#include <pthread.h>
#include <unistd.h>

#include <mutex>

#include "base/log_line.hpp"

namespace lumdra {

namespace {

std::mutex& hook_mutex() {
  static std::mutex m;
  return m;
}

// Touch the slot only with hook_mutex held. It never stays empty: both setters fall back to the
// default report, so report_panic calls it unchecked.
PanicHook& hook_slot() {
  static PanicHook hook = default_panic_report;
  return hook;
}

thread_local std::string t_thread_name;

std::string location_text(const std::optional<std::source_location>& loc) {
  if (!loc) return "<unknown location>";
  return std::string(loc->file_name()) + ":" + std::to_string(loc->line()) + ":" +
         std::to_string(loc->column());
}

}  // namespace

// Reads info_, not the moved-from parameter; this relies on info_ being declared before what_.
Panic::Panic(PanicInfo info) : info_(std::move(info)), what_(info_.message.value_or(kNonStringPayload)) {}

const char* Panic::what() const noexcept { return what_.c_str(); }

void panic(std::string message, std::source_location location) {
  PanicInfo info{std::move(message), location};
  report_panic(info);
  throw Panic(std::move(info));
}

void set_panic_hook(PanicHook hook) {
  std::lock_guard lock(hook_mutex());
  hook_slot() = hook ? std::move(hook) : PanicHook(default_panic_report);
}

PanicHook take_panic_hook() {
  std::lock_guard lock(hook_mutex());
  PanicHook previous = std::move(hook_slot());
  hook_slot() = default_panic_report;
  return previous;
}

void report_panic(const PanicInfo& info) {
  // Works on a copy, so a swap on another thread cannot destroy the function mid-call, and a hook
  // may itself replace the hook without deadlocking.
  PanicHook hook;
  {
    std::lock_guard lock(hook_mutex());
    hook = hook_slot();
  }
  // The hook runs unlocked: panics on several threads may report at once.
  hook(info);
}

void default_panic_report(const PanicInfo& info) {
  const std::string text = "thread '" + current_thread_name() + "' panicked at " +
                           location_text(info.location) + ":\n" +
                           info.message.value_or("Box<dyn Any>") + "\n";
  log_line(text, LogStream::error);
}

void set_current_thread_name(std::string name) {
  // Linux limits kernel thread names to 15 bytes; the full name stays ours.
  // The main thread's kernel name is the process name that ps and top show,
  // so it keeps it.
  if (::gettid() != ::getpid()) pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
  t_thread_name = std::move(name);
}

std::string current_thread_name() {
  if (!t_thread_name.empty()) return t_thread_name;
  char buf[32] = {};
  if (pthread_getname_np(pthread_self(), buf, sizeof buf) == 0 && buf[0] != '\0') return buf;
  return "<unnamed>";
}

std::string catch_panic(std::exception_ptr error) {
  try {
    // Rethrowing lets the handlers sort the exception by type. Panic must come before its base
    // std::exception, or it would be reported twice.
    std::rethrow_exception(error);
  } catch (const Panic& p) {
    return p.what();
  } catch (const std::exception& e) {
    report_panic(PanicInfo{std::string(e.what()), std::nullopt});
    return e.what();
  } catch (...) {
    report_panic(PanicInfo{std::nullopt, std::nullopt});
    return kNonStringPayload;
  }
}

}  // namespace lumdra
