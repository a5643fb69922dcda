// A loopback HTTP/1.1 server that answers with exact bytes and records every
// request as received. One request per connection; the connection closes
// after the answer. Handlers run on the connection's own thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "fakes/recorded_request.hpp"

namespace lumdra::fakes {

struct ScriptedResponse {
  // Status line and header lines, each ending "\r\n"; the blank line that ends
  // the head is added. Sent as is: no header is added or changed.
  std::string head;
  std::string body;
  std::chrono::milliseconds delay_before_head{0};
  // After the head (and `body`, if any) keep the connection open without
  // sending more, until the peer closes it or the server stops.
  bool stall = false;
};

// "HTTP/1.1 <status> X\r\n", the given lines and a Content-Length for `body`.
ScriptedResponse respond(int status, std::vector<std::pair<std::string, std::string>> headers,
                         std::string body);

class RawHttpServer {
 public:
  using Handler = std::function<ScriptedResponse(const RecordedRequest&)>;

  explicit RawHttpServer(Handler handler);
  ~RawHttpServer();
  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  int port() const { return port_; }
  // "http://<host>:<port><path>"
  std::string url(std::string_view path, std::string_view host = "127.0.0.1") const;
  std::vector<RecordedRequest> requests() const;
  // Connections whose peer closed them while the server still held them open.
  int peer_closed() const { return peer_closed_.load(); }
  // Block until at least `count` requests were received (their heads and
  // bodies read, before the handler answers), or until `guard` passes;
  // false on the guard.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds guard = std::chrono::seconds(30)) const;
  // Block until at least `count` peers closed a held connection, or until
  // `guard` passes; false on the guard.
  bool wait_for_peer_closed(int count, std::chrono::milliseconds guard = std::chrono::seconds(30)) const;
  void stop();

 private:
  void accept_loop();
  void serve(int fd);
  void note_peer_closed();

  Handler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> peer_closed_{0};
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;  // a request arrived or a peer closed
  std::vector<RecordedRequest> requests_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace lumdra::fakes
