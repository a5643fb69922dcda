// The process entry. Runs on the recording shell, which has no window, until
// the GTK builder replaces it here.
#include "app/run_app.hpp"
#include "shell/recording_builder.hpp"

int main(int argc, char** argv) {
  lumdra::shell::RecordingBuilder builder;
  return lumdra::app::program_entry(argc, argv, [&] { lumdra::app::run_app(builder); });
}
