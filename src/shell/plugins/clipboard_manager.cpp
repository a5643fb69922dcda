/*
 * Puts text from the page on the clipboard through the host's mediator. init must run before
 * handle, which reaches the mediator through the stored host. A write_text call gets one answer:
 * null, or the text of the step that failed.
 */
#include "shell/plugins/clipboard_manager.hpp"

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "ipc/mediator.hpp"
#include "shell/plugins/plugin_args.hpp"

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
    // When arg yields no string, its error is the answer and the clipboard is left as it was.
    auto text = arg<std::string>(call, call_args(call), "text");
    if (!text) {
      call.responder.reject_text(text.error());
      return true;
    }
    auto written = host_->mediator().write_clipboard(*text);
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
