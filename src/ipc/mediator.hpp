// What command bodies need from outside: the application folder, the
// running executable, window "main", the clipboard, the event emitter,
// protected storage and the browser install candidates. The shell supplies the real one; tests and lumdra-cmd
// supply their own.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "runtime/event_sink.hpp"

// The services below are declared by the layers that use them; a Mediator
// implementation includes their headers.
namespace lumdra::platform {
class ProtectedStorage;
}
namespace lumdra::browser {
struct BrowserCandidate;
}

namespace lumdra::ipc {

class Mediator : public runtime::EventSink {
 public:
  virtual ~Mediator() = default;

  // The per-user application folder (it need not exist yet). The error is
  // the resolver's cause.
  virtual Result<std::filesystem::path> app_data_dir() = 0;

  // The running executable's full path, when it can be found.
  virtual std::optional<std::filesystem::path> executable_path() = 0;

  // Opens the web inspector of window "main". Fails when there is no such window.
  virtual Result<void> open_inspector() = 0;

  // Puts text on the system clipboard; the error is the cause.
  virtual Result<void> write_clipboard(const std::string& text) = 0;

  // emit(): sends a window event to the page, from any thread (EventSink).

  // Sealing of secrets for the current user.
  virtual platform::ProtectedStorage& protected_storage() = 0;

  // The browser installs that browser discovery looks at, in order (the
  // shell's: the system's list for its environment).
  virtual std::vector<browser::BrowserCandidate> browser_candidates() = 0;
};

}  // namespace lumdra::ipc
