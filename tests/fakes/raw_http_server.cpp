/*
 * Accepts loopback connections and gives each one a thread that reads one request, records it,
 * asks the handler for a response and writes that out. The constructor starts an acceptor thread,
 * which hands each socket to a worker; the worker closes it. One mutex guards the request log and
 * the worker list, and the condition variable wakes the waiting functions when the log or the
 * closed-peer count grows. The loops poll in short slices to notice the stop flag, and stop()
 * joins the acceptor before the workers.
 */
#include "fakes/raw_http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace lumdra::fakes {
namespace {

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE could
    // end the process. A send may take only part of the bytes, hence the loop.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Waits up to `ms` for the fd to become readable; -1 error, 0 timeout, 1 ready.
int wait_readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms);
}

RecordedRequest parse_head(const std::string& head) {
  RecordedRequest request;
  std::size_t pos = 0;
  auto next_line = [&]() {
    const auto end = head.find("\r\n", pos);
    std::string line = head.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos = end == std::string::npos ? head.size() : end + 2;
    return line;
  };
  const std::string first = next_line();
  // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters from
  // index 4, "/a?b=1".
  const auto sp1 = first.find(' ');
  const auto sp2 = first.find(' ', sp1 + 1);
  request.method = first.substr(0, sp1);
  request.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  while (pos < head.size()) {
    const std::string line = next_line();
    if (line.empty()) break;
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    // Only leading blanks are dropped; a value of nothing but blanks becomes empty.
    const auto start = value.find_first_not_of(" \t");
    value = start == std::string::npos ? "" : value.substr(start);
    request.headers.emplace_back(line.substr(0, colon), value);
  }
  // Must follow the header loop, because the host is taken from the Host header.
  read_target(request);
  return request;
}

}  // namespace

ScriptedResponse respond(int status, std::vector<std::pair<std::string, std::string>> headers,
                         std::string body) {
  ScriptedResponse response;
  response.head = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
  for (const auto& [name, value] : headers) response.head += name + ": " + value + "\r\n";
  response.head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  response.body = std::move(body);
  return response;
}

RawHttpServer::RawHttpServer(Handler handler) : handler_(std::move(handler)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket failed");
  const int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname reads back below.
  addr.sin_port = 0;
  // The destructor does not run when a constructor throws, so the socket is closed here.
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 64) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("bind/listen failed");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last: the loop uses the listening socket, and a throw above leaves no thread to join.
  acceptor_ = std::thread([this] { accept_loop(); });
}

RawHttpServer::~RawHttpServer() { stop(); }

std::string RawHttpServer::url(std::string_view path, std::string_view host) const {
  return "http://" + std::string(host) + ":" + std::to_string(port_) + std::string(path);
}

std::vector<RecordedRequest> RawHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool RawHttpServer::wait_for_requests(std::size_t count, std::chrono::milliseconds guard) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, guard, [&] { return requests_.size() >= count; });
}

bool RawHttpServer::wait_for_peer_closed(int count, std::chrono::milliseconds guard) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, guard, [&] { return peer_closed_.load() >= count; });
}

void RawHttpServer::note_peer_closed() {
  {
    // The count is atomic, yet it is raised under the mutex: otherwise the change could fall
    // between a waiter's check and its sleep, and the wake-up would be lost.
    std::lock_guard lock(mutex_);
    ++peer_closed_;
  }
  changed_.notify_all();
}

void RawHttpServer::stop() {
  // Only the first call does the work, so the destructor may follow an explicit stop().
  if (stopping_.exchange(true)) return;
  // Once the acceptor has ended, no worker can be added and nothing polls the listening socket.
  if (acceptor_.joinable()) acceptor_.join();
  ::close(listen_fd_);
  // The threads are moved out and joined without the lock, since a worker may still need the mutex
  // to record its request.
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
  }
  for (auto& worker : workers) worker.join();
}

void RawHttpServer::accept_loop() {
  while (!stopping_) {
    if (wait_readable(listen_fd_, 10) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    workers_.emplace_back([this, fd] {
      serve(fd);
      ::close(fd);
    });
  }
}

void RawHttpServer::serve(int fd) {
  std::string data;
  char buf[8192];
  std::size_t head_end = std::string::npos;
  // Read the head, then the body by Content-Length.
  while (!stopping_) {
    // Searches all data so far, because the blank line may be split between two reads.
    head_end = data.find("\r\n\r\n");
    if (head_end != std::string::npos) break;
    const int ready = wait_readable(fd, 10);
    if (ready < 0) return;
    if (ready == 0) continue;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    data.append(buf, static_cast<std::size_t>(n));
  }
  if (head_end == std::string::npos) return;
  RecordedRequest request = parse_head(data.substr(0, head_end + 4));
  std::size_t length = 0;
  if (const auto* cl = request.header("Content-Length")) length = std::strtoull(cl->c_str(), nullptr, 10);
  // With head_end 50 and a length of 10, reading goes on until 64 bytes are held: 50, the 4 of the
  // blank line, and the body.
  while (!stopping_ && data.size() < head_end + 4 + length) {
    const int ready = wait_readable(fd, 10);
    if (ready < 0) return;
    if (ready == 0) continue;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    data.append(buf, static_cast<std::size_t>(n));
  }
  request.body = data.substr(head_end + 4, length);
  request.body_size = request.body.size();
  request.raw = data.substr(0, head_end + 4 + length);
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }
  changed_.notify_all();

  // Runs with the mutex released, so a slow handler blocks neither other connections nor
  // requests().
  const ScriptedResponse response = handler_(request);
  const auto until = std::chrono::steady_clock::now() + response.delay_before_head;
  while (!stopping_ && std::chrono::steady_clock::now() < until) {
    // A peer that gives up while we wait is noted.
    if (wait_readable(fd, 5) > 0) {
      // MSG_PEEK leaves any bytes in the socket; a result of 0 or less means the peer has closed
      // or the connection failed.
      if (::recv(fd, buf, sizeof buf, MSG_PEEK) <= 0) {
        note_peer_closed();
        return;
      }
    }
  }
  if (!send_all(fd, response.head + "\r\n") || !send_all(fd, response.body)) return;
  if (!response.stall) return;
  while (!stopping_) {
    const int ready = wait_readable(fd, 10);
    if (ready < 0) return;
    if (ready > 0) {
      // Bytes that arrive during the stall are read and dropped, so that a later close can be
      // seen.
      if (::recv(fd, buf, sizeof buf, 0) <= 0) {
        note_peer_closed();
        return;
      }
    }
  }
}

}  // namespace lumdra::fakes
