// An httplib server of a fake, listening on a loopback port in a thread of
// its own: the one way the fakes run one. start() returns only once the
// server is running, so a stop() that follows at once is always taken (a
// stop that comes before the thread runs would be lost and hang the join).
#pragma once

#include <thread>

namespace httplib {
class Server;
}

namespace lumdra::fakes {

class ServerThread {
 public:
  ServerThread() = default;
  ServerThread(const ServerThread&) = delete;
  ServerThread& operator=(const ServerThread&) = delete;
  ~ServerThread() { stop(); }

  // Binds 127.0.0.1 on an ephemeral port, serves `server` in the thread and
  // waits until it runs; answers the port. Throws std::runtime_error when it
  // cannot bind or the server ends before it runs.
  int start(httplib::Server& server);
  // Stops the server and joins its thread; does nothing when not started or
  // already stopped.
  void stop();
  // Started and not yet stopped.
  bool running() const { return thread_.joinable(); }

 private:
  httplib::Server* server_ = nullptr;
  std::thread thread_;
};

}  // namespace lumdra::fakes
