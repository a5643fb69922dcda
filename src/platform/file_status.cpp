/*
 * Asks stat alone, so any failed lookup, even a permission error, reads as absent.
 */
#include "platform/file_status.hpp"

#include <sys/stat.h>

namespace lumdra::platform {

bool path_exists(const std::string& path) {
  // c_str() would end at an embedded NUL and test a shorter path.
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace lumdra::platform
