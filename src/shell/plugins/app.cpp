/*
 * Answers the page's questions about the running application from the host's context. init keeps
 * the host pointer; handle compares the command name and then writes JSON, rejects the call, or
 * returns false to leave the answer to its caller.
 */
#include "shell/plugins/app.hpp"

#include <nlohmann/json.hpp>

#include "shell/plugins/plugin_args.hpp"

namespace lumdra::shell::plugins {

namespace {

class AppPlugin : public Plugin {
 public:
  std::string_view name() const override { return "app"; }

  Result<void> init(PluginHost& host, std::string_view) override {
    host_ = &host;
    return ok();
  }

  bool handle(std::string_view command, ipc::Invocation& call) override {
    // Tested before the host, so these two get their rejection even when init has not run.
    if (command == "register_listener" || command == "remove_listener") {
      call.responder.reject_text(not_available_text(call.command));
      return true;
    }
    // Without init there is no context to read.
    if (!host_) return false;
    const shell::AppContext& ctx = host_->context();
    if (command == "version" || command == "shell_version") answer_json(call.responder, ctx.package.version.to_string());
    else if (command == "name") answer_json(call.responder, ctx.package.name);
    else if (command == "identifier") answer_json(call.responder, ctx.config.identity.identifier);
    else if (command == "bundle_type") answer_json(call.responder, "deb");
    else return false;
    return true;
  }

 private:
  PluginHost* host_ = nullptr;
};

}  // namespace

PluginPtr app_plugin() { return std::make_unique<AppPlugin>(); }

}  // namespace lumdra::shell::plugins
