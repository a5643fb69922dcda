/*
 * Supplies the mediator's services for a program without a window: folders, browsers and key
 * storage come from the platform, inspector and clipboard fail with a text, and events are
 * dropped. The stored environment lookup decides the data folder and the browser candidates.
 */
#include "shell/standard_mediator.hpp"

#include "platform/protected_storage.hpp"

namespace lumdra::shell {

StandardMediator::StandardMediator(platform::EnvLookup env) : env_(std::move(env)) {}
StandardMediator::~StandardMediator() = default;

Result<std::filesystem::path> StandardMediator::app_data_dir() { return platform::app_data_dir(env_); }

std::optional<std::filesystem::path> StandardMediator::executable_path() { return platform::executable_path(); }

Result<void> StandardMediator::open_inspector() { return fail("no window"); }

Result<void> StandardMediator::write_clipboard(const std::string&) { return fail("no clipboard is available"); }

// Reports nothing to the caller, so an event sent here is lost silently.
void StandardMediator::emit(const std::string&, const Json&) {}

platform::ProtectedStorage& StandardMediator::protected_storage() {
  // The lock keeps two first callers from each creating a storage. Later calls return the same
  // object, which belongs to the mediator.
  std::lock_guard lock(mutex_);
  if (!storage_) {
    // Without an application folder there is no key: every seal then fails.
    auto dir = app_data_dir();
    storage_ = std::make_unique<platform::ProtectedStorage>(dir ? *dir / platform::kKeyFolderName / platform::kKeyFileName
                                                                : std::filesystem::path());
  }
  return *storage_;
}

std::vector<browser::BrowserCandidate> StandardMediator::browser_candidates() {
  return browser::browser_candidates(env_);
}

}  // namespace lumdra::shell
