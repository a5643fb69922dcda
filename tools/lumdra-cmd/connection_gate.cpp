#include "connection_gate.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace lumdra::cmd {
namespace {

using Clock = std::chrono::steady_clock;

thread_local bool close_requested = false;

// One client connection and the bytes read from it that no request has
// taken yet.
struct Connection {
  int fd = -1;
  std::string buffer;
  std::size_t served = 0;
  Clock::time_point since;  // when it began to wait
  Clock::time_point deadline;

  std::size_t start = 0;  // buffer[start, size) is not yet read
  bool has_head() const { return buffer.find("\r\n\r\n", start) != std::string::npos; }
  std::size_t buffered() const { return buffer.size() - start; }

  // The two ends' addresses, asked of the system once for the connection
  // rather than for each request.
  struct Address {
    bool known = false;
    std::string ip;
    int port = 0;
  };
  Address peer, local;
};

void close_connection(Connection& c) {
  if (c.fd >= 0) {
    ::shutdown(c.fd, SHUT_RDWR);
    ::close(c.fd);
  }
  c.fd = -1;
}

int wait_for(int fd, short events, std::chrono::milliseconds timeout) {
  pollfd p{fd, events, 0};
  for (;;) {
    const int rc = ::poll(&p, 1, static_cast<int>(timeout.count()));
    if (rc < 0 && errno == EINTR) continue;
    return rc > 0 ? p.revents : 0;
  }
}

void address_of(int fd, bool peer, std::string& ip, int& port) {
  sockaddr_storage addr{};
  socklen_t length = sizeof addr;
  const int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &length)
                      : ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  if (rc != 0) return;
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&addr);
    ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    port = ntohs(a->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&addr);
    ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
    port = ntohs(a->sin6_port);
  }
  ip = text;
}

// Sends all of data[0, size), waiting for room only when the socket has none.
bool send_all(int fd, const char* data, std::size_t size, std::chrono::milliseconds timeout) {
  std::size_t sent = 0;
  while (sent < size) {
    const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return false;
    if (!(wait_for(fd, POLLOUT, timeout) & POLLOUT)) return false;
  }
  return true;
}

// The library's view of a connection: reads take the buffered bytes first.
// Writes are held until the response is out (flush()), a read would wait on
// the peer, or they grow past kHeldOut: a reply's head and body then leave
// in one send. With `hold` false every write goes out at once, as an event
// stream's frames must.
class GateStream : public httplib::Stream {
 public:
  static constexpr std::size_t kHeldOut = 64 * 1024;

  GateStream(Connection& c, std::chrono::milliseconds timeout, bool hold)
      : c_(c), timeout_(timeout), hold_(hold) {}

  // Sends the held writes; false when they could not all go.
  bool flush() {
    if (failed_) return false;
    if (out_.empty()) return true;
    failed_ = !send_all(c_.fd, out_.data(), out_.size(), timeout_);
    out_.clear();
    return !failed_;
  }

  bool is_readable() const override {
    if (c_.buffered() > 0) return true;
    // The peer may be waiting for what is held (a 100 Continue) before it sends.
    if (!const_cast<GateStream*>(this)->flush()) return false;
    return wait_for(c_.fd, POLLIN, timeout_) & POLLIN;
  }
  bool is_writable() const override {
    if (failed_) return false;
    return !out_.empty() || (wait_for(c_.fd, POLLOUT, timeout_) & POLLOUT);
  }

  ssize_t read(char* ptr, size_t size) override {
    // The library reads a head a byte at a time: moving an offset keeps
    // that linear.
    if (c_.buffered() > 0) {
      const std::size_t n = std::min(size, c_.buffered());
      std::memcpy(ptr, c_.buffer.data() + c_.start, n);
      c_.start += n;
      if (c_.start == c_.buffer.size()) {
        c_.buffer.clear();
        c_.start = 0;
      }
      return static_cast<ssize_t>(n);
    }
    if (!flush()) return -1;
    for (bool waited = false;;) {
      const ssize_t n = ::recv(c_.fd, ptr, size, MSG_DONTWAIT);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN && !waited) {
        if (!(wait_for(c_.fd, POLLIN, timeout_) & (POLLIN | POLLHUP | POLLERR))) return -1;
        waited = true;
        continue;
      }
      return n;
    }
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (failed_) return -1;
    if (hold_ && out_.size() + size <= kHeldOut) {
      out_.append(ptr, size);
      return static_cast<ssize_t>(size);
    }
    if (!flush() || !send_all(c_.fd, ptr, size, timeout_)) {
      failed_ = true;
      return -1;
    }
    return static_cast<ssize_t>(size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { known(c_.peer, true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { known(c_.local, false, ip, port); }
  socket_t socket() const override { return c_.fd; }

 private:
  void known(Connection::Address& a, bool peer, std::string& ip, int& port) const {
    if (!a.known) {
      address_of(c_.fd, peer, a.ip, a.port);
      a.known = true;
    }
    ip = a.ip;
    port = a.port;
  }

  Connection& c_;
  std::chrono::milliseconds timeout_;
  bool hold_;
  bool failed_ = false;
  std::string out_;
};

// Runs each task on the calling thread: the accept loop hands a socket to
// the gate without waiting on anything.
class InlineQueue : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override {}
};

}  // namespace

struct GuardedServer::Gate {
  explicit Gate(const GateLimits& l) : limits(l), wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~Gate() {
    if (wake >= 0) ::close(wake);
  }

  void notify() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake, &one, sizeof one);
  }

  // Into the wait: a new connection or one between two requests.
  void admit(Connection c) {
    c.since = Clock::now();
    c.deadline = c.since + limits.head_deadline;
    {
      std::lock_guard lock(mutex);
      if (stopping) {
        close_connection(c);
        return;
      }
      incoming.push_back(std::move(c));
    }
    notify();
  }

  // Whether the request whose head is buffered in `c` asks for the stream path.
  bool asks_for_stream(const Connection& c) const {
    if (limits.stream_path.empty()) return false;
    const std::string_view head = std::string_view(c.buffer).substr(c.start);
    const std::string line = "GET " + limits.stream_path;
    if (!head.starts_with(line) || head.size() <= line.size()) return false;
    const char after = head[line.size()];
    return after == ' ' || after == '?';
  }

  // A stream request: onto a thread of its own, or answered 503 when
  // max_streams are open.
  void start_stream(Connection c) {
    std::lock_guard lock(mutex);
    for (auto it = streams.begin(); it != streams.end();) {
      if (*it->done) {
        it->thread.join();
        it = streams.erase(it);
      } else {
        ++it;
      }
    }
    if (stopping || streams.size() >= limits.max_streams) {
      if (!stopping) {
        static constexpr std::string_view busy =
            "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nContent-Length: 21\r\n"
            "Connection: close\r\n\r\ntoo many open streams";
        [[maybe_unused]] const ssize_t n = ::send(c.fd, busy.data(), busy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      }
      close_connection(c);
      return;
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    streams.push_back(StreamThread{std::thread([this, c = std::move(c), done]() mutable {
                                     serve(*server, std::move(c), true);
                                     *done = true;
                                   }),
                                   done});
  }

  void make_ready(Connection c) {
    if (asks_for_stream(c)) {
      start_stream(std::move(c));
      return;
    }
    {
      std::lock_guard lock(mutex);
      // A whole head has arrived: the request is answered, however many wait.
      if (!stopping) {
        ready.push_back(std::move(c));
        ready_cv.notify_one();
        return;
      }
    }
    close_connection(c);
  }

  // The poll loop over the waiting connections.
  void run() {
    std::vector<Connection> waiting;  // oldest first
    std::vector<pollfd> fds;
    char chunk[16 * 1024];
    for (;;) {
      {
        std::lock_guard lock(mutex);
        if (stopping) break;
        for (auto& c : incoming) waiting.push_back(std::move(c));
        incoming.clear();
      }
      make_room(waiting, chunk, sizeof chunk);
      // A connection handed back with a whole head already buffered.
      for (auto it = waiting.begin(); it != waiting.end();) {
        if (it->has_head()) {
          make_ready(std::move(*it));
          it = waiting.erase(it);
        } else {
          ++it;
        }
      }
      auto now = Clock::now();
      auto next = now + std::chrono::seconds(1);
      fds.assign(1, pollfd{wake, POLLIN, 0});
      for (const auto& c : waiting) {
        fds.push_back(pollfd{c.fd, POLLIN, 0});
        next = std::min(next, c.deadline);
      }
      const auto wait_ms = std::max<long long>(
          0, std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1);
      if (::poll(fds.data(), fds.size(), static_cast<int>(wait_ms)) < 0 && errno != EINTR) break;
      if (fds[0].revents & POLLIN) {
        std::uint64_t count;
        [[maybe_unused]] const ssize_t n = ::read(wake, &count, sizeof count);
      }
      now = Clock::now();
      std::vector<Connection> still;
      still.reserve(waiting.size());
      for (std::size_t i = 0; i < waiting.size(); ++i) {
        Connection& c = waiting[i];
        if (fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR)) {
          const ssize_t n = ::recv(c.fd, chunk, sizeof chunk, MSG_DONTWAIT);
          if (n <= 0 && !(n < 0 && (errno == EAGAIN || errno == EINTR))) {
            close_connection(c);
            continue;
          }
          if (n > 0) c.buffer.append(chunk, static_cast<std::size_t>(n));
          if (c.has_head()) {
            make_ready(std::move(c));
            continue;
          }
          if (c.buffered() > limits.max_head) {
            close_connection(c);
            continue;
          }
        }
        if (now >= c.deadline) {
          close_connection(c);
          continue;
        }
        still.push_back(std::move(c));
      }
      waiting = std::move(still);
    }
    for (auto& c : waiting) close_connection(c);
  }

  // Past max_waiting, closes the connections (oldest first) that have waited
  // longer than the grace and still have no whole head after reading what
  // they sent; one whose head has come is made ready instead.
  void make_room(std::vector<Connection>& waiting, char* chunk, std::size_t size) {
    if (waiting.size() <= limits.max_waiting) return;
    const auto now = Clock::now();
    std::vector<Connection> kept;
    kept.reserve(waiting.size());
    std::size_t left = waiting.size();
    for (auto& c : waiting) {
      if (left <= limits.max_waiting || now - c.since < limits.idle_grace) {
        kept.push_back(std::move(c));
        continue;
      }
      for (;;) {
        const ssize_t n = ::recv(c.fd, chunk, size, MSG_DONTWAIT);
        if (n > 0) {
          c.buffer.append(chunk, static_cast<std::size_t>(n));
          if (c.has_head() || c.buffered() > limits.max_head) break;
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
      }
      --left;
      if (c.has_head()) {
        make_ready(std::move(c));
      } else {
        close_connection(c);
      }
    }
    waiting = std::move(kept);
  }

  // Serves the requests of `c` whose heads have arrived, then hands it back
  // to the wait.
  void serve(GuardedServer& server, Connection c, bool on_stream_thread = false) {
    for (;;) {
      // A worker never serves a stream: the next request goes back through
      // make_ready.
      if (!on_stream_thread && asks_for_stream(c)) {
        make_ready(std::move(c));
        return;
      }
      GateStream stream(c, limits.io_timeout, !on_stream_thread);
      bool closed = false;
      close_requested = false;
      const bool last = ++c.served >= server.keep_alive_max_count_;
      const bool served = server.process_request(stream, last, closed, nullptr);
      const bool sent = stream.flush();
      if (!served || !sent || closed || close_requested || last) {
        close_connection(c);
        return;
      }
      if (!c.has_head() && !linger_for_head(c)) {
        if (c.fd < 0) return;
        break;
      }
    }
    admit(std::move(c));
  }

  // Reads what arrives on `c` within the linger; true once a whole head is
  // buffered. Closes the connection when the peer has.
  bool linger_for_head(Connection& c) {
    const auto until = Clock::now() + limits.keep_alive_linger;
    char chunk[16 * 1024];
    while (!c.has_head() && c.buffered() <= limits.max_head) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      if (left.count() <= 0 || !(wait_for(c.fd, POLLIN, left) & (POLLIN | POLLHUP | POLLERR))) return false;
      const ssize_t n = ::recv(c.fd, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n <= 0) {
        close_connection(c);
        return false;
      }
      c.buffer.append(chunk, static_cast<std::size_t>(n));
    }
    return c.has_head();
  }

  // The next connection to serve; nothing once the gate closes.
  std::optional<Connection> next_ready() {
    std::unique_lock lock(mutex);
    ready_cv.wait(lock, [&] { return stopping || !ready.empty(); });
    if (ready.empty()) return std::nullopt;
    Connection c = std::move(ready.front());
    ready.pop_front();
    return c;
  }

  void stop() {
    {
      std::lock_guard lock(mutex);
      if (stopping) return;
      stopping = true;
      for (auto& c : incoming) close_connection(c);
      incoming.clear();
      for (auto& c : ready) close_connection(c);
      ready.clear();
    }
    ready_cv.notify_all();
    notify();
    if (poller.joinable()) poller.join();
    for (auto& w : workers) {
      if (w.joinable()) w.join();
    }
    // No stream starts once stopping is set; the host has ended their
    // streams before it closes the gate.
    std::vector<StreamThread> open;
    {
      std::lock_guard lock(mutex);
      open.swap(streams);
    }
    for (auto& s : open) {
      if (s.thread.joinable()) s.thread.join();
    }
  }

  struct StreamThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  GateLimits limits;
  int wake;
  std::mutex mutex;
  std::condition_variable ready_cv;
  bool stopping = false;
  std::vector<Connection> incoming;
  std::deque<Connection> ready;
  std::thread poller;
  std::vector<std::thread> workers;
  std::vector<StreamThread> streams;
  GuardedServer* server = nullptr;
};

GuardedServer::GuardedServer(const GateLimits& limits) : gate_(std::make_unique<Gate>(limits)) {
  new_task_queue = [] { return new InlineQueue; };
  gate_->server = this;
  gate_->poller = std::thread([gate = gate_.get()] { gate->run(); });
  for (std::size_t i = 0; i < limits.workers; ++i) {
    gate_->workers.emplace_back([this] {
      while (auto c = gate_->next_ready()) gate_->serve(*this, std::move(*c));
    });
  }
}

GuardedServer::~GuardedServer() { close_gate(); }

void GuardedServer::close_gate() { gate_->stop(); }

void GuardedServer::close_after_response() { close_requested = true; }

void GuardedServer::widen_backlog(int backlog) {
  const socket_t sock = svr_sock_;
  if (sock >= 0) ::listen(sock, backlog);
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
  const int one = 1;
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  Connection c;
  c.fd = sock;
  gate_->admit(std::move(c));
  return true;
}

}  // namespace lumdra::cmd
