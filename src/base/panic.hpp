// The unrecoverable-failure path. `panic()` reports through the process-wide
// panic hook, then unwinds as a `Panic` exception. Thread and task boundaries
// catch it (see `catch_panic`); the start-up code turns one that reaches the
// main thread into exit status 101.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <source_location>
#include <string>

namespace lumdra {

struct PanicInfo {
  // The message; empty when the payload is not a text.
  std::optional<std::string> message;
  // Where the panic was raised; empty when unknown.
  std::optional<std::source_location> location;
};

// Thrown by panic() after the hook has run. Carries the same information.
class Panic : public std::exception {
 public:
  explicit Panic(PanicInfo info);
  const char* what() const noexcept override;
  const PanicInfo& info() const { return info_; }

 private:
  PanicInfo info_;
  std::string what_;
};

using PanicHook = std::function<void(const PanicInfo&)>;

// Runs the hook, then throws Panic.
[[noreturn]] void panic(std::string message,
                        std::source_location location = std::source_location::current());

// Replaces the process-wide hook; the default hook prints the runtime's report.
void set_panic_hook(PanicHook hook);
// Returns the installed hook and puts the default one back.
PanicHook take_panic_hook();
// Calls the installed hook (at most one hook call runs the swap at a time).
void report_panic(const PanicInfo& info);

// The runtime's own report: "thread '<name>' panicked at <loc>:\n<message>".
void default_panic_report(const PanicInfo& info);

// The name by which the default report names the calling thread; also the
// kernel name (first 15 bytes) of any thread but the main one, whose kernel
// name is the process name.
void set_current_thread_name(std::string name);
std::string current_thread_name();

// For boundary handlers: turns the exception in flight into a panic message.
// A Panic has been reported already; any other exception is reported here
// (its what() as message, or a non-text payload). Returns the message text,
// "<non-string panic payload>" when there is none.
std::string catch_panic(std::exception_ptr error);

inline constexpr const char* kNonStringPayload = "<non-string panic payload>";

}  // namespace lumdra
