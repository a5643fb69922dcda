/*
 * Keeps one mutex-guarded set of answers and records: the setters store what a test wants
 * reported, the overridden calls read it or add to the records, and the getters return copies. The
 * answers are looked up at call time, so a test can change them between two calls. Until a setter
 * runs, the defaults in the class apply.
 */
#include "common/fake_mediator.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/panic.hpp"

namespace lumdra::testing {

void FakeMediator::set_app_dir(std::filesystem::path dir) {
  std::lock_guard lock(mutex_);
  app_dir_ = std::move(dir);
}

void FakeMediator::fail_app_dir(std::string cause) {
  std::lock_guard lock(mutex_);
  // app_data_dir() looks at the folder first, so the folder has to go or the cause would not be
  // reported; a later set_app_dir() wins again.
  app_dir_.reset();
  app_dir_error_ = std::move(cause);
}

void FakeMediator::set_executable(std::optional<std::filesystem::path> exe) {
  std::lock_guard lock(mutex_);
  exe_ = std::move(exe);
}

void FakeMediator::set_main_window(bool present) {
  std::lock_guard lock(mutex_);
  main_window_ = present;
}

void FakeMediator::fail_clipboard(std::optional<std::string> cause) {
  std::lock_guard lock(mutex_);
  clipboard_error_ = std::move(cause);
}

void FakeMediator::set_protected_storage(platform::ProtectedStorage* storage) {
  std::lock_guard lock(mutex_);
  storage_ = storage;
}

void FakeMediator::set_browser_candidates(std::vector<browser::BrowserCandidate> candidates) {
  std::lock_guard lock(mutex_);
  browser_candidates_ = std::move(candidates);
}

std::vector<browser::BrowserCandidate> FakeMediator::browser_candidates() {
  std::lock_guard lock(mutex_);
  return browser_candidates_;
}

Result<std::filesystem::path> FakeMediator::app_data_dir() {
  std::lock_guard lock(mutex_);
  if (!app_dir_) return fail(app_dir_error_);
  return *app_dir_;
}

std::optional<std::filesystem::path> FakeMediator::executable_path() {
  std::lock_guard lock(mutex_);
  return exe_;
}

Result<void> FakeMediator::open_inspector() {
  std::lock_guard lock(mutex_);
  if (!main_window_) return fail("no window main");
  ++inspector_opens_;
  return ok();
}

Result<void> FakeMediator::write_clipboard(const std::string& text) {
  std::lock_guard lock(mutex_);
  if (clipboard_error_) return fail(*clipboard_error_);
  clipboard_.push_back(text);
  return ok();
}

void FakeMediator::emit(const std::string& event, const Json& payload) {
  Event e{event, payload.dump()};
  std::function<void(const Event&)> hook;
  {
    std::lock_guard lock(mutex_);
    events_.push_back(e);
    // Copied under the lock and called after it: a hook that calls events() or on_event() would
    // otherwise lock the non-recursive mutex_ twice and hang.
    hook = hook_;
  }
  if (hook) hook(e);
}

void FakeMediator::on_event(std::function<void(const Event&)> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

// Works on the copy that events() returns, in recorded order; a wrong name fails the test without
// stopping the loop.
std::vector<Json> FakeMediator::progress_payloads() const {
  std::vector<Json> out;
  for (const auto& e : events()) {
    EXPECT_EQ(e.name, "download-progress");
    out.push_back(Json::parse(e.payload));
  }
  return out;
}

platform::ProtectedStorage& FakeMediator::protected_storage() {
  // The lock guards the pointer alone, not the use of the storage after the return.
  std::lock_guard lock(mutex_);
  if (storage_ == nullptr) panic("FakeMediator: no protected storage was set");
  return *storage_;
}

int FakeMediator::inspector_opens() const {
  std::lock_guard lock(mutex_);
  return inspector_opens_;
}

std::vector<std::string> FakeMediator::clipboard() const {
  std::lock_guard lock(mutex_);
  return clipboard_;
}

std::vector<FakeMediator::Event> FakeMediator::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

}  // namespace lumdra::testing
