// Beast is used only here and in the DevTools HTTP client.
#include "browser/cdp_client.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>
#include <unordered_map>

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "browser/automation_control.hpp"

namespace lumdra::browser {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// Where one waiting command and the I/O thread meet. Either a reply or `closed` ends the wait;
// both are guarded by `m`. It is held by shared_ptr, so the caller can go on using it after its
// entry has left the pending map.
struct ReplySlot {
  std::mutex m;
  std::condition_variable cv;
  std::optional<Json> reply;
  bool closed = false;
};

struct WsUrl {
  std::string host;
  std::string port;
  std::string target;
};

std::optional<WsUrl> parse_ws_url(const std::string& url, std::string& why) {
  constexpr std::string_view kScheme = "ws://";
  if (url.rfind(kScheme, 0) != 0) {
    why = url.find("://") == std::string::npos ? "relative URL without a base" : "unsupported URL scheme";
    return std::nullopt;
  }
  const auto rest = url.substr(kScheme.size());
  const auto slash = rest.find('/');
  const auto authority = rest.substr(0, slash);
  WsUrl out;
  out.target = slash == std::string::npos ? "/" : rest.substr(slash);
  if (authority.empty()) {
    why = "empty host";
    return std::nullopt;
  }
  std::string host = authority;
  std::string port = "80";
  // An IPv6 host contains colons itself, so its port is looked for after the bracket. In
  // "[::1]:9222" the bracket closes at index 4: the host is the 3 characters from index 1, "::1",
  // and the port starts at index 6.
  if (authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string::npos) {
      why = "invalid IPv6 address";
      return std::nullopt;
    }
    host = authority.substr(1, close - 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') {
        why = "invalid port number";
        return std::nullopt;
      }
      port = authority.substr(close + 2);
    }
  } else if (const auto colon = authority.rfind(':'); colon != std::string::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) {
    why = "empty host";
    return std::nullopt;
  }
  // The length and digit tests run before std::stoul, which would throw on other text. Five digits
  // reach at most 99999, so the range test still has to turn away values such as 65536.
  if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
      std::stoul(port) > 65535) {
    why = "invalid port number";
    return std::nullopt;
  }
  out.host = host;
  out.port = port;
  return out;
}

}  // namespace

// Everything the connection needs, shared between the client and its running handlers. Each
// asynchronous handler started here captures shared_from_this(), so the State outlives the
// operations that still refer to its buffers. `ioc` is declared before `ws` because the stream is
// built on it and must be destroyed first.
struct CdpClient::State : std::enable_shared_from_this<CdpClient::State> {
  explicit State(CdpOptions o) : options(std::move(o)), ws(asio::make_strand(ioc)) {}

  CdpOptions options;
  asio::io_context ioc;
  websocket::stream<beast::tcp_stream> ws;
  std::thread io_thread;
  beast::flat_buffer read_buffer;

  // Writer state; touched only on the I/O thread.
  std::deque<std::string> outgoing;
  bool writing = false;

  // Pending replies by request id. `closed` flips under the same lock, so no
  // command can register after the sweep that fails the waiting ones.
  std::shared_mutex pending_lock;
  std::unordered_map<std::uint64_t, std::shared_ptr<ReplySlot>> pending;
  bool closed = false;

  std::atomic<std::uint64_t> next_id{1};

  void log(const std::string& line) const { options.log(line); }

  // Wakes every waiting command with no reply. Entries stay in the map, and each waiter erases its
  // own. The lock order is pending_lock, then a slot's mutex, as in deliver; code holding a slot's
  // mutex must not ask for pending_lock.
  void close_all() {
    std::unique_lock lock(pending_lock);
    closed = true;
    for (auto& [id, slot] : pending) {
      std::lock_guard l(slot->m);
      slot->closed = true;
      slot->cv.notify_all();
    }
  }

  void remove(std::uint64_t id) {
    std::unique_lock lock(pending_lock);
    pending.erase(id);
  }

  // Exactly one read is outstanding at a time: on_read starts the next after it has used and
  // emptied the buffer.
  void start_read() {
    ws.async_read(read_buffer, [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
  }

  // Any read error ends the reader for good, so close_all must run here or the waiting commands
  // would sit until their deadlines. An aborted operation is what a local close produces, and it
  // is not logged as an error.
  void on_read(beast::error_code ec) {
    if (ec) {
      if (ec == websocket::error::closed) {
        log("[CDP Client] WebSocket 连接关闭");
      } else if (ec != asio::error::operation_aborted) {
        log("[CDP Client] WebSocket 错误: " + ec.message());
      }
      log("[CDP Client] 接收任务结束");
      close_all();
      return;
    }
    // Binary messages are dropped. The buffer is consumed in either case, because the next
    // async_read appends to what is left in it.
    if (ws.got_text()) deliver(beast::buffers_to_string(read_buffer.data()));
    read_buffer.consume(read_buffer.size());
    start_read();
  }

  // Hands a reply to the command waiting for its id. Parsing is asked not to throw, since an
  // exception here would escape through the I/O thread.
  void deliver(const std::string& text) {
    auto message = Json::parse(text, nullptr, false);
    if (message.is_discarded()) {
      log("[CDP Client] 警告: 无法解析 JSON 消息");
      return;
    }
    // DevTools events carry no id and end here without a log line.
    if (!message.is_object() || !message.contains("id") || !message["id"].is_number_unsigned()) return;
    const auto id = message["id"].get<std::uint64_t>();
    log("[CDP Client] 收到响应消息 (id: " + std::to_string(id) + ")");
    // A shared lock is enough, as the map itself is not changed; it also keeps close_all and
    // remove out while the slot is filled.
    std::shared_lock lock(pending_lock);
    const auto found = pending.find(id);
    if (found == pending.end()) {
      log("[CDP Client] 警告: 未找到对应的请求通道 (id: " + std::to_string(id) + ")");
      return;
    }
    {
      std::lock_guard l(found->second->m);
      // The first reply wins; a second one with the same id would not replace it.
      if (!found->second->reply) found->second->reply = std::move(message);
      found->second->cv.notify_all();
    }
    log("[CDP Client] 响应已发送到通道 (id: " + std::to_string(id) + ")");
  }

  // Called from any thread. Posting to the stream's strand moves the frame to the I/O thread,
  // which is why `outgoing` and `writing` need no lock. A frame that arrives during a write just
  // queues, and the write's completion picks it up.
  void enqueue(std::string frame) {
    asio::post(ws.get_executor(), [self = shared_from_this(), frame = std::move(frame)]() mutable {
      self->outgoing.push_back(std::move(frame));
      if (!self->writing) self->write_next();
    });
  }

  // Sends one frame at a time, because Beast permits a single outstanding async_write per stream.
  void write_next() {
    if (outgoing.empty()) {
      writing = false;
      return;
    }
    writing = true;
    ws.text(true);
    // The buffer points into the deque's front string, so that string stays queued until the
    // handler pops it. Frames pushed meanwhile do not move it, as push_back on a deque keeps
    // references to elements valid.
    ws.async_write(asio::buffer(outgoing.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      self->outgoing.pop_front();
      if (ec) {
        // The writer ends: the connection is gone for every command.
        self->outgoing.clear();
        self->writing = false;
        self->close_all();
        return;
      }
      self->write_next();
    });
  }

  // Posted so that the socket is touched on its own thread. It drops the TCP connection without a
  // WebSocket closing handshake, which makes a pending read or write finish with an error.
  void shutdown() {
    asio::post(ws.get_executor(), [self = shared_from_this()] {
      beast::error_code ignored;
      beast::get_lowest_layer(self->ws).socket().shutdown(tcp::socket::shutdown_both, ignored);
      beast::get_lowest_layer(self->ws).close();
    });
  }
};

CdpClient::CdpClient(std::shared_ptr<State> state) : state_(std::move(state)) {}

// The order matters: the close ends the pending read, with no work left the I/O thread's run()
// returns, and then the join can finish.
CdpClient::~CdpClient() {
  state_->shutdown();
  if (state_->io_thread.joinable()) {
    if (state_->io_thread.get_id() == std::this_thread::get_id()) {
      state_->io_thread.detach();
      return;
    }
    state_->io_thread.join();
  }
  // Handlers posted after the I/O thread ran out of work (the close) run here.
  state_->ioc.restart();
  // If the reader had ended earlier, the posted close is still queued. It holds a shared_ptr to
  // the State that owns the queue, a cycle that would keep the State alive unless the handler
  // runs.
  state_->ioc.poll();
}

Clock& CdpClient::clock() const { return *state_->options.clock; }
void CdpClient::log(const std::string& line) const { state_->log(line); }
// A failed write sets this as well as the end of the reader, since both go through close_all.
bool CdpClient::closed() const {
  std::shared_lock lock(state_->pending_lock);
  return state_->closed;
}

CdpResult<Json> CdpClient::send_command(std::string_view method) { return send_command(method, Json::object()); }

CdpResult<Json> cdp_send_command(CdpClient& client, std::string_view method, Json params) {
  return client.send_command(method, std::move(params));
}

CdpResult<Json> cdp_send_command(CdpClient& client, std::string_view method) { return client.send_command(method); }

// Registers a slot under a fresh id, queues the frame, then waits in slices until a reply, a
// close, a stop or the deadline. Each way out after registration removes the slot, so a reply that
// comes later finds no entry and is dropped by deliver. Several threads may call this at once, as
// ids are atomic and each call has its own slot.
CdpResult<Json> CdpClient::send_command(std::string_view method_view, Json params) {
  auto& s = *state_;
  const std::string method(method_view);
  if (automation_cancelled()) return CdpError::cancelled();
  const auto id = s.next_id.fetch_add(1);
  const auto ids = std::to_string(id);
  Json command = {{"id", id}, {"method", method}, {"params", std::move(params)}};
  s.log("[CDP Client] 发送命令: " + method + " (id: " + ids + ")");
  auto slot = std::make_shared<ReplySlot>();
  {
    std::unique_lock lock(s.pending_lock);
    if (s.closed) return CdpError::protocol("发送命令失败: channel closed");
    // Registered before the frame is queued; otherwise a fast reply could arrive while nobody is
    // listed for it.
    s.pending.emplace(id, slot);
  }
  // Frames go out with their members by name, as they always have.
  s.enqueue(dump_sorted(command));
  s.log("[CDP Client] 命令已发送，等待响应 (id: " + ids + ")...");
  auto& clock = *s.options.clock;
  const auto deadline = clock.now() + s.options.reply_deadline;
  for (;;) {
    if (automation_cancelled()) {
      s.log("[CDP Client] 收到取消信号，停止等待响应: " + method + " (id: " + ids + ")");
      s.remove(id);
      return CdpError::cancelled();
    }
    const auto now = clock.now();
    if (now >= deadline) {
      s.log("[CDP Client] 等待响应超时: " + method + " (id: " + ids + ")");
      s.remove(id);
      return CdpError::timeout("等待响应超时: " + method);
    }
    const auto left = std::chrono::duration_cast<Millis>(deadline - now);
    // The last slice is cut to the time left: with 200 ms slices and 130 ms remaining, it waits
    // 130 ms.
    const auto slice = std::max(Millis(0), std::min(s.options.poll_slice, left));
    const bool came = clock.wait(slice, [&](Millis d) {
      std::unique_lock l(slot->m);
      return slot->cv.wait_for(l, d, [&] { return slot->reply.has_value() || slot->closed; });
    });
    // An empty slice only leads back to the stop and deadline checks.
    if (!came) continue;
    std::unique_lock l(slot->m);
    // The reply is looked at before the closed state, so an answer that arrived just ahead of the
    // close is still returned.
    if (!slot->reply) {
      l.unlock();
      s.log("[CDP Client] 响应通道已关闭 (id: " + ids + ")");
      s.remove(id);
      return CdpError::invalid_response("响应通道已关闭");
    }
    Json reply = std::move(*slot->reply);
    // The slot's mutex is released before remove takes pending_lock. Held across it, this thread
    // would wait for deliver's shared lock while deliver waited for the slot.
    l.unlock();
    s.log("[CDP Client] 收到响应 (id: " + ids + ")");
    s.remove(id);
    if (reply.contains("error")) {
      const auto text = "CDP 错误: " + dump_sorted(reply["error"]);
      s.log("[CDP Client] " + text);
      return CdpError::protocol(text);
    }
    return reply;
  }
}

// Connects on the calling thread by running the io_context itself, and starts the I/O thread once
// the handshake has succeeded. Early failures therefore have no thread to end.
CdpResult<std::shared_ptr<CdpClient>> cdp_connect(const std::string& ws_url, CdpOptions options) {
  options.log("[CDP Client] ===== 开始连接 CDP =====");
  options.log("[CDP Client] WebSocket URL: " + ws_url);
  std::string why;
  const auto url = parse_ws_url(ws_url, why);
  if (!url) {
    options.log("[CDP Client] ❌ URL 解析失败: " + why);
    return CdpError::connection_failed("无效的 WebSocket URL: " + why);
  }
  options.log("[CDP Client] 正在连接 WebSocket...");
  auto state = std::make_shared<CdpClient::State>(options);
  auto& ws = state->ws;
  ws.read_message_max(options.max_message_bytes);
  ws.auto_fragment(false);
  beast::error_code failure;
  bool timed_out = false;
  {
    tcp::resolver resolver(state->ioc);
    // Set once and not renewed between the steps, so the TCP connect and the handshake share a
    // single budget.
    beast::get_lowest_layer(ws).expires_after(options.connect_timeout);
    // The chained handlers write to this function's locals by reference. That holds because the
    // loop below does not end before the io_context has run out of work, when all of them have
    // finished.
    resolver.async_resolve(url->host, url->port, [&](beast::error_code ec, tcp::resolver::results_type results) {
      if (ec) {
        failure = ec;
        return;
      }
      beast::get_lowest_layer(ws).async_connect(results, [&](beast::error_code ec, const tcp::endpoint&) {
        if (ec) {
          failure = ec;
          timed_out = ec == beast::error::timeout;
          return;
        }
        ws.async_handshake(url->host + ":" + url->port, url->target, [&](beast::error_code ec) {
          failure = ec;
          timed_out = ec == beast::error::timeout;
        });
      });
    });
    // A stop ends the connect at the next slice, however far it got.
    bool stopped = false;
    while (!state->ioc.stopped()) {
      state->ioc.run_for(options.poll_slice);
      if (!stopped && !state->ioc.stopped() && automation_cancelled()) {
        stopped = true;
        // Cancelling makes the outstanding step complete with an error, and the loop goes on until
        // that handler has run. `stopped` is tested before the other outcomes, so this error is
        // reported as a cancel and not as a failed connection.
        beast::get_lowest_layer(ws).cancel();
        resolver.cancel();
      }
    }
    // An io_context that ran out of work stays stopped; without the restart the I/O thread's run()
    // would return at once.
    state->ioc.restart();
    if (stopped) {
      options.log("[CDP Client] 收到取消信号，停止连接");
      return CdpError::cancelled();
    }
  }
  if (timed_out) {
    options.log("[CDP Client] ❌ WebSocket 连接超时（10秒）");
    return CdpError::timeout("WebSocket 连接超时（10秒）");
  }
  if (failure) {
    options.log("[CDP Client] ❌ WebSocket 连接失败: " + failure.message());
    return CdpError::connection_failed("WebSocket 连接失败: " + failure.message());
  }
  // The connect deadline would otherwise still apply and break off the long-lived read.
  beast::get_lowest_layer(ws).expires_never();
  options.log("[CDP Client] ✅ WebSocket 连接成功");
  // The read is started before the thread so that run() finds work; with none it would return
  // immediately.
  state->start_read();
  state->io_thread = std::thread([raw = state.get()] { raw->ioc.run(); });
  options.log("[CDP Client] CDP 客户端初始化完成");
  auto client = std::make_shared<CdpClient>(state);
  options.clock->sleep(options.settle);
  static constexpr std::pair<const char*, const char*> kDomains[] = {
      {"Runtime", "Runtime.enable"}, {"Page", "Page.enable"}, {"DOM", "DOM.enable"}};
  // Results are dropped, so a client is returned even when the connection closes during these
  // commands; the caller learns of it from its next command.
  for (const auto& [name, method] : kDomains) {
    options.log(std::string("[CDP Client] 启用 ") + name + " 域...");
    (void)client->send_command(method);
  }
  options.log("[CDP Client] ✅ 所有域已启用");
  return client;
}

}  // namespace lumdra::browser
