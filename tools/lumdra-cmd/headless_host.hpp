// The plugin host of lumdra-cmd: the shell's plugins without a window, so a
// page served over HTTP reaches them through the same grant check. Window
// calls find no window; exit and restart are only reported.
#pragma once

#include <cstdio>
#include <vector>

#include "app/program_context.hpp"
#include "app/program_plugins.hpp"
#include "ipc/mediator.hpp"
#include "platform/app_folder.hpp"
#include "shell/plugins/core.hpp"
#include "shell/plugins/window.hpp"
#include "shell/shell.hpp"

namespace lumdra::cmd {

class HeadlessHost : public shell::PluginHost {
 public:
  explicit HeadlessHost(ipc::Mediator& mediator) : mediator_(mediator), context_(app::generate_app_context()) {
    plugins_ = app::program_plugins();
    plugins_.push_back(shell::plugins::window_plugin());
    for (auto& p : shell::plugins::core_plugins(platform::process_env())) plugins_.push_back(std::move(p));
    for (auto& p : plugins_) {
      auto it = context_.config.plugins.find(p->name());
      (void)p->init(*this, it == context_.config.plugins.end() ? "{}" : it->second);
    }
  }

  const std::vector<shell::PluginPtr>& plugins() const { return plugins_; }

  shell::Window* get_window(std::string_view) override { return nullptr; }
  ipc::Mediator& mediator() override { return mediator_; }
  const shell::AppContext& context() const override { return context_; }
  void run_on_main(std::function<void()> fn) override { fn(); }
  void exit(int code) override { std::fprintf(stderr, "[lumdra-cmd] the page asked to exit with %d\n", code); }
  void restart() override { std::fprintf(stderr, "[lumdra-cmd] the page asked to restart\n"); }

 private:
  ipc::Mediator& mediator_;
  shell::AppContext context_;
  std::vector<shell::PluginPtr> plugins_;
};

}  // namespace lumdra::cmd
