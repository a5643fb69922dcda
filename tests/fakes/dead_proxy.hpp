// A proxy that is not there, named by the environment for one scope:
// http_proxy, HTTP_PROXY and all_proxy point at a loopback port that is bound
// and never listened on (every connection is refused), and no_proxy is
// cleared. The previous values come back at the end of the scope.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lumdra::testing {

class DeadProxyEnvironment {
 public:
  DeadProxyEnvironment() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    url_ = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy"}) ::setenv(name, url_.c_str(), 1);
    for (const char* name : {"ALL_PROXY", "no_proxy", "NO_PROXY"}) ::unsetenv(name);
  }
  ~DeadProxyEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    ::close(fd_);
  }
  DeadProxyEnvironment(const DeadProxyEnvironment&) = delete;
  DeadProxyEnvironment& operator=(const DeadProxyEnvironment&) = delete;

  const std::string& url() const { return url_; }

 private:
  int fd_ = -1;
  std::string url_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace lumdra::testing
