// The process entry: the start-up sequence on the GTK shell.
#include "app/run_app.hpp"
#include "shell/gtk/gtk_shell.hpp"

int main(int argc, char** argv) {
  lumdra::shell::gtk::GtkAppBuilder builder(argc, argv);
  return lumdra::app::program_entry(argc, argv, [&] { lumdra::app::run_app(builder); });
}
