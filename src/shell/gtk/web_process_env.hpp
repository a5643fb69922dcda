// What the web view's processes (WebKit's web and network processes, started
// from this one) inherit from our environment to stay near their idle size:
// - glibc's mmap threshold stays fixed at 128 KiB, so the large transient
//   buffers of layout and painting are mapped on their own and go back to
//   the system when freed, instead of growing the threshold and staying in
//   the heap;
// - JavaScriptCore's two compiling tiers wait for code that runs longer than
//   their defaults (baseline 4x, optimizing 100x), so the one-shot code of
//   start-up (module bodies, the first render) stays in the interpreter, and
//   the framework's small helpers the first screen calls a few thousand
//   times are not optimized: no compiled copy or compiler memory of them is
//   held from then on, and the optimizing compiler's code is not paged in.
//   Hot loops still get both within a fraction of a second.
// A value the user set already wins.
#pragma once

#include <string>
#include <vector>

#include "platform/app_folder.hpp"

namespace lumdra::shell::gtk {

struct EnvSetting {
  std::string name;
  std::string value;

  bool operator==(const EnvSetting&) const = default;
};

// The variables to set, with their whole new values, in an environment read
// through `env`; empty when the user has set each one already.
std::vector<EnvSetting> web_process_env(const platform::EnvLookup& env);

// Sets them in this process's environment. Call before any other thread
// starts and before the first web view exists.
void prepare_web_process_env();

}  // namespace lumdra::shell::gtk
