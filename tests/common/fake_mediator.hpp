// The Mediator double the suites share: an injectable application folder
// and executable path, a window "main" that can be absent, and a recorded
// clipboard and event stream (with a hook per event, for the download
// suites). Safe from any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "browser/browser_locations.hpp"
#include "ipc/mediator.hpp"

namespace lumdra::testing {

class FakeMediator : public ipc::Mediator {
 public:
  // An event as sent: the name and the payload's JSON text.
  struct Event {
    std::string name;
    std::string payload;
  };

  // The application folder to report, or the resolver's failure cause.
  void set_app_dir(std::filesystem::path dir);
  void fail_app_dir(std::string cause);
  // The executable to report; nothing when it "cannot be found".
  void set_executable(std::optional<std::filesystem::path> exe);
  // Whether window "main" exists (it does by default).
  void set_main_window(bool present);
  // Makes clipboard writes fail with `cause`; nothing makes them succeed again.
  void fail_clipboard(std::optional<std::string> cause);
  // The storage protected_storage() hands out; the test owns it. Without
  // one, protected_storage() panics.
  void set_protected_storage(platform::ProtectedStorage* storage);
  // The browser install candidates to report; none until set, so no test
  // meets the machine's own browsers.
  void set_browser_candidates(std::vector<browser::BrowserCandidate> candidates);

  Result<std::filesystem::path> app_data_dir() override;
  std::optional<std::filesystem::path> executable_path() override;
  Result<void> open_inspector() override;
  Result<void> write_clipboard(const std::string& text) override;
  void emit(const std::string& event, const Json& payload) override;
  platform::ProtectedStorage& protected_storage() override;
  std::vector<browser::BrowserCandidate> browser_candidates() override;

  // What the commands did.
  int inspector_opens() const;
  std::vector<std::string> clipboard() const;
  std::vector<Event> events() const;
  // The payloads of the recorded events, parsed; every event must be
  // "download-progress" (a test failure otherwise).
  std::vector<Json> progress_payloads() const;
  // Called (outside the lock) after each recorded event.
  void on_event(std::function<void(const Event&)> hook);

 private:
  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> app_dir_ = std::filesystem::path("/nonexistent/com.lumdra.app");
  std::string app_dir_error_;
  std::optional<std::filesystem::path> exe_;
  bool main_window_ = true;
  std::optional<std::string> clipboard_error_;
  platform::ProtectedStorage* storage_ = nullptr;
  std::vector<browser::BrowserCandidate> browser_candidates_;
  int inspector_opens_ = 0;
  std::vector<std::string> clipboard_;
  std::vector<Event> events_;
  std::function<void(const Event&)> hook_;
};

}  // namespace lumdra::testing
