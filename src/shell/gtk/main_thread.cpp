/*
 * Boxes a callable on the heap and hands it to GLib's default main context, which runs it once and
 * then frees the box.
 */
#include "shell/gtk/main_thread.hpp"

#include <glib.h>

#include <exception>

#include "base/panic.hpp"

namespace lumdra::shell::gtk {

void invoke_on_main(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        try {
          (*static_cast<std::function<void()>*>(data))();
        } catch (...) {
          // An exception must not unwind through GLib's C frames.
          catch_panic(std::current_exception());
        }
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace lumdra::shell::gtk
