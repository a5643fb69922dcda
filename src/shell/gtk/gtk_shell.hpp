// The GTK 3 + WebKitGTK 4.1 back end of the shell: window "main" with its
// web view, the app's own origin lumdra://localhost served from the asset
// store, the command bridge, window events and the event loop.
#pragma once

#include <memory>
#include <vector>

#include "shell/shell.hpp"

namespace lumdra::shell::gtk {

class GtkAppBuilder : public AppBuilder {
 public:
  GtkAppBuilder(int argc, char** argv);
  ~GtkAppBuilder() override;

  AppBuilder& plugin(PluginPtr plugin) override;
  AppBuilder& setup(SetupHook hook) override;
  AppBuilder& invoke_handler(CommandHandler handler) override;

  // Runs on the calling (main) thread until the last window closes, the
  // page asks to exit or restart, or SIGINT/SIGTERM arrives.
  Result<void> run(shell::AppContext context) override;

 struct State;  // defined in the .cpp

 private:
  std::unique_ptr<State> state_;
};

}  // namespace lumdra::shell::gtk
