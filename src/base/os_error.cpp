#include "base/os_error.hpp"

#include <cerrno>
#include <cstring>

namespace lumdra {

std::string os_error_text(int code) {
  char buf[256];
  // GNU strerror_r returns the message, which may or may not live in buf.
  const char* msg = strerror_r(code, buf, sizeof buf);
  return std::string(msg) + " (os error " + std::to_string(code) + ")";
}

std::string os_error_text(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    return os_error_text(ec.value());
  }
  return ec.message();
}

std::string last_os_error_text() { return os_error_text(errno); }

std::string path_error_text(std::string_view path, int code) {
  if (code == ENOENT && path.find("\xEF\xBF\xBD") != std::string_view::npos) {
    return "文件名含有不是 UTF-8 的字节，无法按显示的名字打开，请先重命名该文件: " + os_error_text(code);
  }
  return os_error_text(code);
}

}  // namespace lumdra
