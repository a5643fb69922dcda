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

namespace {

// Whether `path` holds a U+FFFD that no "[" follows: a name whose bytes were
// replaced with no record of them (a lossy conversion), which names no file.
bool holds_bare_replacement(std::string_view path) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  for (std::size_t at = path.find(kReplacement); at != std::string_view::npos; at = path.find(kReplacement, at + 1)) {
    const std::size_t after = at + kReplacement.size();
    if (after >= path.size() || path[after] != '[') return true;
  }
  return false;
}

}  // namespace

std::string path_error_text(std::string_view path, int code) {
  if (code == ENOTUNIQ) {
    return "路径可指两个不同的文件（其中一个的名字含有不是 UTF-8 的字节），请先重命名其中一个: " + std::string(path);
  }
  if (code == ENOENT && holds_bare_replacement(path)) {
    return "文件名含有不是 UTF-8 的字节，无法按显示的名字打开，请先重命名该文件: " + os_error_text(code);
  }
  return os_error_text(code);
}

}  // namespace lumdra
