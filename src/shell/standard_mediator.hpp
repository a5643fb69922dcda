// The parts of the application handle that do not depend on a window: the
// per-user application folder, the executable, protected storage. Shell back
// ends and the command host derive from it and add the window, the
// clipboard and the event emitter.
#pragma once

#include <memory>
#include <mutex>

#include "browser/browser_locations.hpp"
#include "ipc/mediator.hpp"
#include "platform/app_folder.hpp"

namespace lumdra::shell {

class StandardMediator : public ipc::Mediator {
 public:
  explicit StandardMediator(platform::EnvLookup env = platform::process_env());
  ~StandardMediator() override;

  Result<std::filesystem::path> app_data_dir() override;
  std::optional<std::filesystem::path> executable_path() override;
  // Without a window: "找不到主窗口" is the caller's text; this reports the cause.
  Result<void> open_inspector() override;
  Result<void> write_clipboard(const std::string& text) override;
  void emit(const std::string& event, const Json& payload) override;
  // Keyed by "<app folder>/.keys/seal.key".
  platform::ProtectedStorage& protected_storage() override;
  // The system's list for the environment given at construction.
  std::vector<browser::BrowserCandidate> browser_candidates() override;

 private:
  platform::EnvLookup env_;
  std::mutex mutex_;
  std::unique_ptr<platform::ProtectedStorage> storage_;
};

}  // namespace lumdra::shell
