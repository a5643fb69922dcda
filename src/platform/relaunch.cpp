/*
 * Flushes the stdio output streams before execv, which discards this process's memory and any
 * output still buffered in it.
 */
#include "platform/relaunch.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/os_error.hpp"

namespace lumdra::platform {

Result<void> relaunch(const std::filesystem::path& executable, char** argv) {
  std::fflush(nullptr);
  ::execv(executable.c_str(), argv);
  return fail("restart failed: " + os_error_text(errno));
}

}  // namespace lumdra::platform
