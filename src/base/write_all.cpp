/*
 * Loops over write(), dropping from the view what each call accepted, so the next call resumes at
 * the first unwritten byte.
 */
#include "base/write_all.hpp"

#include <unistd.h>

#include <cerrno>

#include "base/os_error.hpp"

namespace lumdra {

Result<void> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error_text(errno));
    if (n == 0) return fail(os_error_text(EIO));
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok();
}

}  // namespace lumdra
