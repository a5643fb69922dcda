// Writes a whole buffer to a file descriptor.
#pragma once

#include <string_view>

#include "base/result.hpp"

namespace lumdra {

// Writes every byte of `data` to `fd`, retrying after interrupted and short
// writes. Fails with the system's error text (a write that makes no
// progress counts as an I/O error); what was written before stays.
Result<void> write_all(int fd, std::string_view data);

}  // namespace lumdra
