#include "shell/plugins/clipboard_manager.hpp"

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "ipc/mediator.hpp"
#include "base/json.hpp"

namespace lumdra::shell::plugins {

namespace {

class ClipboardPlugin : public Plugin {
 public:
  std::string_view name() const override { return "clipboard-manager"; }

  Result<void> init(PluginHost& host, std::string_view) override {
    host_ = &host;
    return ok();
  }

  bool handle(std::string_view command, ipc::Invocation& call) override {
    if (command != "write_text") return false;
    const Json args = Json::parse(call.args_json, nullptr, false);
    if (!args.is_object() || !args.contains("text") || !args["text"].is_string()) {
      call.responder.reject_text("invalid args `text` for command `write_text`: expected a string");
      return true;
    }
    auto written = host_->mediator().write_clipboard(args["text"].get<std::string>());
    if (!written) {
      call.responder.reject_text(written.error());
    } else {
      call.responder.resolve("null");
    }
    return true;
  }

 private:
  PluginHost* host_ = nullptr;
};

}  // namespace

PluginPtr clipboard_manager_plugin() { return std::make_unique<ClipboardPlugin>(); }

}  // namespace lumdra::shell::plugins
