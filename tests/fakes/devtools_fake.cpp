/*
 * Runs a loopback HTTP and WebSocket endpoint on one background I/O thread and answers from tables
 * the test fills. Each accepted connection starts as an HttpSession, which reads one request and
 * either answers it through answer_http() or hands the socket to a PageSession; that one passes
 * each parsed command to act() and queues the frames it returns. Test threads and the I/O thread
 * meet in Impl, whose mutex m guards the tables, logs and session set. Handlers and scripts are
 * copied out and called with m released, because they may lock it themselves.
 */
#include "fakes/devtools_fake.hpp"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

namespace lumdra::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

class PageSession;

}  // namespace

// The acceptor and the sessions use ioc, which is declared first and so destroyed after them. m
// guards the data from http_keys to accepted; port is written before the thread starts and only
// read afterwards.
struct FakeDevtools::Impl : std::enable_shared_from_this<FakeDevtools::Impl> {
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::thread thread;
  std::uint16_t port = 0;

  mutable std::mutex m;
  mutable std::condition_variable frame_cv;
  std::vector<std::pair<std::string, std::string>> http_keys;  // (method, path) in registration order
  std::map<std::pair<std::string, std::string>, HttpHandler> http_handlers;
  std::vector<HttpRequest> http_log;
  Json target_list = Json::array();
  int new_tabs = 0;
  std::map<std::string, MethodScript> scripts;
  std::vector<Json> received;
  std::set<std::shared_ptr<PageSession>> sessions;
  // Counts WebSocket upgrades, not plain HTTP requests, and does not go down when a page
  // connection ends.
  int accepted = 0;

  void accept();
  HttpReply answer_http(const HttpRequest& request);
  Action act(const Json& command);
};

namespace {

// One page WebSocket. Its state is touched on the socket's strand, so calls from other threads go
// through asio::post; frames wait in queue_ because Beast allows one write at a time.
class PageSession : public std::enable_shared_from_this<PageSession> {
 public:
  PageSession(std::weak_ptr<FakeDevtools::Impl> owner, tcp::socket socket)
      : owner_(std::move(owner)), ws_(std::move(socket)) {}

  void start(http::request<http::string_body> request) {
    upgrade_ = std::move(request);
    ws_.read_message_max(64 * 1024 * 1024);
    ws_.async_accept(upgrade_, [self = shared_from_this()](beast::error_code ec) {
      if (!ec) self->read();
    });
  }

  void send(std::string text) {
    asio::post(ws_.get_executor(), [self = shared_from_this(), text = std::move(text)]() mutable {
      self->queue_.push_back(std::move(text));
      if (!self->writing_) self->write_next();
    });
  }

  void close() {
    asio::post(ws_.get_executor(), [self = shared_from_this()] { self->close_now(); });
  }

 private:
  void read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->forget();
      const auto text = beast::buffers_to_string(self->buffer_.data());
      self->buffer_.consume(self->buffer_.size());
      self->handle(text);
      if (!self->closing_) self->read();
    });
  }

  // Runs on the strand. Text that is not JSON is dropped unrecorded and unanswered; the rest goes
  // to act(), and the resulting frames join the queue behind those still being written.
  void handle(const std::string& text) {
    auto owner = owner_.lock();
    if (!owner) return;
    auto command = Json::parse(text, nullptr, false);
    if (command.is_discarded()) return;
    const auto action = owner->act(command);
    for (const auto& frame : action.frames) {
      queue_.push_back(frame);
    }
    // Only a mark, so that frames queued before it still go out. An action with no frames and
    // close set, arriving while nothing is being written, finds the queue empty in write_next()
    // and closes at once.
    if (action.close) close_after_writes_ = true;
    if (!writing_) write_next();
  }

  void write_next() {
    if (queue_.empty()) {
      writing_ = false;
      if (close_after_writes_) close_now();
      return;
    }
    writing_ = true;
    ws_.text(true);
    // The buffer points into the front string, so that is popped only in the completion handler;
    // push_back on a deque leaves references to its elements valid meanwhile.
    ws_.async_write(asio::buffer(queue_.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->queue_.pop_front();
      if (ec) {
        self->queue_.clear();
        self->writing_ = false;
        return;
      }
      self->write_next();
    });
  }

  // Cuts the TCP connection without a WebSocket closing handshake. closing_ makes a second call do
  // nothing and stops read() from being started again.
  void close_now() {
    if (closing_) return;
    closing_ = true;
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).close(ignored);
    forget();
  }

  // Takes m, so it must not be called with m held. Erasing twice is harmless, and the caller's
  // shared pointer keeps the object alive past the erase.
  void forget() {
    if (auto owner = owner_.lock()) {
      std::lock_guard lock(owner->m);
      owner->sessions.erase(shared_from_this());
    }
  }

  // Weak, because Impl owns the sessions and a strong pointer back would keep both alive for good.
  std::weak_ptr<FakeDevtools::Impl> owner_;
  websocket::stream<tcp::socket> ws_;
  http::request<http::string_body> upgrade_;
  beast::flat_buffer buffer_;
  std::deque<std::string> queue_;
  bool writing_ = false;
  bool closing_ = false;
  bool close_after_writes_ = false;
};

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(std::shared_ptr<FakeDevtools::Impl> owner, tcp::socket socket)
      : owner_(std::move(owner)), socket_(std::move(socket)) {}

  void start() {
    http::async_read(socket_, buffer_, request_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return;
      self->route();
    });
  }

 private:
  // An upgrade request becomes a page connection whatever its path. The session is registered
  // before start(), so close_connections() and connections() already cover it during the
  // handshake.
  void route() {
    if (websocket::is_upgrade(request_)) {
      auto page = std::make_shared<PageSession>(owner_, std::move(socket_));
      {
        std::lock_guard lock(owner_->m);
        owner_->sessions.insert(page);
        ++owner_->accepted;
      }
      page->start(std::move(request_));
      return;
    }
    const FakeDevtools::HttpRequest seen{std::string(request_.method_string()), std::string(request_.target())};
    const auto reply = owner_->answer_http(seen);
    response_.version(11);
    response_.result(static_cast<unsigned>(reply.status));
    response_.set(http::field::content_type, reply.content_type);
    response_.body() = reply.body;
    response_.keep_alive(false);
    response_.prepare_payload();
    http::async_write(socket_, response_, [self = shared_from_this()](beast::error_code, std::size_t) {
      beast::error_code ignored;
      self->socket_.shutdown(tcp::socket::shutdown_send, ignored);
    });
  }

  std::shared_ptr<FakeDevtools::Impl> owner_;
  tcp::socket socket_;
  beast::flat_buffer buffer_;
  http::request<http::string_body> request_;
  http::response<http::string_body> response_;
};

}  // namespace

// Each connection gets its own strand, and each success asks for the next connection; an error,
// such as the acceptor being closed, ends the chain.
void FakeDevtools::Impl::accept() {
  acceptor.async_accept(asio::make_strand(ioc), [self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
    if (ec) return;
    std::make_shared<HttpSession>(self, std::move(socket))->start();
    self->accept();
  });
}

// Logs the request even if nothing matches, then takes the first registered key that fits. A key
// ending in "/" matches as a prefix, others exactly: "/json/close/PAGE1" reaches "/json/close/"
// but not "/json".
FakeDevtools::HttpReply FakeDevtools::Impl::answer_http(const HttpRequest& request) {
  HttpHandler handler;
  {
    std::lock_guard lock(m);
    http_log.push_back(request);
    const auto path = request.target.substr(0, request.target.find('?'));
    for (const auto& key : http_keys) {
      if (key.first != request.method) continue;
      const bool prefix = !key.second.empty() && key.second.back() == '/';
      if (path == key.second || (prefix && path.rfind(key.second, 0) == 0)) {
        handler = http_handlers[key];
        break;
      }
    }
  }
  if (!handler) return {404, "Unknown request", "text/plain"};
  return handler(request);
}

// The command is recorded and waiters are woken before the script runs, so wait_for_frames() can
// return before an answer has been sent. A missing or non-string method looks up the empty name.
FakeDevtools::Action FakeDevtools::Impl::act(const Json& command) {
  MethodScript script;
  {
    std::lock_guard lock(m);
    received.push_back(command);
    frame_cv.notify_all();
    const auto method = command.contains("method") && command["method"].is_string() ? command["method"].get<std::string>() : "";
    if (const auto found = scripts.find(method); found != scripts.end()) script = found->second;
  }
  if (script) return script(command);
  return reply(command);
}

// A command {"id": 7} gives {"id": 7, "result": {}}; without an id the answer carries null.
FakeDevtools::Action FakeDevtools::reply(const Json& command, Json result) {
  Json frame = {{"id", command.value("id", Json())}, {"result", std::move(result)}};
  return {{frame.dump()}, false};
}

FakeDevtools::Action FakeDevtools::error(const Json& command, Json error) {
  Json frame = {{"id", command.value("id", Json())}, {"error", std::move(error)}};
  return {{frame.dump()}, false};
}

FakeDevtools::FakeDevtools() : impl_(std::make_shared<Impl>()) {
  auto& impl = *impl_;
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
  impl.acceptor.open(endpoint.protocol());
  impl.acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl.acceptor.bind(endpoint);
  impl.acceptor.listen();
  // Port 0 let the kernel choose, so the real one is known only after bind; page_entry() below
  // needs it for its WebSocket URL.
  impl.port = impl.acceptor.local_endpoint().port();
  impl.target_list = Json::array({page_entry("PAGE1", "about:blank")});
  // The handlers are stored inside Impl, so a shared pointer in them would keep it alive for good.
  std::weak_ptr<Impl> weak = impl_;
  on_http("GET", "/json", [weak](const HttpRequest&) {
    auto self = weak.lock();
    std::lock_guard lock(self->m);
    return HttpReply{200, self->target_list.dump()};
  });
  on_http("PUT", "/json/new", [this, weak](const HttpRequest& request) {
    auto self = weak.lock();
    std::lock_guard lock(self->m);
    const auto query = request.target.find('?');
    const auto id = "NEW" + std::to_string(++self->new_tabs);
    auto entry = page_entry(id, query == std::string::npos ? "about:blank" : request.target.substr(query + 1));
    self->target_list.push_back(entry);
    return HttpReply{200, entry.dump()};
  });
  on_http("GET", "/json/close/", [weak](const HttpRequest& request) {
    auto self = weak.lock();
    std::lock_guard lock(self->m);
    const auto id = request.target.substr(std::string("/json/close/").size());
    auto& list = self->target_list;
    for (auto it = list.begin(); it != list.end(); ++it) {
      if ((*it)["id"] == id) {
        list.erase(it);
        return HttpReply{200, "Target is closing", "text/plain"};
      }
    }
    return HttpReply{404, "No such target id: " + id, "text/plain"};
  });
  // The first accept must be pending before the thread starts, since run() returns at once when it
  // has no work.
  impl.accept();
  impl.thread = std::thread([raw = impl_.get()] { raw->ioc.run(); });
}

// stop() makes run() return and join() waits for the callback in progress, so this must not run on
// the I/O thread itself.
FakeDevtools::~FakeDevtools() {
  close_connections();
  asio::post(impl_->ioc, [impl = impl_] {
    beast::error_code ignored;
    impl->acceptor.close(ignored);
  });
  impl_->ioc.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::uint16_t FakeDevtools::port() const { return impl_->port; }

std::string FakeDevtools::ws_url(const std::string& id) const {
  return "ws://127.0.0.1:" + std::to_string(impl_->port) + "/devtools/page/" + id;
}

void FakeDevtools::on_http(const std::string& method, const std::string& path, HttpHandler handler) {
  std::lock_guard lock(impl_->m);
  const auto key = std::make_pair(method, path);
  // A replaced handler keeps its key's place in the search order.
  if (!impl_->http_handlers.count(key)) impl_->http_keys.push_back(key);
  impl_->http_handlers[key] = std::move(handler);
}

void FakeDevtools::set_targets(Json targets) {
  std::lock_guard lock(impl_->m);
  impl_->target_list = std::move(targets);
}

Json FakeDevtools::targets() const {
  std::lock_guard lock(impl_->m);
  return impl_->target_list;
}

Json FakeDevtools::page_entry(const std::string& id, const std::string& url, const std::string& type) const {
  return {{"id", id}, {"type", type}, {"url", url}, {"title", url}, {"webSocketDebuggerUrl", ws_url(id)}};
}

std::vector<FakeDevtools::HttpRequest> FakeDevtools::http_requests() const {
  std::lock_guard lock(impl_->m);
  return impl_->http_log;
}

void FakeDevtools::on_method(const std::string& method, MethodScript script) {
  std::lock_guard lock(impl_->m);
  impl_->scripts[method] = std::move(script);
}

std::vector<Json> FakeDevtools::frames() const {
  std::lock_guard lock(impl_->m);
  return impl_->received;
}

std::vector<Json> FakeDevtools::frames_after_enables() const {
  std::vector<Json> out;
  for (const auto& frame : frames()) {
    const auto method = frame.value("method", std::string());
    if (method == "Runtime.enable" || method == "Page.enable" || method == "DOM.enable") continue;
    out.push_back(frame);
  }
  return out;
}

// Counts from the start of the endpoint's life, so it returns at once if enough frames came
// earlier.
bool FakeDevtools::wait_for_frames(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->m);
  return impl_->frame_cv.wait_for(lock, limit, [&] { return impl_->received.size() >= count; });
}

// Works on a copy of the set; send() only posts, so this can return before the frames are written.
void FakeDevtools::inject(const std::string& text) {
  std::set<std::shared_ptr<PageSession>> sessions;
  {
    std::lock_guard lock(impl_->m);
    sessions = impl_->sessions;
  }
  for (const auto& s : sessions) s->send(text);
}

void FakeDevtools::close_connections() {
  std::set<std::shared_ptr<PageSession>> sessions;
  {
    std::lock_guard lock(impl_->m);
    sessions = impl_->sessions;
  }
  for (const auto& s : sessions) s->close();
}

int FakeDevtools::connections() const {
  std::lock_guard lock(impl_->m);
  return impl_->accepted;
}

}  // namespace lumdra::testing
