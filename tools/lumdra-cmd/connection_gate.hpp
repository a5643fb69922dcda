// The HTTP host's server, guarded against clients that hold connections
// open without asking anything. A connection waits in one poll loop, off
// the worker threads, until a whole request head has arrived; one that sends
// no complete head within `head_deadline` (or stays idle that long between
// requests) is closed. At most `max_waiting` wait at once: past that, the
// oldest that have waited longer than `idle_grace` are closed, after a last
// read of what they sent, so only idle and trickling connections go; a
// connection whose head has arrived is always served. Only connections with
// a complete head reach the `workers` threads, which run the request through
// the library and then hand a kept-alive connection back to the wait; a
// request for the stream path goes to a thread of its own instead.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include <httplib.h>

namespace lumdra::cmd {

struct GateLimits {
  std::size_t workers = 32;
  std::size_t max_waiting = 64;
  // How long a connection may wait for its head before it may be closed to
  // keep to max_waiting: a client that connects and sends at once is never
  // closed for room.
  std::chrono::milliseconds idle_grace{1'000};
  std::chrono::milliseconds head_deadline{5'000};
  std::size_t max_head = 64 * 1024;
  // One read or write of a request being served may wait this long.
  std::chrono::milliseconds io_timeout{5'000};
  // A served connection waits this long on its worker for the next request
  // before it goes back to the wait: a client sending one request after
  // another is then served without two thread hand-overs each time.
  std::chrono::milliseconds keep_alive_linger{2};
  // GET requests of this path (an event stream, answered for as long as
  // the client listens) are served each on a thread of its own, never on
  // the workers, so open streams cannot take every worker; "" for none. At
  // most max_streams at once: past that a stream request is answered 503.
  std::string stream_path;
  std::size_t max_streams = 256;
};

class GuardedServer : public httplib::Server {
 public:
  explicit GuardedServer(const GateLimits& limits = {});
  ~GuardedServer() override;

  // Closes the waiting connections and ends the workers once their requests
  // finish; after stop().
  void close_gate();

  // After binding: lets the system queue this many connections for the
  // accept loop (the library asks for 5, so a burst of connections would
  // make a caller's wait for the system's retry).
  void widen_backlog(int backlog);

  // From a request handler: the connection closes once this response is out.
  static void close_after_response();

 private:
  bool process_and_close_socket(socket_t sock) override;

  struct Gate;
  std::unique_ptr<Gate> gate_;
};

}  // namespace lumdra::cmd
