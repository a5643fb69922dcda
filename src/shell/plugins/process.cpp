/*
 * Serves two page commands, one ending the process and one restarting it. Each posts its work to
 * the main thread through the host pointer stored at init, so init has to run first. Exit replies
 * before posting, while restart parks its responder in a locked list that outlives the call.
 */
#include "shell/plugins/process.hpp"

#include <cstdint>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/plugins/plugin_args.hpp"

namespace lumdra::shell::plugins {

namespace {

class ProcessPlugin : public Plugin {
 public:
  ~ProcessPlugin() override {
    // A restart is never answered, not even while the shell tears down:
    // rejecting it now could reach a page that is already gone.
    std::lock_guard lock(mutex_);
    // Moving the list into a vector that is not freed keeps the responders' destructors from
    // running.
    if (!unanswered_.empty()) new std::vector<ipc::Responder>(std::move(unanswered_));  // NOLINT(leak)
  }

  std::string_view name() const override { return "process"; }

  Result<void> init(PluginHost& host, std::string_view) override {
    host_ = &host;
    return ok();
  }

  bool handle(std::string_view command, ipc::Invocation& call) override {
    // Before init there is no host to post to, so the command counts as unhandled.
    if (!host_) return false;
    if (command == "exit") {
      const Json args = call_args(call);
      auto code = arg<std::optional<std::int32_t>>(call, args, "code");
      if (!code) {
        call.responder.reject_text(code.error());
        return true;
      }
      // Answered before the exit is posted, since afterwards the page may be gone.
      call.responder.resolve("null");
      host_->run_on_main([host = host_, status = code->value_or(0)] { host->exit(status); });
      return true;
    }
    if (command == "restart") {
      {
        std::lock_guard lock(mutex_);
        unanswered_.push_back(std::move(call.responder));
      }
      host_->run_on_main([host = host_] { host->restart(); });
      return true;
    }
    return false;
  }

 private:
  PluginHost* host_ = nullptr;
  std::mutex mutex_;
  std::vector<ipc::Responder> unanswered_;
};

}  // namespace

PluginPtr process_plugin() { return std::make_unique<ProcessPlugin>(); }

}  // namespace lumdra::shell::plugins
