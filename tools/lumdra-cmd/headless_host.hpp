// The plugin host of lumdra-cmd: the shell's plugins without a window, so a
// page served over HTTP reaches them through the same grant check. Window
// calls find no window; exit and restart are only reported. Dialogs exist
// only when a picked folder is given: a folder dialog answers with it, any
// other pick and every question as cancelled, a message as read.
#pragma once

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "app/program_context.hpp"
#include "app/program_plugins.hpp"
#include "ipc/mediator.hpp"
#include "platform/app_folder.hpp"
#include "shell/plugins/core.hpp"
#include "shell/plugins/window.hpp"
#include "shell/shell.hpp"

namespace lumdra::cmd {

class PresetDialogs : public shell::Dialogs {
 public:
  explicit PresetDialogs(std::string folder) : folder_(std::move(folder)) {}
  const std::string& folder() const { return folder_; }
  void message(Message, std::function<void()> done) override { done(); }
  void ask(Question, std::function<void(bool yes)> done) override { done(false); }
  void pick(Pick request, std::function<void(std::vector<std::string> paths)> done) override {
    if (request.mode == Pick::Mode::open_directory) return done({folder_});
    done({});
  }

 private:
  std::string folder_;
};

class HeadlessHost : public shell::PluginHost {
 public:
  explicit HeadlessHost(ipc::Mediator& mediator, std::string picked_folder = {})
      : mediator_(mediator), context_(app::generate_app_context()), dialogs_(std::move(picked_folder)) {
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
  shell::Dialogs* dialogs() override { return dialogs_.folder().empty() ? nullptr : &dialogs_; }
  ipc::Mediator& mediator() override { return mediator_; }
  const shell::AppContext& context() const override { return context_; }
  void run_on_main(std::function<void()> fn) override { fn(); }
  void exit(int code) override { std::fprintf(stderr, "[lumdra-cmd] the page asked to exit with %d\n", code); }
  void restart() override { std::fprintf(stderr, "[lumdra-cmd] the page asked to restart\n"); }

 private:
  ipc::Mediator& mediator_;
  shell::AppContext context_;
  PresetDialogs dialogs_;
  std::vector<shell::PluginPtr> plugins_;
};

}  // namespace lumdra::cmd
