/*
 * Stands in for the application's mediator: emit stores each event as JSON text and then calls an
 * optional hook, while the other services answer with a failure, nothing or a panic. One mutex
 * guards the event list and the hook.
 */
#include "downloads/support/recording_mediator.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/panic.hpp"

namespace lumdra::testing {

Result<std::filesystem::path> RecordingMediator::app_data_dir() { return fail("no application folder"); }
std::optional<std::filesystem::path> RecordingMediator::executable_path() { return std::nullopt; }
Result<void> RecordingMediator::open_inspector() { return fail("no window"); }
Result<void> RecordingMediator::write_clipboard(const std::string&) { return fail("no clipboard"); }
platform::ProtectedStorage& RecordingMediator::protected_storage() { panic("no protected storage in download tests"); }

void RecordingMediator::emit(const std::string& event, const Json& payload) {
  Event e{event, payload.dump()};
  std::function<void(const Event&)> hook;
  {
    std::lock_guard lock(mutex_);
    events_.push_back(e);
    // The hook is copied under the lock and called after its release. Called under the lock, a
    // hook that reads events() would deadlock, because std::mutex is not recursive.
    hook = hook_;
  }
  if (hook) hook(e);
}

std::vector<RecordingMediator::Event> RecordingMediator::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<Json> RecordingMediator::progress_payloads() const {
  std::vector<Json> out;
  for (const auto& e : events()) {
    EXPECT_EQ(e.name, "download-progress");
    out.push_back(Json::parse(e.payload));
  }
  return out;
}

void RecordingMediator::on_event(std::function<void(const Event&)> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

}  // namespace lumdra::testing
