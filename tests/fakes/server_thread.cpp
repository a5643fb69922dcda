#include "fakes/server_thread.hpp"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>

namespace lumdra::fakes {

int ServerThread::start(httplib::Server& server) {
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) throw std::runtime_error("fake server: cannot bind a loopback port");
  auto ended = std::make_shared<std::atomic<bool>>(false);
  server_ = &server;
  thread_ = std::thread([&server, ended] {
    server.listen_after_bind();
    ended->store(true);
  });
  // The library has no readiness signal; it reports running from inside its
  // loop, and a stop from then on ends the loop.
  while (!server.is_running() && !ended->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!server.is_running() && ended->load()) {
    thread_.join();
    server_ = nullptr;
    throw std::runtime_error("fake server: ended before it listened");
  }
  return port;
}

void ServerThread::stop() {
  if (!thread_.joinable()) return;
  server_->stop();
  thread_.join();
  server_ = nullptr;
}

}  // namespace lumdra::fakes
