// The event sink of download tests, also usable as the Mediator of a
// command's env: records the events sent, in order; every other service is
// absent.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ipc/mediator.hpp"
#include "base/json.hpp"
#include "runtime/event_sink.hpp"

namespace lumdra::testing {

class RecordingMediator : public ipc::Mediator {
 public:
  struct Event {
    std::string name;
    std::string payload;  // the JSON text as sent
  };

  Result<std::filesystem::path> app_data_dir() override;
  std::optional<std::filesystem::path> executable_path() override;
  Result<void> open_inspector() override;
  Result<void> write_clipboard(const std::string& text) override;
  void emit(const std::string& event, const Json& payload) override;
  platform::ProtectedStorage& protected_storage() override;

  std::vector<Event> events() const;
  // The payloads of the recorded events, parsed; every event must be "download-progress".
  std::vector<Json> progress_payloads() const;
  // Called (outside the lock) after each recorded event.
  void on_event(std::function<void(const Event&)> hook);

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
  std::function<void(const Event&)> hook_;
};

}  // namespace lumdra::testing
