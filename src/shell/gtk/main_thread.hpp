// Work handed to the GTK main thread from any thread.
#pragma once

#include <functional>

namespace lumdra::shell::gtk {

// Runs `fn` on the GTK main thread: at once when called there, else queued.
// A panic or exception inside it is reported and goes no further.
void invoke_on_main(std::function<void()> fn);

}  // namespace lumdra::shell::gtk
