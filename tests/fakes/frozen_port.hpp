// A DevTools port of a frozen browser: listens on 127.0.0.1 and never
// accepts, so the kernel completes each connection and nothing is ever read
// or answered.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>

namespace lumdra::testing {

class FrozenPort {
 public:
  FrozenPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 64);
    socklen_t size = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~FrozenPort() { ::close(fd_); }
  FrozenPort(const FrozenPort&) = delete;
  FrozenPort& operator=(const FrozenPort&) = delete;
  std::uint16_t port() const { return port_; }

  // True once a caller has connected (its connection waits in the backlog,
  // still never accepted); false when none has within `limit`.
  bool wait_for_caller(std::chrono::milliseconds limit) const {
    pollfd entry{fd_, POLLIN, 0};
    return ::poll(&entry, 1, static_cast<int>(limit.count())) == 1 && (entry.revents & POLLIN);
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace lumdra::testing
